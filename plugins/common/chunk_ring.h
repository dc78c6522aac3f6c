// A ring of chunks handed from a thread that fills them to the thread that
// takes them: xz decoded ahead (xz_source.h) and a member's blocks read
// ahead (member_ahead.h). The filler fills free chunks in turn and
// publishes each; the taker holds one chunk at a time, released when it
// takes the next. 128 KiB is some 0.4-0.6 ms of decoding, and the taker,
// faster than the decoding, is woken once per kRingWakeBatch chunks (a
// wake-up costs some 10 us), so that the hand-overs stay far below 1 % of
// the time; the ring (1 MiB) is small beside the decoder's dictionary. On
// the 200 MiB member of bench/archives, 16 KiB chunks were slower, 32 KiB
// and 512 KiB ones no faster.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace trawl_plugin {

constexpr size_t kRingChunk = 128u << 10;
constexpr size_t kRingChunks = 8;
constexpr size_t kRingWakeBatch = kRingChunks / 2;

struct ChunkRing {
    uint8_t* chunks[kRingChunks] = {};  // kRingChunk bytes each: the filler's while free, the taker's once filled
    std::mutex lock;
    std::condition_variable changed;
    // Under `lock`; what the owner keeps per slot too, written before its chunk is published.
    size_t oldest = 0;          // the oldest filled chunk
    size_t filledCount = 0;     // filled chunks not yet released, the held one included
    bool held = false;          // the taker holds chunk `oldest`
    bool lastFilled = false;    // the last chunk is among the filled ones
    bool takerWaits = false;    // for kRingWakeBatch chunks (or the last)
    bool fillerWaits = false;   // for a free chunk
    bool stop = false;
};

// The chunks (kept until FreeRing); false when they cannot be had.
bool AllocateRing(ChunkRing* ring);
void FreeRing(ChunkRing* ring);
// Empties the ring, before a filling thread starts.
void ResetRing(ChunkRing* ring);
// The filler, with `hold` on ring->lock: waits for a free chunk; its slot,
// or false once the taker stops the filling.
bool WaitForFreeChunk(ChunkRing* ring, std::unique_lock<std::mutex>& hold, size_t* slot);
// The filler, with the lock held: the chunk it waited for is filled;
// `last`: nothing follows it.
void PublishChunk(ChunkRing* ring, bool last);
// The taker: releases the chunk it holds and waits for the next: its slot.
// (Never called again once it has taken the last.)
size_t TakeChunk(ChunkRing* ring);
// The taker: ends the filler's waits (then it joins the filling thread).
void StopFilling(ChunkRing* ring);

}  // namespace trawl_plugin
