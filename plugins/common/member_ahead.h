// A member's data read ahead on a thread of its own: the thread makes the
// member stream's own block reads (the library's decoding, its CRC, the
// holes and size checks) and copies the blocks into a small ring, while the
// caller's thread takes them and does its own work on them (the search of
// each block). A 7z member is decoded by liblzma on one thread whatever
// happens, so this is what lets the caller's work overlap the decoding.
//
// Nothing else moves: the caller gets the same bytes (in blocks of another
// size) and the same end. The reads call none of the caller's callbacks:
// the member stream reads ahead only members of a file it opened itself
// (not the caller's stream) that are not encrypted (no key question). A
// member is read ahead only once the caller has asked for its first block,
// and a skip stops the reading (what was read is dropped), so memory stays
// at the ring's size whatever the member's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl_plugin {

// A member declared at least this large is read ahead: 4 MiB of text are
// some 10 ms of 7z decoding, beside which a thread's start (tens of
// microseconds) is nothing; an archive of small members starts no thread.
constexpr int64_t kMemberAheadMinimum = 4 << 20;

struct MemberAhead;  // the ring and the thread (member_ahead.cpp)

// What the reading thread calls: the member's next block (valid until the
// next call; PLUGIN_OK with *size 0 at the end, or a status).
struct AheadReads {
    int32_t (*read)(void* context, const void** data, size_t* size);
    void* context;
};

// The ring (one for every member of a handle); null when it cannot be had.
MemberAhead* NewMemberAhead();
// Starts reading a member ahead: false when no thread can be started (the
// caller then reads it itself).
bool StartMemberAhead(MemberAhead* ahead, AheadReads reads);
// The member's next block, valid until the next call, or its end: `read`'s
// last status with *size 0, by which time the thread has ended.
int32_t TakeAheadBlock(MemberAhead* ahead, const void** data, size_t* size);
// Stops the reading (after the block read that may be under way); the
// blocks not taken are dropped.
void StopMemberAhead(MemberAhead* ahead);
// Stops the reading and frees the ring.
void EndMemberAhead(MemberAhead* ahead);

}  // namespace trawl_plugin
