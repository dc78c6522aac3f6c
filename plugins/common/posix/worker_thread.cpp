#include "worker_thread.h"

#include <pthread.h>

#include <cstdlib>

namespace trawl_plugin {
namespace {

struct Start {
    void (*run)(void*);
    void* context;
};

void* RunStart(void* start) {
    const Start copy = *static_cast<Start*>(start);
    std::free(start);
    copy.run(copy.context);
    return nullptr;
}

}  // namespace

bool StartWorkerThread(WorkerThread* thread, void (*run)(void*), void* context) {
    thread->running = false;
    auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (start == nullptr) return false;
    *start = Start{run, context};
    pthread_t id;
    if (pthread_create(&id, nullptr, RunStart, start) != 0) {
        std::free(start);
        return false;
    }
    thread->handle = static_cast<intptr_t>(id);
    thread->running = true;
    return true;
}

void JoinWorkerThread(WorkerThread* thread) {
    if (!thread->running) return;
    pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
    thread->running = false;
}

}  // namespace trawl_plugin
