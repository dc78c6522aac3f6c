// Starting and joining a thread: one piece for the engine and the archive
// plug-ins, which link none of the engine and compile this header
// themselves. The function and its argument are held by the new thread until
// it has read them, in the caller's heap (`allocate`, `release`), so that no
// start throws or aborts.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace trawl::platform::posix {

struct ThreadStart {
    void (*run)(void* context);
    void* context;
    void (*release)(void* block);
};

inline void* RunThreadStart(void* start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    copy.release(start);
    copy.run(copy.context);
    return nullptr;
}

// Runs `run(context)` on a new thread, its handle in *handle; false, with
// nothing started, when the system refuses one or no memory can be had.
inline bool StartOsThread(intptr_t* handle, void (*run)(void*), void* context, void* (*allocate)(size_t),
                          void (*release)(void*)) {
    auto* start = static_cast<ThreadStart*>(allocate(sizeof(ThreadStart)));
    if (start == nullptr) return false;
    *start = ThreadStart{run, context, release};
    pthread_t id;
    if (pthread_create(&id, nullptr, RunThreadStart, start) != 0) {
        release(start);
        return false;
    }
    *handle = static_cast<intptr_t>(id);
    return true;
}

inline void JoinOsThread(intptr_t handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

}  // namespace trawl::platform::posix
