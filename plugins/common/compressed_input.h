// Where a decoder in the plug-in (gzip_source.h, xz_source.h) gets its
// compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl_plugin {

// The next bytes into `buffer`, their count (0 at the end); a failure sets
// `*status`.
struct CompressedInput {
    size_t (*pull)(void* context, uint8_t* buffer, size_t capacity, int32_t* status);
    void* context;
};

}  // namespace trawl_plugin
