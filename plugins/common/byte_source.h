// A forward-only stream of bytes: a plain file, or the output of a
// decompressor. A procedure table rather than a class keeps the plug-ins free
// of virtual dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl_plugin {

struct ByteSource {
    void* context;
    // Reads up to `capacity` bytes into `buffer` and returns how many; fewer
    // only at the end of the stream or on an error, which sets `*status`.
    size_t (*read)(void* context, uint8_t* buffer, size_t capacity, int32_t* status);
    // Bytes known to remain, or -1 when the stream cannot tell (compressed).
    int64_t (*remaining)(void* context);
    // Skips `length` bytes without reading them, or null: SkipBytes reads
    // and discards. False on a short stream or an error (`*status` set).
    bool (*skip)(void* context, uint64_t length, int32_t* status);
};

// Reads exactly `length` bytes; false when the stream ended or failed first
// (`*status` is then PLUGIN_ERR_CORRUPT for a short stream, or the stream's error).
bool ReadFully(ByteSource* source, uint8_t* buffer, size_t length, int32_t* status);

// Skips `length` bytes, calling the progress callback every 64 KiB read;
// false on a short stream, an error or a stop request (`*status` set).
bool SkipBytes(ByteSource* source, uint64_t length, int32_t* status);

}  // namespace trawl_plugin
