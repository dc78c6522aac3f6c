/*
 * Splits pulled input into lines and turns each begin block into its own run of decoded bytes.
 * StartUuWalk resets a walk, NextUuMember reads lines until one parses as a begin line, and
 * ReadUuBlock is then called until it returns 0 or a negative code. All of them share one UuWalk:
 * ReadLine fills its line buffer from its input buffer, and the line decoders write into its
 * output buffer, so decoded bytes last only until the next ReadUuBlock.
 */
#include "uu_members.h"

#include <cstring>

namespace trawl_plugin {
namespace {

bool StartsWith(const char* line, size_t size, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return size >= length && std::memcmp(line, prefix, length) == 0;
}

// The next line into walk->line (without its "\n" or "\r\n"): 1, or 0 at
// the input's end. A line longer than the buffer keeps its first bytes and
// is marked too long.
int ReadLine(UuWalk* walk) {
    walk->lineLength = 0;
    walk->lineTooLong = false;
    bool any = false;
    for (;;) {
        if (walk->inStart == walk->inEnd) {
            if (walk->inputEnded) break;
            const int64_t got = walk->input.pull(walk->input.context, walk->in, sizeof walk->in);
            // A count larger than the buffer is treated as a failed read, because using it as
            // inEnd would run past the buffer.
            if (got <= 0 || static_cast<uint64_t>(got) > sizeof walk->in) {
                walk->inputEnded = true;
                walk->inputFailed = got < 0 || static_cast<uint64_t>(got) > sizeof walk->in;
                break;
            }
            walk->inStart = 0;
            walk->inEnd = static_cast<size_t>(got);
        }
        any = true;
        const uint8_t* start = walk->in + walk->inStart;
        const size_t available = walk->inEnd - walk->inStart;
        const void* newline = std::memchr(start, '\n', available);
        const size_t take = newline != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(newline) - start)
                                               : available;
        const size_t room = kUuLineCapacity - walk->lineLength;
        const size_t copied = take < room ? take : room;
        std::memcpy(walk->line + walk->lineLength, start, copied);
        walk->lineLength += copied;
        // The rest of an overlong line is still consumed, so the next call starts at a real line
        // start and not in the middle of this one.
        if (take > room) walk->lineTooLong = true;
        walk->inStart += take + (newline != nullptr ? 1 : 0);
        if (newline != nullptr) break;
    }
    if (walk->lineLength > 0 && walk->line[walk->lineLength - 1] == '\r') --walk->lineLength;
    walk->line[walk->lineLength] = '\0';
    // An empty line and a last line without a newline both return 1. After a failed pull the
    // partial line is handed out first, and the next call returns 0.
    return any ? 1 : 0;
}

bool IsUuChar(char c) { return c >= 0x20 && c <= 0x60; }
// The mask makes space (0x20) and backquote (0x60) both 0, as encoders use either for zero; 'M'
// (0x4D) gives 45.
uint8_t UuValue(char c) { return static_cast<uint8_t>((c - 0x20) & 0x3F); }

// One uuencoded line: its bytes appended at `out`; -1 when it is no valid line.
int64_t DecodeUuLine(const char* line, size_t size, uint8_t* out) {
    if (size == 0) return 0;  // (some encoders leave empty lines)
    if (!IsUuChar(line[0])) return -1;
    const size_t count = UuValue(line[0]);
    // Every started group of three bytes takes four characters: 'M' announces 45 bytes and needs
    // 60 characters, a count of 1 needs 4. Characters after those are ignored.
    const size_t needed = (count + 2) / 3 * 4;
    if (size - 1 < needed) return -1;
    for (size_t i = 0; i < count; i += 3) {
        const char* quad = line + 1 + i / 3 * 4;
        for (int k = 0; k < 4; ++k)
            if (!IsUuChar(quad[k])) return -1;
        // Four 6-bit values make 24 bits: "0V%T" gives 16, 54, 5 and 52, which is 0x436174, the
        // bytes "Cat".
        const uint32_t bits = UuValue(quad[0]) << 18 | UuValue(quad[1]) << 12 | UuValue(quad[2]) << 6 | UuValue(quad[3]);
        const uint8_t bytes[3] = {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                                  static_cast<uint8_t>(bits)};
        // The last group may stand for one or two bytes only; its filler is dropped so that
        // nothing is written beyond count.
        const size_t keep = count - i < 3 ? count - i : 3;
        std::memcpy(out + i, bytes, keep);
    }
    return static_cast<int64_t>(count);
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One base64 line: its bytes at `out`; -1 when it holds a character outside
// the alphabet (padding ends the line's data).
int64_t DecodeBase64Line(UuWalk* walk, const char* line, size_t size, uint8_t* out) {
    int64_t written = 0;
    for (size_t i = 0; i < size; ++i) {
        if (line[i] == '=') break;
        const int value = Base64Value(line[i]);
        if (value < 0) return -1;
        // The pending bits live in the walk because a group may continue on the next line. With
        // "TW", 19 and 22 make 12 bits: the upper eight are written as 'M' and four stay pending.
        // Older bits shifted out at the top were written already.
        walk->base64Bits = (walk->base64Bits << 6) | static_cast<uint32_t>(value);
        walk->base64BitCount += 6;
        if (walk->base64BitCount >= 8) {
            walk->base64BitCount -= 8;
            out[written++] = static_cast<uint8_t>(walk->base64Bits >> walk->base64BitCount);
        }
    }
    return written;
}

}  // namespace

bool ParseBeginLine(const char* line, size_t size, const char** name, size_t* length, bool* base64) {
    // The prefix length also serves as the result: 13 for base64, 6 for uuencode, 0 for no begin
    // line.
    size_t at = StartsWith(line, size, "begin-base64 ") ? 13 : StartsWith(line, size, "begin ") ? 6 : 0;
    if (at == 0) return false;
    *base64 = at == 13;
    const size_t modeStart = at;
    while (at < size && line[at] >= '0' && line[at] <= '7') ++at;
    // Requiring octal digits and then a space keeps prose such as "begin the day" from opening a
    // member. In "begin 644 a.txt" the mode ends at 9 and the name starts at 10.
    if (at == modeStart || at >= size || line[at] != ' ') return false;
    ++at;
    size_t end = size;
    while (end > at && line[end - 1] == ' ') --end;
    if (end == at) return false;
    *name = line + at;
    *length = end - at;
    return true;
}

bool FindBeginLine(const uint8_t* bytes, size_t size, const char** name, size_t* length) {
    const char* text = reinterpret_cast<const char*>(bytes);
    for (size_t at = 0; at < size;) {
        const void* newline = std::memchr(text + at, '\n', size - at);
        const size_t end = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - text) : size;
        size_t last = end;
        while (last > at && text[last - 1] == '\r') --last;
        bool base64 = false;
        if (ParseBeginLine(text + at, last - at, name, length, &base64)) return true;
        // After a last line without a newline this is size + 1, which still ends the loop.
        at = end + 1;
    }
    return false;
}

