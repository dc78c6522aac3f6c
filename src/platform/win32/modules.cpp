// The engine's own module and the archive plug-in libraries.
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/win32/win32.h"

namespace trawl::platform {

size_t GetModulePath(void* moduleHandle, char* out, size_t limit) {
    out[0] = '\0';
    // GetModuleFileNameA truncates silently and returns the buffer size when
    // the name does not fit; one extra byte tells a fitting name from a cut one.
    const DWORD size = static_cast<DWORD>(limit + 1);
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(moduleHandle), out, size);
    if (length == 0 || length >= size) {
        out[0] = '\0';
        return 0;
    }
    return length;
}

void* ModuleOfAddress(const void* address) {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return nullptr;
    return reinterpret_cast<void*>(module);
}

void* LoadLibraryAt(const char* path) {
    if (fault::ShouldFail(fault::Call::LoadPlugin)) return nullptr;
    // A plug-in that cannot be loaded (a missing dependency, a damaged file)
    // counts as absent; the system must not show an error box of its own.
    DWORD previousMode = 0;
    const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = LoadLibraryA(path);
    if (quiet) SetThreadErrorMode(previousMode, nullptr);
    return reinterpret_cast<void*>(module);
}

void* FindProcedure(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(void* library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace trawl::platform
