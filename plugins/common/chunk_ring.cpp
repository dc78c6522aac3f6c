// The ring of chunks between a filling and a taking thread: see chunk_ring.h.
#include "chunk_ring.h"

#include <new>

namespace trawl_plugin {

// Fills only null slots, so a repeated call keeps the chunks it has; after a failure those already
// allocated stay for FreeRing.
bool AllocateRing(ChunkRing* ring) {
    for (uint8_t*& chunk : ring->chunks) {
        if (chunk == nullptr) chunk = new (std::nothrow) uint8_t[kRingChunk];
        if (chunk == nullptr) return false;
    }
    return true;
}

void FreeRing(ChunkRing* ring) {
    for (uint8_t*& chunk : ring->chunks) {
        delete[] chunk;
        chunk = nullptr;
    }
}

// Takes no lock, so no other thread may be using the ring; the chunks stay allocated.
void ResetRing(ChunkRing* ring) {
    ring->oldest = 0;
    ring->filledCount = 0;
    ring->held = false;
    ring->lastFilled = false;
    ring->takerWaits = false;
    ring->fillerWaits = false;
    ring->stop = false;
}

// The free slot follows the filled ones: with oldest 6 and 3 filled it is (6 + 3) % 8 = 1.
bool WaitForFreeChunk(ChunkRing* ring, std::unique_lock<std::mutex>& hold, size_t* slot) {
    while (!ring->stop && ring->filledCount == kRingChunks) {
        ring->fillerWaits = true;
        ring->changed.wait(hold);
    }
    ring->fillerWaits = false;
    *slot = (ring->oldest + ring->filledCount) % kRingChunks;
    return !ring->stop;
}

void PublishChunk(ChunkRing* ring, bool last) {
    ++ring->filledCount;
    ring->lastFilled = last;
    if (ring->takerWaits && (ring->filledCount >= kRingWakeBatch || last)) ring->changed.notify_all();
}

size_t TakeChunk(ChunkRing* ring) {
    std::unique_lock<std::mutex> hold(ring->lock);
    // The chunk from the previous call is released only here, so its bytes stay valid until then.
    if (ring->held) {
        ring->held = false;
        ring->oldest = (ring->oldest + 1) % kRingChunks;
        --ring->filledCount;
        if (ring->fillerWaits) ring->changed.notify_all();
    }
    // Once waiting, the taker waits for a batch, else it would be woken for every chunk.
    while (ring->filledCount == 0 || (ring->takerWaits && ring->filledCount < kRingWakeBatch && !ring->lastFilled)) {
        // Set before wait gives up the lock, so that PublishChunk sees it and knows to notify.
        ring->takerWaits = true;
        ring->changed.wait(hold);
    }
    ring->takerWaits = false;
    // The held chunk still counts in filledCount, which keeps the filler from overwriting it.
    ring->held = true;
    return ring->oldest;
}

void StopFilling(ChunkRing* ring) {
    // Under the lock, stop cannot slip in between the filler's test and its wait.
    std::lock_guard<std::mutex> hold(ring->lock);
    ring->stop = true;
    ring->changed.notify_all();
}

}  // namespace trawl_plugin
