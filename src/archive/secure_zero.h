// Clearing secrets so that the compiler cannot drop the stores as dead.
#pragma once

#include <cstddef>

namespace trawl {

inline void SecureZero(void* buffer, size_t size) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(buffer);
    while (size-- > 0) *bytes++ = 0;
}

}  // namespace trawl
