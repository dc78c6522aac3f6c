// The engine's own library and the archive plug-in shared objects.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace trawl::platform {

// dladdr finds the library from any address inside it.
void* ModuleOfAddress(const void* address) { return const_cast<void*>(address); }

size_t GetModulePath(void* moduleHandle, char* out, size_t limit) {
    out[0] = '\0';
    Dl_info info;
    if (dladdr(moduleHandle, &info) == 0 || info.dli_fname == nullptr) return 0;
    // dli_fname is the name the library was loaded under, possibly relative:
    // resolve it so that plug-ins come from the library's real directory.
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return 0;
    const size_t length = std::strlen(resolved);
    if (length > limit) return 0;
    std::memcpy(out, resolved, length + 1);
    return length;
}

void* LoadLibraryAt(const char* path) {
    if (fault::ShouldFail(fault::Call::LoadPlugin)) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindProcedure(void* library, const char* name) { return dlsym(library, name); }

void FreeLibraryHandle(void* library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace trawl::platform
