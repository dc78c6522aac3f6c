#include "gzip_source.h"

#include <cstdlib>
#include <cstring>

#if TRAWL_PLUGIN_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "plugin_status.h"

namespace trawl_plugin {
namespace {

constexpr uint8_t kMagic0 = 0x1f, kMagic1 = 0x8b, kMethodDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagsReserved = 0xE0;
constexpr size_t kFixedHeader = 10;
constexpr size_t kTrailer = 8;  // CRC-32 and ISIZE, the length modulo 2^32
// Deflate codes at most 258 bytes in two bits or so: no valid member
// decodes to more than 1032 times its size.
constexpr uint64_t kMostExpansion = 1032;
constexpr size_t kGunzipChunk = 1u << 16;
// Stored names longer than this are ignored in favour of the archive's name.
constexpr size_t kStoredNameCapacity = 1024;

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

bool Refill(GunzipSource* source, int32_t* status) {
    // Keep unread input at the front, append what the input still has.
    if (source->stream.avail_in > 0 && source->stream.next_in != source->in)
        std::memmove(source->in, source->stream.next_in, source->stream.avail_in);
    source->stream.next_in = source->in;
    const size_t room = kGunzipChunk - source->stream.avail_in;
    const size_t got =
        room > 0 ? source->input.pull(source->input.context, source->in + source->stream.avail_in, room, status) : 0;
    if (*status != PLUGIN_OK) return false;
    source->stream.avail_in += static_cast<uInt>(got);
    return true;
}

#if TRAWL_PLUGIN_LIBDEFLATE

// Each member is checked by zlib until its header has been read, so that a
// header CRC stays zlib's to verify; from then on its data's CRC-32 and
// length are checked here, with libdeflate's CRC-32. zlib's took 15 % of the
// time of searching a 200 MiB member of a .tar.gz; libdeflate's, which uses
// the processor's carry-less multiply, about 1 %.
void BeginMember(GunzipSource* source) {
    source->header = gz_header{};
    inflateValidate(&source->stream, 1);
    inflateGetHeader(&source->stream, &source->header);
    source->checkedHere = false;
    source->crc = 0;
    source->length = 0;
    source->consumedTailSize = 0;
}

// The last eight of the `count` bytes at `from` zlib has just consumed, after
// those kept before.
void KeepConsumedTail(GunzipSource* source, const uint8_t* from, size_t count) {
    constexpr size_t kTail = sizeof source->consumedTail;
    if (count >= kTail) {
        std::memcpy(source->consumedTail, from + count - kTail, kTail);
        source->consumedTailSize = kTail;
        return;
    }
    const size_t kept = source->consumedTailSize < kTail - count ? source->consumedTailSize : kTail - count;
    std::memmove(source->consumedTail, source->consumedTail + source->consumedTailSize - kept, kept);
    std::memcpy(source->consumedTail + kept, from, count);
    source->consumedTailSize = kept + count;
}

// After a call of inflate that consumed input from `inBefore` and decoded
// into `outBefore`: the check brought up to date, and taken over from zlib
// once the member's header is read.
void TrackCheck(GunzipSource* source, const uint8_t* inBefore, const uint8_t* outBefore) {
    const size_t decoded = static_cast<size_t>(source->stream.next_out - outBefore);
    source->crc = static_cast<uint32_t>(libdeflate_crc32(source->crc, outBefore, decoded));
    source->length += static_cast<uint32_t>(decoded);
    KeepConsumedTail(source, inBefore, static_cast<size_t>(source->stream.next_in - inBefore));
    if (!source->checkedHere && source->header.done == 1) {
        inflateValidate(&source->stream, 0);
        source->checkedHere = true;
    }
}

// A trailer's CRC-32 or ISIZE (the length modulo 2^32).
uint32_t Little32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// At a member's end: whether its trailer (the last eight bytes consumed)
// holds the CRC-32 and length of what it decoded to, where zlib did not check.
bool TrailerMatches(const GunzipSource* source) {
    if (!source->checkedHere) return true;
    return source->consumedTailSize == sizeof source->consumedTail && Little32(source->consumedTail) == source->crc &&
           Little32(source->consumedTail + 4) == source->length;
}

#else

// zlib checks every member.
void BeginMember(GunzipSource*) {}
void TrackCheck(GunzipSource*, const uint8_t*, const uint8_t*) {}
bool TrailerMatches(const GunzipSource*) { return true; }

#endif

bool AnotherMemberFollows(GunzipSource* source, int32_t* status) {
    if (source->stream.avail_in < 2 && !Refill(source, status)) return false;
    return source->stream.avail_in >= 2 && source->stream.next_in[0] == kMagic0 &&
           source->stream.next_in[1] == kMagic1;
}

}  // namespace

bool LooksLikeGzip(const FileHead& head) {
    return (head.size >= kFixedHeader + 8 || !head.whole) && head.size >= 3 && head.bytes[0] == kMagic0 &&
           head.bytes[1] == kMagic1 && head.bytes[2] == kMethodDeflate;
}

int32_t ReadGzipHeader(const FileHead& head, char* storedName, size_t capacity) {
    storedName[0] = '\0';
    if (!LooksLikeGzip(head) || head.size < kFixedHeader) return PLUGIN_ERR_NOT_ARCHIVE;
    const uint8_t flags = head.bytes[3];
    if ((flags & kFlagsReserved) != 0) return PLUGIN_ERR_CORRUPT;
    size_t at = kFixedHeader;
    if (flags & kFlagExtra) {
        if (head.size - at < 2) return PLUGIN_ERR_CORRUPT;
        at += 2 + static_cast<size_t>(head.bytes[at] | (head.bytes[at + 1] << 8));
        if (at > head.size) return PLUGIN_ERR_CORRUPT;
    }
    if ((flags & kFlagName) == 0) return PLUGIN_OK;
    // The name is read from one bounded window: a name without its NUL
    // within kStoredNameCapacity bytes is ignored (zlib skips it when
    // decompressing), so no byte-by-byte scan of a hostile file happens.
    const size_t left = head.size - at;
    const size_t window = left < kStoredNameCapacity ? left : kStoredNameCapacity;
    if (window == 0) return PLUGIN_ERR_CORRUPT;
    const char* name = reinterpret_cast<const char*>(head.bytes + at);
    const void* end = std::memchr(name, '\0', window);
    if (end == nullptr && window < kStoredNameCapacity && head.whole) return PLUGIN_ERR_CORRUPT;
    if (end == nullptr) return PLUGIN_OK;
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (IsSeparator(*p)) last = p + 1;
    const size_t length = std::strlen(last);
    if (length > 0 && length < capacity && std::strcmp(last, "..") != 0 && std::strcmp(last, ".") != 0)
        std::memcpy(storedName, last, length + 1);
    return PLUGIN_OK;
}

#if TRAWL_PLUGIN_LIBDEFLATE

bool MayDecodeWhole(uint64_t size, const uint8_t* isize) {
    const size_t declared = Little32(isize);
    return size <= kWholeGunzipLimit && declared <= kWholeGunzipLimit && declared <= size * kMostExpansion;
}

bool DecodeWholeGzip(GunzipSource* source, const FileHead& file) {
    // zlib checks a header CRC, which libdeflate skips: such a file is zlib's.
    if (!file.whole || file.size < kFixedHeader + kTrailer || !LooksLikeGzip(file) ||
        (file.bytes[3] & kFlagHeaderCrc) != 0)
        return false;
    // The last member's ISIZE, which is the file's length when it has one
    // member: a buffer of that size takes it whole, and anything else fails
    // to fit (and goes to zlib).
    if (!MayDecodeWhole(file.size, file.bytes + file.size - 4)) return false;
    const size_t declared = Little32(file.bytes + file.size - 4);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    uint8_t* out = static_cast<uint8_t*>(std::malloc(declared > 0 ? declared : 1));
    size_t consumed = 0, produced = 0;
    const libdeflate_result result =
        decompressor == nullptr || out == nullptr
            ? LIBDEFLATE_BAD_DATA
            : libdeflate_gzip_decompress_ex(decompressor, file.bytes, file.size, out, declared, &consumed, &produced);
    libdeflate_free_decompressor(decompressor);
    // Bytes after the member that start like another one are a member for
    // zlib to decode (or to fail on); others end the stream, as in ReadGunzip.
    const size_t rest = result == LIBDEFLATE_SUCCESS ? file.size - consumed : 0;
    const bool another = rest >= 2 && file.bytes[consumed] == kMagic0 && file.bytes[consumed + 1] == kMagic1;
    if (result != LIBDEFLATE_SUCCESS || another) {
        std::free(out);
        return false;
    }
    std::free(source->whole);
    source->whole = out;
    source->wholeSize = produced;
    source->wholeAt = 0;
    return true;
}

#else

// Without libdeflate every file is decoded as it is read.
bool MayDecodeWhole(uint64_t, const uint8_t*) { return false; }
bool DecodeWholeGzip(GunzipSource*, const FileHead&) { return false; }

#endif

int32_t StartGunzip(GunzipSource* source, CompressedInput input) {
    if (source->whole != nullptr) {
        source->wholeAt = 0;
        return PLUGIN_OK;
    }
    if (source->in == nullptr) source->in = static_cast<uint8_t*>(std::malloc(kGunzipChunk));
    if (source->in == nullptr) return PLUGIN_ERR_NO_MEMORY;
    if (source->initialised) {
        inflateEnd(&source->stream);
        source->initialised = false;
    }
    source->input = input;
    source->ended = false;
    source->stream = z_stream{};
    if (inflateInit2(&source->stream, MAX_WBITS + 16) != Z_OK) return PLUGIN_ERR_NO_MEMORY;
    source->initialised = true;
    source->stream.next_in = source->in;
    BeginMember(source);
    return PLUGIN_OK;
}

size_t ReadGunzip(GunzipSource* source, uint8_t* buffer, size_t capacity, const uint8_t** data, int32_t* status) {
    if (source->whole != nullptr) {
        const size_t left = source->wholeSize - source->wholeAt;
        const size_t length = left < capacity ? left : capacity;
        *data = source->whole + source->wholeAt;
        source->wholeAt += length;
        return length;
    }
    *data = buffer;
    source->stream.next_out = buffer;
    source->stream.avail_out = static_cast<uInt>(capacity);
    while (!source->ended && source->stream.avail_out > 0) {
        if (source->stream.avail_in == 0) {
            if (!Refill(source, status)) break;
            if (source->stream.avail_in == 0) {
                *status = PLUGIN_ERR_CORRUPT;  // the file ends inside a member
                break;
            }
        }
        const uint8_t* const inBefore = source->stream.next_in;
        const uint8_t* const outBefore = source->stream.next_out;
        const int result = inflate(&source->stream, Z_NO_FLUSH);
        TrackCheck(source, inBefore, outBefore);
        if (result == Z_STREAM_END && !TrailerMatches(source)) {
            *status = PLUGIN_ERR_CRC;  // as zlib reports a CRC-32 or length that differs
            break;
        }
        if (result == Z_STREAM_END) {
            if (AnotherMemberFollows(source, status)) {
                inflateReset(&source->stream);
                BeginMember(source);
            } else {
                source->ended = true;
            }
            if (*status != PLUGIN_OK) break;
        } else if (result == Z_MEM_ERROR) {
            *status = PLUGIN_ERR_NO_MEMORY;
            break;
        } else if (result == Z_DATA_ERROR) {
            // zlib checks each member's CRC-32 and length in its trailer.
            const bool check = source->stream.msg != nullptr && std::strstr(source->stream.msg, "check") != nullptr;
            *status = check ? PLUGIN_ERR_CRC : PLUGIN_ERR_CORRUPT;
            break;
        } else if (result != Z_OK) {
            // Z_BUF_ERROR with input and room left means no progress is possible.
            *status = PLUGIN_ERR_CORRUPT;
            break;
        }
    }
    return capacity - source->stream.avail_out;
}

void EndGunzip(GunzipSource* source) {
    if (source->initialised) inflateEnd(&source->stream);
    source->initialised = false;
    std::free(source->in);
    source->in = nullptr;
    std::free(source->whole);
    source->whole = nullptr;
}

}  // namespace trawl_plugin
