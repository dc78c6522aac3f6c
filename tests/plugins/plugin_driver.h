// Loads an archive plug-in beside the test executable and drives it the way
// the engine does: callbacks registered with first argument 0, InitArcFile
// and GetArchiveStatus, then the mask list, the features record with the
// destination at offset 1104, ExtractFileMaskListArc, GetArchiveStatus (low
// 16 bits) and the clean-up calls. The callbacks are fakes whose answers
// and calls each test sets and reads through FakeEngine().
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine_loader.h"
#include "plugin_status.h"
#include "trawl_plugin.h"

namespace plugin_test {

namespace fs = std::filesystem;
using namespace trawl_plugin;

// Loads a plug-in library, resolves its entry points and runs one open-and-extract session against
// it with fake callbacks. LoadPlugin fills a Plugin and Extract drives it, handing back the two
// statuses as an Outcome. The typed pointers are assigned only when every entry point was
// resolved, so `library` must be checked before Extract is called. Callbacks and tests share the
// one Fake behind FakeEngine(), whose counts and answers carry over between runs until
// ResetFake().
struct Plugin {
    void* library = nullptr;
    void* entries[TRAWL_PLUGIN_ENTRY_POINT_COUNT] = {};
    PluginSetProcFn SetSetCryptKeyProc, SetSkipFileProc, SetSetFileNameProc, SetSetProgressProc,
        SetOkToReplaceProc;
    PluginInitArcFileFn InitArcFile;
    PluginDoneArcFileFn DoneArcFile;
    PluginGetArchiveStatusFn GetArchiveStatus;
    PluginMaskListFn InitFileMaskList, ExtractFileMaskListArc, DoneFileMaskList;
    PluginAppendFileMaskFn AppendFileMask;
    PluginSetDecompFeaturesFn SetDecompExtraFeatures;
};

// Expanded from the entry point list, so position i here names the address held in
// Plugin::entries[i]; the two are only ever paired by index.
inline const char* const kEntryNames[] = {
#define TRAWL_NAME(name) #name,
    TRAWL_PLUGIN_ENTRY_POINTS(TRAWL_NAME)
#undef TRAWL_NAME
};

// Copies the bits instead of casting, because C++ does not guarantee a cast between object and
// function pointers. It reads sizeof out bytes from a void*, so Fn must not be larger than that.
template <typename Fn>
void Assign(void* address, Fn& out) {
    std::memcpy(&out, &address, sizeof out);
}

// A name that is not in the list gives null, which Assign would copy without complaint; the
// strings in LoadPlugin must match the list exactly.
inline void* EntryAddress(const Plugin& plugin, const char* name) {
    for (int i = 0; i < TRAWL_PLUGIN_ENTRY_POINT_COUNT; ++i)
        if (std::strcmp(kEntryNames[i], name) == 0) return plugin.entries[i];
    return nullptr;
}

// Loads `fileName` ("ArqZip40.dll", ...) once per process and resolves all
// 33 entry points; a plug-in whose library or entry point is missing has a
// null `library`.
inline const Plugin& LoadPlugin(const std::string& fileName) {
    // Each Plugin lives on the heap, so references handed out earlier stay valid when the vector
    // grows. Failed loads are kept as well, and a second request returns the same incomplete
    // Plugin without a retry.
    static std::vector<std::pair<std::string, std::unique_ptr<Plugin>>> loaded;
    for (auto& [name, plugin] : loaded)
        if (name == fileName) return *plugin;
    auto owned = std::make_unique<Plugin>();
    Plugin* plugin = owned.get();
    const std::string path = trawl_host::ExecutableDirectory() + fileName;
#if defined(_WIN32)
    void* library = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test;
    // RTLD_LOCAL keeps the equally named exports of several plug-ins apart.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    bool complete = library != nullptr;
    // Stops at the first entry point that is missing, which leaves `library` null and the later
    // entries null too.
    for (int i = 0; complete && i < TRAWL_PLUGIN_ENTRY_POINT_COUNT; ++i) {
        plugin->entries[i] = trawl_host::ResolveExport(library, kEntryNames[i]);
        complete = plugin->entries[i] != nullptr;
    }
    if (complete) {
        plugin->library = library;
        Assign(EntryAddress(*plugin, "SetSetCryptKeyProc"), plugin->SetSetCryptKeyProc);
        Assign(EntryAddress(*plugin, "SetSkipFileProc"), plugin->SetSkipFileProc);
        Assign(EntryAddress(*plugin, "SetSetFileNameProc"), plugin->SetSetFileNameProc);
        Assign(EntryAddress(*plugin, "SetSetProgressProc"), plugin->SetSetProgressProc);
        Assign(EntryAddress(*plugin, "SetOkToReplaceProc"), plugin->SetOkToReplaceProc);
        Assign(EntryAddress(*plugin, "InitArcFile"), plugin->InitArcFile);
        Assign(EntryAddress(*plugin, "DoneArcFile"), plugin->DoneArcFile);
        Assign(EntryAddress(*plugin, "GetArchiveStatus"), plugin->GetArchiveStatus);
        Assign(EntryAddress(*plugin, "InitFileMaskList"), plugin->InitFileMaskList);
        Assign(EntryAddress(*plugin, "ExtractFileMaskListArc"), plugin->ExtractFileMaskListArc);
        Assign(EntryAddress(*plugin, "DoneFileMaskList"), plugin->DoneFileMaskList);
        Assign(EntryAddress(*plugin, "AppendFileMask"), plugin->AppendFileMask);
        Assign(EntryAddress(*plugin, "SetDecompExtraFeatures"), plugin->SetDecompExtraFeatures);
    }
    loaded.emplace_back(fileName, std::move(owned));
    return *plugin;
}

// The fake engine side: answers and call records of the five callbacks.
struct Fake {
    int fileNameCalls = 0;
    int stopAtFileNameCall = 0;  // 0: never stop
    int progressCalls = 0;
    // Counted from 1, and it holds for later calls too: with 2, the first progress call returns 1
    // and the second and following ones return 0.
    int stopAtProgressCall = 0;
    int replaceCalls = 0;
    // Returned unchanged by FakeOkToReplace.
    int32_t replaceAnswer = 0;
    std::vector<std::string> passwords;  // answered in order; then no key
    std::vector<std::string> keyNames;   // the names the plug-in asked for
    std::vector<int32_t> keyKinds;
    std::vector<int32_t> keyReserved;
    int skipCalls = 0;
};

// The callbacks receive no context pointer, so their state has to be reachable globally.
inline Fake& FakeEngine() {
    static Fake fake;
    return fake;
}

extern "C" {
inline int32_t TRAWL_PLUGIN_CALL FakeFileName(void) {
    Fake& fake = FakeEngine();
    ++fake.fileNameCalls;
    return fake.stopAtFileNameCall != 0 && fake.fileNameCalls >= fake.stopAtFileNameCall ? 0 : 1;
}
inline int32_t TRAWL_PLUGIN_CALL FakeSkipFile(void) {
    ++FakeEngine().skipCalls;
    return 1;
}
// Records the request before answering it, so refused requests are counted too and `asked` is the
// 1-based number of this one. With one password set, the first request gets it and the second
// returns 0.
inline int32_t TRAWL_PLUGIN_CALL FakeCryptKey(int32_t reserved, char* key, const char* name, int32_t kind) {
    Fake& fake = FakeEngine();
    fake.keyReserved.push_back(reserved);
    fake.keyNames.push_back(name != nullptr ? name : "(null)");
    fake.keyKinds.push_back(kind);
    const size_t asked = fake.keyNames.size();
    if (asked > fake.passwords.size()) return 0;
    const std::string& answer = fake.passwords[asked - 1];
    // No buffer size is passed in, so a test's password and its terminator must fit the buffer the
    // plug-in provides.
    std::memcpy(key, answer.c_str(), answer.size() + 1);
    return 1;
}
inline int32_t TRAWL_PLUGIN_CALL FakeProgress(void) {
    Fake& fake = FakeEngine();
    ++fake.progressCalls;
    return fake.stopAtProgressCall != 0 && fake.progressCalls >= fake.stopAtProgressCall ? 0 : 1;
}
inline int32_t TRAWL_PLUGIN_CALL FakeOkToReplace(void) {
    ++FakeEngine().replaceCalls;
    return FakeEngine().replaceAnswer;
}
}

// The reverse of Assign: turns a callback into the void* that the registration calls take. The
// crypt key callback has its own signature and therefore its own overload.
inline void* Code(int32_t(TRAWL_PLUGIN_CALL* proc)(void)) {
    void* address;
    std::memcpy(&address, &proc, sizeof address);
    return address;
}
inline void* Code(ArcCryptKeyProc proc) {
    void* address;
    std::memcpy(&address, &proc, sizeof address);
    return address;
}

// Statuses are masked to 16 bits, so -1 cannot be mistaken for one. A refused open leaves
// extractStatus at -1, which is also not 0.
struct Outcome {
    int32_t openStatus = -1;     // GetArchiveStatus after InitArcFile
    int32_t extractStatus = -1;  // GetArchiveStatus after ExtractFileMaskListArc (-1: not reached)
};

// Opens `archive`, and when that succeeds extracts `members` into `destination`.
inline Outcome Extract(const Plugin& plugin, const std::string& archive,
                       const std::vector<std::string>& members, const std::string& destination,
                       bool withCryptKey = true, int32_t withPaths = 1) {
    Outcome outcome;
    plugin.SetSetFileNameProc(0, Code(&FakeFileName));
    plugin.SetSkipFileProc(0, Code(&FakeSkipFile));
    plugin.SetSetCryptKeyProc(0, withCryptKey ? Code(&FakeCryptKey) : nullptr);
    plugin.SetSetProgressProc(0, Code(&FakeProgress));
    plugin.SetOkToReplaceProc(0, Code(&FakeOkToReplace));
    plugin.InitArcFile(archive.c_str());
    outcome.openStatus = plugin.GetArchiveStatus() & 0xFFFF;
    if (outcome.openStatus != 0) return outcome;
    FileMaskList list;
    std::memset(&list, 0xA5, sizeof list);  // the engine's storage is not initialised
    // Must come before the first AppendFileMask, since the list holds only fill bytes until then.
    // With no members nothing is appended, and the tests use that to ask for the whole archive.
    plugin.InitFileMaskList(&list);
    for (const std::string& member : members) plugin.AppendFileMask(member.c_str(), &list);
    static DecompExtraFeatures features;
    std::memset(&features, 0, sizeof features);
    features.extractWithPaths = withPaths;
    // strncpy adds no terminator when the path fills the whole count; the zero byte left by the
    // memset ends it then, and the path is cut short.
    std::strncpy(features.destinationDir, destination.c_str(), DECOMP_FEATURES_DIR_SIZE - 1);
    plugin.SetDecompExtraFeatures(&features);
    plugin.ExtractFileMaskListArc(&list);
    // Read before the clean-up calls, so that it is the status of the extraction.
    outcome.extractStatus = plugin.GetArchiveStatus() & 0xFFFF;
    plugin.DoneFileMaskList(&list);
    plugin.DoneArcFile(archive.c_str());
    return outcome;
}

// Binary mode keeps line ends as they are. A missing file reads as an empty string, just like an
// empty one, so presence is checked through FilesBelow.
inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The fixtures that make_fixtures.sh made with the real tools.
inline fs::path Fixtures() {
    return fs::path(trawl_host::ExecutableDirectory()) / ".." / "plugin_fixtures";
}

// Every regular file below `root`, as generic relative paths, sorted.
inline std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code error;
    // A missing root gives an empty list instead of an exception. Directories are left out, so an
    // empty result does not rule out empty subdirectories.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (!it->is_directory()) files.push_back(fs::relative(it->path(), root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

// Also drops passwords and stop points, so a test sets its answers after this call.
inline void ResetFake() { FakeEngine() = Fake{}; }

}  // namespace plugin_test
