#include "archive/stream_plugins.h"

#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace trawl {
namespace {

// The engine's module path may be long (it is never handed to a plug-in).
constexpr size_t kModulePathCapacity = 4096;

// Each kind's library is loaded the first time an archive needs it, on its
// own: a walk over .gz files waits for the gzip plug-in and libarchive, not
// for eight more plug-ins besides.
struct StreamPlugins {
    std::once_flag loaded[kArchiveKindCount];
    const TrawlMemberStream* tables[kArchiveKindCount];
};

StreamPlugins& Plugins() {
    static StreamPlugins plugins{};
    return plugins;
}

struct ChosenDirectory {
    std::mutex lock;
    char path[kModulePathCapacity];
};

ChosenDirectory& Chosen() {
    static ChosenDirectory chosen;
    return chosen;
}

// The host's directory, else the engine module's, with its separator; false
// when neither is known.
bool PluginDirectory(char* out, size_t capacity) {
    {
        ChosenDirectory& chosen = Chosen();
        std::lock_guard<std::mutex> hold(chosen.lock);
        const size_t length = std::strlen(chosen.path);
        if (length > 0 && length + 2 <= capacity) {
            std::memcpy(out, chosen.path, length + 1);
            if (out[length - 1] != platform::kPathSeparator && out[length - 1] != '/') {
                out[length] = platform::kPathSeparator;
                out[length + 1] = '\0';
            }
            return true;
        }
    }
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

}  // namespace

void SetStreamPluginDirectory(const char* directory) {
    ChosenDirectory& chosen = Chosen();
    std::lock_guard<std::mutex> hold(chosen.lock);
    const size_t length = directory != nullptr ? std::strlen(directory) : 0;
    if (length >= sizeof chosen.path) return;
    std::memcpy(chosen.path, directory != nullptr ? directory : "", length + 1);
}

const TrawlMemberStream* StreamPluginOf(ArchiveKind kind) {
    if (kind < 0 || kind >= kArchiveKindCount) return nullptr;
    StreamPlugins& plugins = Plugins();
    std::call_once(plugins.loaded[kind], [&plugins, kind] {
        char directory[kModulePathCapacity];
        if (PluginDirectory(directory, sizeof directory)) plugins.tables[kind] = LoadStream(directory, kind);
    });
    return plugins.tables[kind];
}

}  // namespace trawl
