/*
 * Reads or discards an exact number of bytes from a ByteSource, whose own read may return fewer
 * than asked for. SkipBytes hands over to the source's skip procedure when there is one, and
 * otherwise drains the stream through ReadFully, asking ProgressContinues after each chunk.
 */
#include "byte_source.h"

#include <cstdlib>

#include "plugin_state.h"
#include "plugin_status.h"

namespace trawl_plugin {

bool ReadFully(ByteSource* source, uint8_t* buffer, size_t length, int32_t* status) {
    size_t done = 0;
    while (done < length) {
        int32_t error = PLUGIN_OK;
        const size_t got = source->read(source->context, buffer + done, length - done, &error);
        if (error != PLUGIN_OK) {
            *status = error;
            return false;
        }
        // No bytes and no error means the stream ended early; without this test the loop would
        // never finish.
        if (got == 0) {
            *status = PLUGIN_ERR_CORRUPT;
            return false;
        }
        done += got;
    }
    return true;
}

bool SkipBytes(ByteSource* source, uint64_t length, int32_t* status) {
    if (source->skip != nullptr) return source->skip(source->context, length, status);
    if (length == 0) return true;
    constexpr size_t kScratch = 1u << 16;
    // On the heap: a host may call from a thread with a small stack.
    uint8_t* scratch = static_cast<uint8_t*>(std::malloc(kScratch));
    if (scratch == nullptr) {
        *status = PLUGIN_ERR_NO_MEMORY;
        return false;
    }
    bool ok = true;
    while (ok && length > 0) {
        // 150000 bytes, for example, go as chunks of 65536, 65536 and 18928.
        const size_t chunk = length < kScratch ? static_cast<size_t>(length) : kScratch;
        ok = ReadFully(source, scratch, chunk, status);
        length -= chunk;
        if (ok && !ProgressContinues()) {
            *status = PLUGIN_ERR_ABORTED;
            ok = false;
        }
    }
    std::free(scratch);
    return ok;
}

}  // namespace trawl_plugin
