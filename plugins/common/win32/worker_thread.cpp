#include "worker_thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

namespace trawl_plugin {
namespace {

struct Start {
    void (*run)(void*);
    void* context;
};

DWORD WINAPI RunStart(LPVOID start) {
    const Start copy = *static_cast<Start*>(start);
    std::free(start);
    copy.run(copy.context);
    return 0;
}

}  // namespace

bool StartWorkerThread(WorkerThread* thread, void (*run)(void*), void* context) {
    thread->running = false;
    auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (start == nullptr) return false;
    *start = Start{run, context};
    HANDLE handle = CreateThread(nullptr, 0, RunStart, start, 0, nullptr);
    if (handle == nullptr) {
        std::free(start);
        return false;
    }
    thread->handle = reinterpret_cast<intptr_t>(handle);
    thread->running = true;
    return true;
}

void JoinWorkerThread(WorkerThread* thread) {
    if (!thread->running) return;
    HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    thread->running = false;
}

}  // namespace trawl_plugin
