// A second thread for a plug-in's own work (an xz file decoded ahead of the
// library's reads, xz_source.h); no OS type crosses this header. posix/ and
// win32/ implement it. A thread that cannot be started is no error: the
// caller does the work itself.
#pragma once

#include <cstdint>

namespace trawl_plugin {

struct WorkerThread {
    intptr_t handle;  // the OS thread, while `running`
    bool running;
};

// Runs `run(context)` on a new thread: false (nothing started) when the OS
// refuses one.
bool StartWorkerThread(WorkerThread* thread, void (*run)(void* context), void* context);
// Waits for a started thread to return.
void JoinWorkerThread(WorkerThread* thread);

}  // namespace trawl_plugin
