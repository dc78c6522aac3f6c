// uuencoded and base64 ("begin-base64") files as member streams: every
// begin block is a member of its own, named as its begin line names it, and
// the text around the blocks (mail headers, prose) belongs to none. The
// library's own decoder joins every block of a file into one stream, which
// would make two files one member.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl_plugin {

// The name on a "begin MODE NAME" or "begin-base64 MODE NAME" line (`line`
// without its line end): true with the name's bytes at [*name, *name +
// *length) inside `line`.
bool ParseBeginLine(const char* line, size_t size, const char** name, size_t* length, bool* base64);

// The first begin line in `size` bytes of text: true with its name's bytes
// at [*name, *name + *length).
bool FindBeginLine(const uint8_t* text, size_t size, const char** name, size_t* length);

// Where the encoded text comes from: the next bytes into `buffer`, 0 at the
// end, -1 on a failure.
struct UuInput {
    int64_t (*pull)(void* context, uint8_t* buffer, size_t capacity);
    void* context;
};

constexpr size_t kUuLineCapacity = 8192;  // longer lines are no part of a block
constexpr size_t kUuBlockCapacity = 64u << 10;

struct UuWalk {
    UuInput input;
    uint8_t in[64u << 10];  // input not yet split into lines
    size_t inStart, inEnd;
    bool inputEnded;
    bool inputFailed;
    char line[kUuLineCapacity + 1];
    size_t lineLength;
    bool lineTooLong;       // the line being read is longer than kUuLineCapacity
    char name[kUuLineCapacity + 1];  // the current member's name
    bool inMember;          // between a begin line and its end
    bool base64;
    uint8_t out[kUuBlockCapacity];
    uint32_t base64Bits;     // pending bits of a base64 block
    int base64BitCount;
};

void StartUuWalk(UuWalk* walk, UuInput input);
// The next begin block: 1 with walk->name set, 0 at the input's end, -1 on
// a read failure. The rest of the current member is passed over.
int NextUuMember(UuWalk* walk);
// The current member's next decoded bytes into walk->out: their count (0 at
// the member's end); -1 when the input ends or fails before the end line, -2
// for a line that is no valid encoding.
int64_t ReadUuBlock(UuWalk* walk);

}  // namespace trawl_plugin