void StartUuWalk(UuWalk* walk, UuInput input) {
    walk->input = input;
    walk->inStart = walk->inEnd = 0;
    walk->inputEnded = walk->inputFailed = false;
    walk->inMember = false;
    walk->name[0] = '\0';
}

int NextUuMember(UuWalk* walk) {
    while (ReadLine(walk) == 1) {
        const char* name = nullptr;
        size_t length = 0;
        bool base64 = false;
        if (walk->lineTooLong || !ParseBeginLine(walk->line, walk->lineLength, &name, &length, &base64)) continue;
        // The name points into walk->line, which the next ReadLine overwrites, so it is copied. It
        // always fits, being part of a line no longer than kUuLineCapacity.
        std::memmove(walk->name, name, length);
        walk->name[length] = '\0';
        walk->base64 = base64;
        // Leftover bits of the previous base64 member would otherwise shift into this one's first
        // byte.
        walk->base64Bits = 0;
        walk->base64BitCount = 0;
        walk->inMember = true;
        return 1;
    }
    walk->inMember = false;
    return walk->inputFailed ? -1 : 0;
}

int64_t ReadUuBlock(UuWalk* walk) {
    if (!walk->inMember) return 0;
    // A uuencoded line holds at most 63 bytes, a base64 one 3/4 of its length.
    constexpr size_t kLongestLine = kUuLineCapacity;
    int64_t filled = 0;
    // Space for a full line is checked before reading, since a line once read cannot be put back.
    // With 64 KiB of output and 8 KiB lines, filling goes on while at most 57344 bytes are held.
    while (static_cast<size_t>(filled) + kLongestLine <= sizeof walk->out) {
        if (ReadLine(walk) == 0) {
            walk->inMember = false;
            return -1;  // no end line
        }
        const char* line = walk->line;
        const size_t size = walk->lineLength;
        // Tested before decoding: "====" would otherwise pass as a base64 line of no bytes, and
        // "end" would fail as an invalid uuencoded one.
        if (walk->base64 ? size == 4 && std::memcmp(line, "====", 4) == 0
                         : size == 3 && std::memcmp(line, "end", 3) == 0) {
            walk->inMember = false;
            break;
        }
        if (walk->lineTooLong) {
            walk->inMember = false;
            return -2;
        }
        const int64_t got = walk->base64 ? DecodeBase64Line(walk, line, size, walk->out + filled)
                                         : DecodeUuLine(line, size, walk->out + filled);
        if (got < 0) {
            walk->inMember = false;
            return -2;
        }
        filled += got;
    }
    // If the end line came after some data, that data is returned now and the next call returns 0,
    // because inMember is already false.
    return filled;
}

}  // namespace trawl_plugin
