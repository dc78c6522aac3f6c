// A member's data read ahead on a thread of its own: see member_ahead.h.
#include "member_ahead.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "name_locale.h"
#include "plugin_status.h"
#include "worker_thread.h"

namespace trawl_plugin {

namespace {

// 128 KiB is some 0.4 ms of 7z decoding; the taker is woken once per
// kWakeBatch chunks (a wake-up costs some 10 us), so that the hand-overs
// stay far below 1 % of the time; the ring (1 MiB) is small beside the
// decoder's dictionary.
constexpr size_t kAheadChunk = 128u << 10;
constexpr size_t kAheadChunks = 8;
constexpr size_t kWakeBatch = kAheadChunks / 2;

}  // namespace

struct MemberAhead {
    AheadReads reads{};
    WorkerThread thread{};
    bool reading = false;  // a thread was started and not yet joined
    // Under `lock`: the counts and flags below. A chunk's bytes are the
    // reading thread's while the chunk is free, the taker's once filled.
    std::mutex lock;
    std::condition_variable changed;
    uint8_t* chunks[kAheadChunks] = {};
    size_t sizes[kAheadChunks] = {};
    size_t oldest = 0;           // the oldest filled chunk
    size_t filledCount = 0;      // filled chunks not yet released, the held one included
    bool held = false;           // the taker holds chunk `oldest`
    bool ended = false;          // the thread has read the member's end: `endStatus`
    int32_t endStatus = PLUGIN_OK;
    bool takerWaits = false;     // for kWakeBatch chunks (or the end)
    bool readerWaits = false;    // for a free chunk
    bool stop = false;
};

namespace {

// Fills `chunk` with the member's next bytes: its size; *end once the
// member's last read was made (its status in *status).
size_t FillChunk(MemberAhead* ahead, uint8_t* chunk, const uint8_t** left, size_t* leftSize, bool* end,
                 int32_t* status) {
    size_t size = 0;
    while (size < kAheadChunk) {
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
        const size_t room = kAheadChunk - size;
        const size_t taken = *leftSize < room ? *leftSize : room;
        std::memcpy(chunk + size, *left, taken);
        *left += taken;
        *leftSize -= taken;
        size += taken;
    }
    return size;
}

// The reading thread: fills free chunks until the member's end or a stop.
void ReadAhead(void* context) {
    auto* ahead = static_cast<MemberAhead*>(context);
    const Utf8NameLocale names;  // (as on the caller's thread, for the library's conversions)
    const uint8_t* left = nullptr;  // the rest of a block that did not fit
    size_t leftSize = 0;
    std::unique_lock<std::mutex> hold(ahead->lock);
    for (;;) {
        while (!ahead->stop && ahead->filledCount == kAheadChunks) {
            ahead->readerWaits = true;
            ahead->changed.wait(hold);
        }
        ahead->readerWaits = false;
        if (ahead->stop) return;
        const size_t slot = (ahead->oldest + ahead->filledCount) % kAheadChunks;
        hold.unlock();
        bool end = false;
        int32_t status = PLUGIN_OK;
        const size_t size = FillChunk(ahead, ahead->chunks[slot], &left, &leftSize, &end, &status);
        hold.lock();
        if (size > 0) {
            ahead->sizes[slot] = size;
            ++ahead->filledCount;
        }
        ahead->ended = end;
        ahead->endStatus = status;
        if (ahead->takerWaits && (ahead->filledCount >= kWakeBatch || end)) ahead->changed.notify_all();
        if (end) return;
    }
}

void Join(MemberAhead* ahead) {
    JoinWorkerThread(&ahead->thread);
    ahead->reading = false;
}

}  // namespace

MemberAhead* NewMemberAhead() {
    auto* ahead = new (std::nothrow) MemberAhead;
    if (ahead == nullptr) return nullptr;
    for (uint8_t*& chunk : ahead->chunks) {
        chunk = new (std::nothrow) uint8_t[kAheadChunk];
        if (chunk == nullptr) {
            EndMemberAhead(ahead);
            return nullptr;
        }
    }
    return ahead;
}

bool StartMemberAhead(MemberAhead* ahead, AheadReads reads) {
    StopMemberAhead(ahead);
    ahead->reads = reads;
    ahead->oldest = 0;
    ahead->filledCount = 0;
    ahead->held = false;
    ahead->ended = false;
    ahead->endStatus = PLUGIN_OK;
    ahead->takerWaits = false;
    ahead->readerWaits = false;
    ahead->stop = false;
    ahead->reading = StartWorkerThread(&ahead->thread, ReadAhead, ahead);
    return ahead->reading;
}

int32_t TakeAheadBlock(MemberAhead* ahead, const void** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    std::unique_lock<std::mutex> hold(ahead->lock);
    if (ahead->held) {
        ahead->held = false;
        ahead->oldest = (ahead->oldest + 1) % kAheadChunks;
        --ahead->filledCount;
        if (ahead->readerWaits) ahead->changed.notify_all();
    }
    for (;;) {
        // Once waiting, the taker (faster than the decoding) waits for a
        // batch, else it would be woken for every chunk.
        const bool enough = ahead->filledCount >= (ahead->takerWaits ? kWakeBatch : 1);
        if (enough || ahead->ended) break;
        ahead->takerWaits = true;
        ahead->changed.wait(hold);
    }
    ahead->takerWaits = false;
    if (ahead->filledCount == 0) {
        const int32_t status = ahead->endStatus;
        hold.unlock();
        Join(ahead);
        return status;
    }
    ahead->held = true;
    *data = ahead->chunks[ahead->oldest];
    *size = ahead->sizes[ahead->oldest];
    return PLUGIN_OK;
}

void StopMemberAhead(MemberAhead* ahead) {
    if (!ahead->reading) return;
    {
        std::lock_guard<std::mutex> hold(ahead->lock);
        ahead->stop = true;
        ahead->changed.notify_all();
    }
    Join(ahead);
}

void EndMemberAhead(MemberAhead* ahead) {
    if (ahead == nullptr) return;
    StopMemberAhead(ahead);
    for (uint8_t* chunk : ahead->chunks) delete[] chunk;
    delete ahead;
}

}  // namespace trawl_plugin
