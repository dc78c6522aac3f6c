// Starting and joining a thread: one piece for the engine and the archive
// plug-ins, which link none of the engine and compile this header
// themselves. The function and its argument are held by the new thread until
// it has read them, in the caller's heap (`allocate`, `release`), so that no
// start throws or aborts. Include after <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl::platform::win32 {

struct ThreadStart {
    void (*run)(void* context);
    void* context;
    void (*release)(void* block);
};

inline DWORD WINAPI RunThreadStart(LPVOID start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    copy.release(start);
    copy.run(copy.context);
    return 0;
}

// Runs `run(context)` on a new thread, its handle in *handle; false, with
// nothing started, when the system refuses one or no memory can be had.
inline bool StartOsThread(intptr_t* handle, void (*run)(void*), void* context, void* (*allocate)(size_t),
                          void (*release)(void*)) {
    auto* start = static_cast<ThreadStart*>(allocate(sizeof(ThreadStart)));
    if (start == nullptr) return false;
    *start = ThreadStart{run, context, release};
    HANDLE thread = CreateThread(nullptr, 0, RunThreadStart, start, 0, nullptr);
    if (thread == nullptr) {
        release(start);
        return false;
    }
    *handle = reinterpret_cast<intptr_t>(thread);
    return true;
}

inline void JoinOsThread(intptr_t handle) {
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

}  // namespace trawl::platform::win32
