// xz files decoded by liblzma while the reader reads them, rather than by
// the library's own xz filter, so that the decoding can run ahead on a
// thread of its own: one xz block (what xz writes by default) is decoded
// on one thread whatever the decoder, and the reading thread's work on the
// decoded bytes (the archive format, the caller's search of each block) is
// then done while the next bytes are decoded, instead of after them.
//
// What is accepted is what the library's filter accepts (liblzma's stream
// decoder with no memory limit, concatenated streams, the integrity check
// verified: see xz_source.cpp for how the CRCs move to the reading thread),
// and a damaged or cut file fails where it fails: the bytes decoded before
// the failure, then the failure (PLUGIN_ERR_NO_MEMORY, else
// PLUGIN_ERR_CORRUPT, as the library's messages classify liblzma's errors).
#pragma once

#include <cstddef>
#include <cstdint>

#include "compressed_input.h"

namespace trawl_plugin {

// A compressed file at least this large is decoded ahead (when its input
// may be read from another thread). 256 KiB of xz decode to some 5 MiB of
// text, about 20 ms of decoding, beside which a thread's start (tens of
// microseconds) is nothing; a tree of small .xz files starts no thread.
constexpr uint64_t kXzAheadMinimum = 256u << 10;

struct XzDecoder;  // the decoder and its hand-over (xz_source.cpp)

struct XzSource {
    XzDecoder* decoder;  // null until started
};

// True when `bytes` (the file's first `size`) start with the xz stream magic.
bool LooksLikeXz(const uint8_t* bytes, size_t size);
// (Re)starts decoding with bytes from `input`, which is at the file's first
// byte; `ahead`: on a thread of its own, which then calls `input` (where no
// thread can be started, as it is read instead). A status code.
int32_t StartXz(XzSource* source, CompressedInput input, bool ahead);
// The next decoded bytes, up to `capacity` (decoding ahead: up to its chunk
// size), at *data: decoded into `buffer`, or a chunk decoded ahead, valid
// until the next call. 0 at the end of the last stream; a failure sets
// `*status`, after the bytes decoded before it.
size_t ReadXz(XzSource* source, uint8_t* buffer, size_t capacity, const uint8_t** data, int32_t* status);
// Stops decoding: once it returns, `input` is not called again until the
// next StartXz.
void StopXz(XzSource* source);
void EndXz(XzSource* source);

}  // namespace trawl_plugin
