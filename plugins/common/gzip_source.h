// gzip files decoded by zlib while the reader reads them, rather than by the
// library's own gzip decoder: libarchive 3.6.2 checks neither a member's
// CRC-32 nor its length (its source says "XXX TODO: Verify the length and
// CRC"), so a damaged .gz or .tgz would give wrong data with success. zlib
// checks both for every member of a multi-member file.
//
// A file that is in memory whole and decodes to at most kWholeGunzipLimit
// bytes is decoded at once instead, by libdeflate where the build has it
// (some three times as fast as zlib's inflate on the .gz files of a Debian
// system: 12 ms against 36 ms for a 7.7 MB changelog). libdeflate checks the
// CRC-32 and the length too; a file it does not decode whole (damage, a cut,
// several members, a header CRC) is decoded by zlib from its start, so that
// what is delivered, and the failure met, are always zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "compressed_input.h"

namespace trawl_plugin {

// The most bytes a file is decoded to in one piece (a larger one is
// decoded as it is read).
constexpr size_t kWholeGunzipLimit = 32u << 20;

struct GunzipSource {
    CompressedInput input;
    z_stream stream;
    uint8_t* in;      // kGunzipChunk bytes
    bool initialised;
    bool ended;
    // The current member's data check, where it is made here rather than by
    // zlib (see BeginMember in gzip_source.cpp): its header as zlib reads
    // it, whether zlib has handed the check over, the CRC-32 and length of
    // the bytes decoded so far, and the last bytes of input zlib consumed
    // (at the member's end, its trailer).
    gz_header header;
    bool checkedHere;
    uint32_t crc;
    uint32_t length;
    uint8_t consumedTail[8];
    size_t consumedTailSize;
    uint8_t* whole;   // the file decoded at once (see DecodeWholeGzip), else null
    size_t wholeSize;
    size_t wholeAt;   // the next byte handed out
};

// The first bytes of a file: `size` bytes at `bytes`, the whole file when
// `whole`.
struct FileHead {
    const uint8_t* bytes;
    size_t size;
    bool whole;
};

// True when the file starts like a gzip member (magic and deflate method).
bool LooksLikeGzip(const FileHead& head);

// Parses the first member's header (RFC 1952 2.3) in the head (which holds
// at least 128 KiB unless it is the whole file): a status code; the stored
// name (FNAME), reduced to its last component as gunzip does, or an empty
// string when there is none or it is unusable.
int32_t ReadGzipHeader(const FileHead& head, char* storedName, size_t capacity);

// Whether a file of `size` bytes whose last four are `isize` (the last
// member's length modulo 2^32) is worth reading whole for DecodeWholeGzip.
bool MayDecodeWhole(uint64_t size, const uint8_t* isize);
// Decodes `file`, when it is the whole file, at once: true when that
// succeeded and the decoded bytes are kept for the reads; false when the
// file is to be decoded as it is read (nothing is kept).
bool DecodeWholeGzip(GunzipSource* source, const FileHead& file);
// (Re)starts decoding with bytes from `input`, which is at the file's first
// byte (or at the first decoded byte, for a file decoded whole); a status code.
int32_t StartGunzip(GunzipSource* source, CompressedInput input);
// The next decoded bytes, up to `capacity`, at *data: decoded into `buffer`,
// or where a file decoded whole holds them. Fewer only at the end of the last
// member or on an error, which sets `*status` (PLUGIN_ERR_CRC for a member
// whose CRC-32 or length differs). After a member's trailer another member
// follows only if the next bytes are the gzip magic; anything else ends the
// stream, as gunzip ignores such trailing bytes too.
size_t ReadGunzip(GunzipSource* source, uint8_t* buffer, size_t capacity, const uint8_t** data, int32_t* status);
void EndGunzip(GunzipSource* source);

}  // namespace trawl_plugin
