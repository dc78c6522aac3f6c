// Records the engine's own module handle when the library is loaded; the
// archive code uses it to find the engine's directory and its dialogs.
#include "api/run_state.h"

#if defined(_WIN32)
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* /*reserved*/) {
    constexpr unsigned long kProcessAttach = 1;
    if (reason == kProcessAttach) trawl::runState.moduleHandle = module;
    return 1;
}
#else
namespace {
// On POSIX the "module handle" is an address inside the library, which
// dladdr() turns into the library's path.
__attribute__((constructor)) void RecordModuleHandle() {
    trawl::runState.moduleHandle = reinterpret_cast<void*>(&RecordModuleHandle);
}
}  // namespace
#endif
