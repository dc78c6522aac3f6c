#include "archive/stream_plugins.h"

#include <cstring>

#include "platform/platform.h"

namespace trawl {
namespace {

// The engine's module path may be long (it is never handed to a plug-in).
constexpr size_t kModulePathCapacity = 4096;

struct StreamPlugins {
    const TrawlMemberStream* tables[kArchiveKindCount];
};

// The directory of the engine's module, with its separator; false when unknown.
bool EngineDirectory(char* out, size_t capacity) {
    static const int kAnchor = 0;
    char path[kModulePathCapacity];
    if (platform::GetModulePath(platform::ModuleOfAddress(&kAnchor), path, sizeof path - 1) == 0) return false;
    const char* separator = std::strrchr(path, platform::kPathSeparator);
    if (separator == nullptr) return false;
    const size_t length = static_cast<size_t>(separator + 1 - path);
    if (length >= capacity) return false;
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

const TrawlMemberStream* LoadStream(const char* directory, ArchiveKind kind) {
    char path[kModulePathCapacity + 32];
    const char* file = PluginFileName(kind);
    if (file == nullptr || std::strlen(directory) + std::strlen(file) >= sizeof path) return nullptr;
    std::strcpy(path, directory);
    std::strcat(path, file);
    void* module = platform::LoadLibraryAt(path);
    if (module == nullptr) return nullptr;
    void* address = platform::FindProcedure(module, TRAWL_MEMBER_STREAM_EXPORT);
    TrawlGetMemberStreamFn get = nullptr;
    static_assert(sizeof get == sizeof address, "function pointers of one size");
    std::memcpy(&get, &address, sizeof get);
    const TrawlMemberStream* table = get != nullptr ? get(TRAWL_MEMBER_STREAM_VERSION) : nullptr;
    if (table == nullptr || table->tableSize < sizeof(TrawlMemberStream)) {
        platform::FreeLibraryHandle(module);
        return nullptr;
    }
    return table;  // the library stays loaded for the process's life
}

StreamPlugins LoadAll() {
    StreamPlugins plugins{};
    char directory[kModulePathCapacity];
    if (!EngineDirectory(directory, sizeof directory)) return plugins;
    for (ArchiveKind kind = 0; kind < kArchiveKindCount; ++kind) plugins.tables[kind] = LoadStream(directory, kind);
    return plugins;
}

}  // namespace

const TrawlMemberStream* StreamPluginOf(ArchiveKind kind) {
    // Loaded on first use; C++ makes the one initialisation thread-safe.
    static const StreamPlugins plugins = LoadAll();
    return kind >= 0 && kind < kArchiveKindCount ? plugins.tables[kind] : nullptr;
}

}  // namespace trawl
