// RunGuardedScan on POSIX: a large file's windows are mapped, and a mapped
// page that the file no longer has (another process truncated it) raises
// SIGBUS when the scan reads it, which would end the host process. A SIGBUS
// handler turns a fault inside the guarded thread's current window into a
// jump back to RunGuardedScan, which reports it; any other SIGBUS goes to
// the handler that was in place before, or to the default action.
//
// The handler is installed once per process, when the first file large
// enough to be mapped is searched. A host that installs its own SIGBUS
// handler later does not lose anything: each guarded scan checks that the
// handler is still in place and the signal not blocked in the thread, and
// when it is not the windows are read, not mapped.
#include "platform/posix/scan_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace trawl::platform {
namespace {

struct ScanGuard {
    const SearchFile* file;         // whose window is guarded
    sigjmp_buf jump;
    uint64_t faultOffset;           // file offset of the byte that could not be read
    volatile sig_atomic_t armed;    // 1 while the scan runs
};

// Set by RunGuardedScan before the scan, so the handler never allocates the
// thread's slot itself.
thread_local ScanGuard* currentGuard = nullptr;

struct sigaction previousAction;
std::atomic<bool> handlerInstalled{false};

// Hands a SIGBUS that is not the guarded scan's to whoever had it before.
void PassOn(int signal, siginfo_t* info, void* context) {
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // The default action: returning re-runs the faulting access, which now
    // ends the process as it would have without this handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    ScanGuard* guard = currentGuard;
    if (guard != nullptr && guard->armed != 0 && guard->file->viewMapped != 0) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        const auto view = reinterpret_cast<uintptr_t>(guard->file->view);
        if (address >= view && address - view < guard->file->viewSize) {
            guard->faultOffset = guard->file->viewOffset + (address - view);
            guard->armed = 0;
            // SA_NODEFER keeps SIGBUS unblocked in the handler, but only
            // where this handler is the one the kernel runs: a wrapper in
            // between (ThreadSanitizer's) installs its own without it, and
            // the jump would leave the signal blocked, so that the thread's
            // next fault ended the process.
            sigset_t busError;
            sigemptyset(&busError);
            sigaddset(&busError, SIGBUS);
            pthread_sigmask(SIG_UNBLOCK, &busError, nullptr);
            siglongjmp(guard->jump, 1);
        }
    }
    PassOn(signal, info, context);
}

bool InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked
        // without a signal-mask call per scan.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &previousAction) == 0)
            handlerInstalled.store(true, std::memory_order_release);
    });
    return handlerInstalled.load(std::memory_order_acquire);
}

// True when a SIGBUS of this thread still reaches OnBusError: a host may
// have replaced the handler, or block the signal in this thread (a blocked
// SIGBUS from a fault ends the process whatever the handler).
bool HandlerInPlace() {
    struct sigaction now {};
    if (sigaction(SIGBUS, nullptr, &now) != 0) return false;
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGBUS) == 1) return false;
    return (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnBusError;
}

// Arms `guard` and runs the scan; 1 when the scan ended by itself.
__attribute__((noinline)) int RunArmed(ScanGuard* guard, void (*scan)(void*), void* context) {
    if (sigsetjmp(guard->jump, 0) != 0) return 0;
    guard->armed = 1;
    scan(context);
    guard->armed = 0;
    return 1;
}

}  // namespace

bool ScanGuardCovers(const SearchFile* file) {
    const ScanGuard* guard = currentGuard;
    return guard != nullptr && guard->armed != 0 && guard->file == file;
}

int RunGuardedScan(void (*scan)(void* context), void* context, const SearchFile* file, uint64_t* faultOffset) {
    // Only files whose windows may be mapped need the guard (and its check):
    // also a file read from now on whose window shown is still mapped, as a
    // file whose windows of several threads map slowly (ShareSearchFile) is.
    if (file == nullptr || (file->mapping == 0 && file->viewMapped == 0) || !InstallHandler() || !HandlerInPlace()) {
        scan(context);
        return 1;
    }
    ScanGuard guard{};
    guard.file = file;
    ScanGuard* previous = currentGuard;
    currentGuard = &guard;
    const int completed = RunArmed(&guard, scan, context);
    currentGuard = previous;
    if (!completed) *faultOffset = guard.faultOffset;
    return completed;
}

}  // namespace trawl::platform
