/*
 * Starts and joins threads, with `running` recording whether a join is still due.
 */
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/posix/thread_start.h"

namespace trawl::platform {

bool StartThread(Thread* thread, void (*run)(void*), void* context) {
    // An injected failure skips the start, leaving `handle` unset.
    thread->running =
        !fault::ShouldFail(fault::Call::StartThread) && posix::StartOsThread(&thread->handle, run, context,
                                                                              AllocateZeroed, Release);
    return thread->running;
}

void JoinThread(Thread* thread) {
    if (!thread->running) return;
    posix::JoinOsThread(thread->handle);
    // A second call then returns early; joining a pthread twice is undefined.
    thread->running = false;
}

}  // namespace trawl::platform
