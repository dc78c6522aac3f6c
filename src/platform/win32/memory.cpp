#include "platform/fault_injection.h"
#include "platform/win32/win32.h"

namespace trawl::platform {
namespace {
// The engine's own heap, created on first use, so that hit arrays and compiled
// items never mix with the host's allocations.
HANDLE EngineHeap() {
    static HANDLE heap = HeapCreate(0, 0, 0);
    return heap;
}
}  // namespace

void* AllocateZeroed(size_t size) {
    if (fault::ShouldFail(fault::Call::Allocate)) return nullptr;
    HANDLE heap = EngineHeap();
    if (heap == nullptr) return nullptr;
    return HeapAlloc(heap, HEAP_ZERO_MEMORY, size == 0 ? 1 : size);
}

void* Reallocate(void* block, size_t size) {
    if (fault::ShouldFail(fault::Call::Allocate)) return nullptr;
    // HeapReAlloc takes only a block it handed out: a null one is allocated.
    if (block == nullptr) return HeapAlloc(EngineHeap(), 0, size == 0 ? 1 : size);
    return HeapReAlloc(EngineHeap(), 0, block, size == 0 ? 1 : size);
}

void Release(void* block) {
    if (block != nullptr) HeapFree(EngineHeap(), 0, block);
}

}  // namespace trawl::platform
