// A text that arrives as a stream of decoded blocks (an archive member), seen
// through the scan's windows with bounded memory: the window is a buffer of
// at most kStreamWindow bytes (more only when one scan step needs more) that
// moves forward as the scan asks for later bytes, keeping kStreamKeptBehind
// bytes before the position asked for, since a scan looks back a little (the
// byte before a match, a star term's word start).
//
// A scan that needs bytes the window has passed (a second item of a boolean
// expression whose matches the single pass over the text could not keep, a
// star term whose word is longer than the window) gets them by a second
// pass: the stream is rewound (the member decoded again from its start) and
// read forward to them. So memory stays bounded whatever the member's size,
// and the hits are exactly those of the whole text; rewinds are counted so
// that their cost shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/text_source.h"

namespace trawl {

constexpr size_t kStreamWindow = 4u << 20;
constexpr size_t kStreamKeptBehind = 256u << 10;
// The size a stream of unknown length starts with: far beyond any real
// member, small enough that no position arithmetic near it overflows.
constexpr Position kUnknownStreamSize = INT64_MAX / 4;

// Where the blocks come from.
struct BlockStream {
    // The next block: 1 with *data and *size (> 0), 0 at the end, -1 on a
    // failure of the stream. The block stays valid until the next call.
    int (*next)(void* context, const uint8_t** data, size_t* size);
    // Back to the first byte: 1, or 0 when the stream cannot be read again.
    int (*rewind)(void* context);
    void* context;
};

// The window's size and what it keeps behind the position asked for; tests
// make both tiny so that every edge is crossed.
struct StreamLimits {
    size_t window = kStreamWindow;
    size_t keptBehind = kStreamKeptBehind;
};

enum class StreamEnd {
    None,      // still reading, or ended at the stream's end
    Failed,    // the stream failed (the caller knows why)
    TooLarge,  // more bytes than the budget
    NoRewind,  // a second pass was needed and the stream cannot be rewound
    NoMemory,
};

struct StreamText {
    TextSource source;    // what the scan reads
    BlockStream stream;
    StreamLimits limits;
    uint64_t budget;      // bytes the text may have; one more ends it TooLarge
    uint8_t* buffer;      // the window's bytes
    size_t capacity;
    Position origin;      // text position of buffer[0]
    size_t filled;        // bytes in the buffer
    Position streamAt;    // text position of the next byte the stream gives
    const uint8_t* pending;  // the rest of the last block, not yet in the buffer
    size_t pendingSize;
    bool ended;           // the stream gave its last block
    StreamEnd end;
    uint64_t rewinds;     // second passes taken
    uint64_t delivered;   // the largest text position + 1 seen (the text's length once ended)
};

// Starts a text over `stream` of `declared` bytes (-1: unknown), at most
// `budget` bytes. Nothing is read yet.
void StartStreamText(StreamText* text, BlockStream stream, int64_t declared, uint64_t budget,
                     StreamLimits limits = StreamLimits{});
// Releases the buffer.
void EndStreamText(StreamText* text);
// Reads the rest of the stream without keeping it, so that a text whose
// scan stopped early is known to be whole (the stream's checks ran) and its
// length is known; false when that fails or passes the budget.
bool DrainStreamText(StreamText* text);

}  // namespace trawl
