#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace trawl::platform {
namespace {

// The function and its argument, held by the new thread until it has read
// them: in the engine's heap, so that no start throws or aborts.
struct Start {
    void (*run)(void*);
    void* context;
};

DWORD WINAPI RunStart(LPVOID start) {
    const Start copy = *static_cast<Start*>(start);
    Release(start);
    copy.run(copy.context);
    return 0;
}

}  // namespace

bool StartThread(Thread* thread, void (*run)(void*), void* context) {
    thread->running = false;
    if (fault::ShouldFail(fault::Call::StartThread)) return false;
    auto* start = static_cast<Start*>(AllocateZeroed(sizeof(Start)));
    if (start == nullptr) return false;
    *start = Start{run, context};
    HANDLE handle = CreateThread(nullptr, 0, RunStart, start, 0, nullptr);
    if (handle == nullptr) {
        Release(start);
        return false;
    }
    thread->handle = reinterpret_cast<intptr_t>(handle);
    thread->running = true;
    return true;
}

void JoinThread(Thread* thread) {
    if (!thread->running) return;
    HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    thread->running = false;
}

}  // namespace trawl::platform
