// RunGuardedScan on Win32: a mapped page that the file no longer has (a
// file truncated by another process, or gone from a network share) raises an
// in-page error when the scan reads it, which would end the host process. A
// vectored handler turns a fault inside the guarded thread's current view
// into a jump back to RunGuardedScan, which reports it.
#include "platform/win32/win32.h"

namespace trawl::platform {
namespace {

struct ScanGuard {
    const SearchFile* file;  // whose view is guarded
    void* jump[5];           // __builtin_setjmp buffer
    uint64_t faultOffset;    // file offset of the byte that could not be read
    volatile LONG armed;     // 1 while the scan runs
};

DWORD guardSlot = TLS_OUT_OF_INDEXES;  // each thread's active ScanGuard
volatile LONG handlerState = 0;        // 0 none, 1 being installed, 2 installed

ScanGuard* CurrentGuard() {
    return guardSlot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<ScanGuard*>(TlsGetValue(guardSlot));
}

// Entered in place of the faulting instruction, on the scan's own stack;
// never returns. The stack may be misaligned at this point.
__attribute__((noreturn, noinline, force_align_arg_pointer)) void LeaveFaultedScan() {
    __builtin_longjmp(CurrentGuard()->jump, 1);
}

LONG CALLBACK OnScanFault(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    if (info->ExceptionRecord->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    ScanGuard* guard = CurrentGuard();
    if (guard == nullptr || guard->armed == 0 || guard->file->view == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    const auto address = static_cast<uintptr_t>(info->ExceptionRecord->ExceptionInformation[1]);
    const auto view = reinterpret_cast<uintptr_t>(guard->file->view);
    if (address < view || address - view >= guard->file->viewSize) return EXCEPTION_CONTINUE_SEARCH;
    guard->faultOffset = guard->file->viewOffset + (address - view);
    guard->armed = 0;
#if defined(_M_X64) || defined(__x86_64__)
    info->ContextRecord->Rsp = (info->ContextRecord->Rsp & ~static_cast<DWORD64>(15)) - 8;
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(&LeaveFaultedScan);
#else
    info->ContextRecord->Eip = reinterpret_cast<DWORD>(&LeaveFaultedScan);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Installs the handler once per process; false when it cannot be had.
bool InstallHandler() {
    for (;;) {
        const LONG state = InterlockedCompareExchange(&handlerState, 1, 0);
        if (state == 2) return true;
        if (state == 1) {
            Sleep(0);
            continue;
        }
        guardSlot = TlsAlloc();
        const bool ok = guardSlot != TLS_OUT_OF_INDEXES && AddVectoredExceptionHandler(1, OnScanFault) != nullptr;
        InterlockedExchange(&handlerState, ok ? 2 : 0);
        return ok;
    }
}

// Arms `guard` and runs the scan; returns 1 when the scan ended by itself.
__attribute__((noinline)) int RunArmed(ScanGuard* guard, void (*scan)(void*), void* context) {
    if (__builtin_setjmp(guard->jump) != 0) return 0;
    guard->armed = 1;
    scan(context);
    guard->armed = 0;
    return 1;
}

}  // namespace

int RunGuardedScan(void (*scan)(void* context), void* context, const SearchFile* file, uint64_t* faultOffset) {
    if (!InstallHandler()) {
        scan(context);  // unguarded, as before the guard existed
        return 1;
    }
    ScanGuard guard{};
    guard.file = file;
    void* previous = TlsGetValue(guardSlot);
    TlsSetValue(guardSlot, &guard);
    const int completed = RunArmed(&guard, scan, context);
    TlsSetValue(guardSlot, previous);
    if (!completed) *faultOffset = guard.faultOffset;
    return completed;
}

}  // namespace trawl::platform
