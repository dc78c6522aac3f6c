#include <pthread.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace trawl::platform {
namespace {

// The function and its argument, held by the new thread until it has read
// them: in the engine's heap, so that no start throws or aborts.
struct Start {
    void (*run)(void*);
    void* context;
};

void* RunStart(void* start) {
    const Start copy = *static_cast<Start*>(start);
    Release(start);
    copy.run(copy.context);
    return nullptr;
}

}  // namespace

bool StartThread(Thread* thread, void (*run)(void*), void* context) {
    thread->running = false;
    if (fault::ShouldFail(fault::Call::StartThread)) return false;
    auto* start = static_cast<Start*>(AllocateZeroed(sizeof(Start)));
    if (start == nullptr) return false;
    *start = Start{run, context};
    pthread_t id;
    if (pthread_create(&id, nullptr, RunStart, start) != 0) {
        Release(start);
        return false;
    }
    thread->handle = static_cast<intptr_t>(id);
    thread->running = true;
    return true;
}

void JoinThread(Thread* thread) {
    if (!thread->running) return;
    pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
    thread->running = false;
}

}  // namespace trawl::platform
