// xz files decoded by liblzma while the reader reads them, rather than by
// the library's own xz filter, so that the decoding can run ahead on a
// thread of its own: one xz block (what xz writes by default) is decoded
// on one thread whatever the decoder, and the reading thread's work on the
// decoded bytes (the archive format, the caller's search of each block) is
// then done while the next bytes are decoded, instead of after them.
//
// The decoder is set up as the library's own (no memory limit, concatenated
// streams, the integrity check verified), so what is delivered and where a
// damaged or cut file fails are the same: the bytes decoded before the
// failure, then the failure (PLUGIN_ERR_NO_MEMORY, else PLUGIN_ERR_CORRUPT,
// as the library's messages classify liblzma's errors).
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl_plugin {

// Where the compressed bytes come from: the next bytes into `buffer`, their
// count (0 at the end); a failure sets `*status`. Decoding ahead calls it on
// the decoder's thread.
struct XzInput {
    size_t (*pull)(void* context, uint8_t* buffer, size_t capacity, int32_t* status);
    void* context;
};

// A compressed file at least this large is decoded ahead (when its input
// may be read from another thread): below it the thread's start and
// hand-overs cost more than the overlap gains (256 KiB of xz decode to some
// 5 MiB of text, about 20 ms of decoding).
constexpr uint64_t kXzAheadMinimum = 256u << 10;

struct XzDecoder;  // the decoder and its hand-over (xz_source.cpp)

struct XzSource {
    XzDecoder* decoder;  // null until started
};

// True when `bytes` (the file's first `size`) start with the xz stream magic.
bool LooksLikeXz(const uint8_t* bytes, size_t size);
// (Re)starts decoding with bytes from `input`, which is at the file's first
// byte; `ahead`: on a thread of its own (where none can be started, as it is
// read instead). A status code.
int32_t StartXz(XzSource* source, XzInput input, bool ahead);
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
