/*
 * Starts and joins a thread through the platform helpers; running records whether a join is due,
 * so joining after a failed start or a second time returns at once.
 */
#include "worker_thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

#include "platform/win32/thread_start.h"

namespace trawl_plugin {

bool StartWorkerThread(WorkerThread* thread, void (*run)(void*), void* context) {
    thread->running =
        trawl::platform::win32::StartOsThread(&thread->handle, run, context, std::malloc, std::free);
    return thread->running;
}

void JoinWorkerThread(WorkerThread* thread) {
    if (!thread->running) return;
    trawl::platform::win32::JoinOsThread(thread->handle);
    thread->running = false;
}

}  // namespace trawl_plugin
