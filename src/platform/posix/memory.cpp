/*
 * Heap blocks from the C library, where fault injection can make an allocation or resize fail.
 */
#include <cstdlib>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace trawl::platform {

void* AllocateZeroed(size_t size) {
    if (fault::ShouldFail(fault::Call::Allocate)) return nullptr;
    return std::calloc(1, size == 0 ? 1 : size);
}

void Release(void* block) { std::free(block); }

void* Reallocate(void* block, size_t size) {
    if (fault::ShouldFail(fault::Call::Allocate)) return nullptr;
    // realloc with size 0 may free the block and return null.
    return std::realloc(block, size == 0 ? 1 : size);
}

}  // namespace trawl::platform
