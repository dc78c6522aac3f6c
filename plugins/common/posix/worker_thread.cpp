/*
 * Starts and joins a worker through the platform layer's thread functions; `running` is true only
 * while a join is due, so joining after a failed start does nothing.
 */
#include "worker_thread.h"

#include <cstdlib>

#include "platform/posix/thread_start.h"

namespace trawl_plugin {

bool StartWorkerThread(WorkerThread* thread, void (*run)(void*), void* context) {
    thread->running =
        trawl::platform::posix::StartOsThread(&thread->handle, run, context, std::malloc, std::free);
    return thread->running;
}

void JoinWorkerThread(WorkerThread* thread) {
    if (!thread->running) return;
    trawl::platform::posix::JoinOsThread(thread->handle);
    thread->running = false;
}

}  // namespace trawl_plugin
