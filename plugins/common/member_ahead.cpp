// A member's data read ahead on a thread of its own: see member_ahead.h.
#include "member_ahead.h"

#include <cstring>
#include <new>

#include "chunk_ring.h"
#include "name_locale.h"
#include "plugin_status.h"
#include "worker_thread.h"

namespace trawl_plugin {

struct MemberAhead {
    AheadReads reads{};
    WorkerThread thread{};
    bool reading = false;  // a thread was started and not yet joined
    ChunkRing ring;
    size_t sizes[kRingChunks] = {};  // the bytes of each filled chunk
    int32_t endStatus = PLUGIN_OK;   // how the member ended, with the last chunk
};

namespace {

// Fills `chunk` with the member's next bytes: its size; *end once the
// member's last read was made (its status in *status).
size_t FillChunk(MemberAhead* ahead, uint8_t* chunk, const uint8_t** left, size_t* leftSize, bool* end,
                 int32_t* status) {
    size_t size = 0;
    while (size < kRingChunk) {
        if (*leftSize == 0) {
            const void* block = nullptr;
            *status = ahead->reads.read(ahead->reads.context, &block, leftSize);
            if (*status != PLUGIN_OK || *leftSize == 0) {
                *leftSize = 0;
                *end = true;
                break;
            }
            *left = static_cast<const uint8_t*>(block);
        }
        const size_t room = kRingChunk - size;
        const size_t taken = *leftSize < room ? *leftSize : room;
        std::memcpy(chunk + size, *left, taken);
        *left += taken;
        *leftSize -= taken;
        size += taken;
    }
    return size;
}

// The reading thread: fills free chunks until the member's end, which an
// empty last chunk carries, or a stop.
void ReadAhead(void* context) {
    auto* ahead = static_cast<MemberAhead*>(context);
    const Utf8NameLocale names;  // (as on the caller's thread, for the library's conversions)
    const uint8_t* left = nullptr;  // the rest of a block that did not fit
    size_t leftSize = 0;
    bool end = false;
    int32_t status = PLUGIN_OK;
    ChunkRing& ring = ahead->ring;
    std::unique_lock<std::mutex> hold(ring.lock);
    size_t slot = 0;
    while (WaitForFreeChunk(&ring, hold, &slot)) {
        size_t size = 0;
        if (!end) {
            hold.unlock();
            size = FillChunk(ahead, ring.chunks[slot], &left, &leftSize, &end, &status);
            hold.lock();
        }
        ahead->sizes[slot] = size;
        ahead->endStatus = status;
        PublishChunk(&ring, size == 0);
        if (size == 0) return;
    }
}

void Join(MemberAhead* ahead) {
    JoinWorkerThread(&ahead->thread);
    ahead->reading = false;
}

}  // namespace

MemberAhead* NewMemberAhead() {
    auto* ahead = new (std::nothrow) MemberAhead;
    if (ahead != nullptr && !AllocateRing(&ahead->ring)) {
        EndMemberAhead(ahead);
        return nullptr;
    }
    return ahead;
}

bool StartMemberAhead(MemberAhead* ahead, AheadReads reads) {
    StopMemberAhead(ahead);
    ahead->reads = reads;
    ResetRing(&ahead->ring);
    ahead->reading = StartWorkerThread(&ahead->thread, ReadAhead, ahead);
    return ahead->reading;
}

int32_t TakeAheadBlock(MemberAhead* ahead, const void** data, size_t* size) {
    const size_t slot = TakeChunk(&ahead->ring);
    *data = ahead->ring.chunks[slot];
    *size = ahead->sizes[slot];
    if (*size > 0) return PLUGIN_OK;
    *data = nullptr;
    Join(ahead);
    return ahead->endStatus;
}

void StopMemberAhead(MemberAhead* ahead) {
    if (!ahead->reading) return;
    StopFilling(&ahead->ring);
    Join(ahead);
}

void EndMemberAhead(MemberAhead* ahead) {
    if (ahead == nullptr) return;
    StopMemberAhead(ahead);
    FreeRing(&ahead->ring);
    delete ahead;
}

}  // namespace trawl_plugin
