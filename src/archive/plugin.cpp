// Plug-in selection and loading: the extension and file tables, the engine's
// own directory, the entry-point table, and opening an archive by its kind or
// by offering it to the first eight plug-ins in turn.
#include "archive/plugin.h"

#include <cstring>

#include "api/run_state.h"
#include "archive/callbacks.h"
#include "archive/path_text.h"
#include "platform/platform.h"

namespace trawl {
namespace {

struct ExtensionKind {
    const char* extension;  // with its dot, upper case
    ArchiveKind kind;
};

// Searched in this order; the first equal row wins.
constexpr ExtensionKind kExtensionTable[] = {
    {".SQX", 0}, {".ACE", 1}, {".ARJ", 2}, {".CAB", 3}, {".LZH", 4}, {".RAR", 5}, {".ZIP", 6}, {".JAR", 6},
    {".SCB", 7}, {".GZ", 8},  {".TGZ", 8}, {".TAR", 9}, {".UUE", 10}, {".UUX", 10}, {".BZ", 11}, {".BZ2", 11},
};

constexpr const char* kPluginFileTable[kArchiveKindCount] = {
    "ArqSqx40.dll", "ArqAce40.dll", "ArqArj40.dll",  "ArqCab40.dll", "ArqLha40.dll", "ArqRar40.dll",
    "ArqZip40.dll", "ArqScb40.dll", "ArqGZip40.dll", "ArqTar40.dll", "ArqUUX40.dll", "ArqBZIP40.dll",
};

// The longest extension in the table is 4 characters; anything longer cannot
// match, so a short buffer suffices for the upper-cased copy.
constexpr size_t kLongestExtension = 4;

PluginTable& Plugin() { return runState.archive.plugin; }

// Registers, opens and checks; unloads when the plug-in cannot open it.
int OpenWithLoadedPlugin(const char* archivePath) {
    RegisterArchiveCallbacks();
    PluginEntry<PluginInitArcFileFn>(Plugin().InitArcFile)(archivePath);
    if (LoadedPluginStatus() == 0) return 1;
    UnloadArchivePlugin();
    return 0;
}

}  // namespace

int LoadedPluginStatus() {
    const auto get = PluginEntry<PluginGetArchiveStatusFn>(Plugin().GetArchiveStatus);
    return get() & 0xFFFF;
}

const char* PluginFileName(ArchiveKind kind) {
    return kind >= 0 && kind < kArchiveKindCount ? kPluginFileTable[kind] : nullptr;
}

ArchiveKind ArchiveKindFromName(const char* path) {
    const char* dot = std::strrchr(LastPathComponent(path), '.');
    if (dot == nullptr) return -1;
    const size_t length = std::strlen(dot);
    if (length > kLongestExtension) return -1;
    char extension[kLongestExtension + 1] = {};
    std::memcpy(extension, dot, length);
    platform::CharUpperInPlace(extension);
    for (const ExtensionKind& row : kExtensionTable)
        if (std::strcmp(row.extension, extension) == 0) return row.kind;
    return -1;
}

size_t LongestPluginFileName() {
    size_t longest = 0;
    for (const char* name : kPluginFileTable)
        if (std::strlen(name) > longest) longest = std::strlen(name);
    return longest;
}

int FindModuleDirectory() {
    char* directory = runState.archive.moduleDirectory;
    char fileName[kPathBufferSize];
    std::memset(directory, 0, kPathBufferSize);
    if (runState.archive.pluginDirectory[0] != '\0') {
        std::memcpy(directory, runState.archive.pluginDirectory, kPathBufferSize);
        return 1;
    }
    if (platform::GetModulePath(runState.moduleHandle, fileName, kPathBufferSize - 1) == 0) return 0;
    // Drive and directory are everything up to the last separator, which
    // stays. The system gives a full path, so a drive colon never ends the
    // directory (and a colon in a POSIX file name must not).
    const char* separator = std::strrchr(fileName, platform::kPathSeparator);
    if (separator == nullptr) return 0;
    const size_t length = static_cast<size_t>(separator + 1 - fileName);
    std::memcpy(directory, fileName, length);
    return 1;
}

int BuildPluginPath(ArchiveKind kind, char* out) {
    const char* directory = runState.archive.moduleDirectory;
    const char* fileName = PluginFileName(kind);
    out[0] = '\0';
    const size_t directoryLength = strnlen(directory, kPathBufferSize);
    if (fileName == nullptr || directoryLength == 0 || directoryLength >= kPathBufferSize) return 0;
    const size_t nameLength = std::strlen(fileName);
    if (directoryLength + nameLength > kPathBufferSize - 1) return 0;
    std::memcpy(out, directory, directoryLength);
    std::memcpy(out + directoryLength, fileName, nameLength + 1);
    return 1;
}

int LoadArchivePlugin(const char* libraryPath) {
    PluginTable& table = Plugin();
    table = PluginTable{};
    void* module = platform::LoadLibraryAt(libraryPath);
    if (module == nullptr) return 0;
    table.module = module;
    bool complete = true;
    // Resolved in the listed order; the first missing name makes the library
    // count as absent.
#define TRAWL_RESOLVE_ENTRY_POINT(name)                                             \
    if (complete) {                                                                 \
        void* address = platform::FindProcedure(module, #name);                     \
        std::memcpy(&table.name, &address, sizeof address);                         \
        complete = address != nullptr;                                              \
    }
    TRAWL_PLUGIN_ENTRY_POINTS(TRAWL_RESOLVE_ENTRY_POINT)
#undef TRAWL_RESOLVE_ENTRY_POINT
    if (complete) return 1;
    platform::FreeLibraryHandle(module);
    table = PluginTable{};
    return 0;
}

void RegisterArchiveCallbacks() {
    const PluginTable& table = Plugin();
    const auto set = [](PluginUnusedFn setter, void* callback) {
        PluginEntry<PluginSetProcFn>(setter)(0, callback);
    };
    set(table.SetSetFileNameProc, reinterpret_cast<void*>(&ArcFileNameCallback));
    set(table.SetSkipFileProc, reinterpret_cast<void*>(&ArcSkipFileCallback));
    set(table.SetSetCryptKeyProc, reinterpret_cast<void*>(&ArcCryptKeyCallback));
    set(table.SetSetProgressProc, reinterpret_cast<void*>(&ArcProgressCallback));
    set(table.SetOkToReplaceProc, reinterpret_cast<void*>(&ArcOkToReplaceCallback));
}

void UnloadArchivePlugin() {
    PluginTable& table = Plugin();
    platform::FreeLibraryHandle(table.module);
    table.module = nullptr;
}

int OpenArchiveByKind(const char* archivePath) {
    const ArchiveKind kind = ArchiveKindFromName(archivePath);
    char libraryPath[kPathBufferSize];
    if (kind < 0 || !BuildPluginPath(kind, libraryPath)) return 0;
    if (!LoadArchivePlugin(libraryPath)) return 0;
    return OpenWithLoadedPlugin(archivePath);
}

int OpenArchiveTryAll(const char* archivePath) {
    for (ArchiveKind kind = 0; kind < kTryAllKindCount; ++kind) {
        char libraryPath[kPathBufferSize];
        // The first plug-in that is missing ends the search: the kinds after it
        // are not tried.
        if (!BuildPluginPath(kind, libraryPath) || !LoadArchivePlugin(libraryPath)) return 0;
        if (OpenWithLoadedPlugin(archivePath)) return 1;
    }
    return 0;
}

}  // namespace trawl
