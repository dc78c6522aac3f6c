#include "byte_source.h"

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
    uint8_t scratch[1u << 16];
    while (length > 0) {
        const size_t chunk = length < sizeof scratch ? static_cast<size_t>(length) : sizeof scratch;
        if (!ReadFully(source, scratch, chunk, status)) return false;
        length -= chunk;
        if (!ProgressContinues()) {
            *status = PLUGIN_ERR_ABORTED;
            return false;
        }
    }
    return true;
}

}  // namespace trawl_plugin
