// xz files decoded ahead of the reads: see xz_source.h.
//
// The stream is taken apart here (stream header, blocks, index, footer,
// padding, further streams) with liblzma's parsing calls, the blocks are
// decoded by liblzma's block decoder, and a block's CRC-32 or CRC-64 is
// verified by the reading thread as it takes the decoded chunks: the check
// is a few per cent of the decoding, which is the whole of the decoding
// thread's work that no other thread can take. What the decoder accepts and
// refuses is liblzma's stream decoder's: every field it checks is checked
// here by the same calls, and a SHA-256 check (or one liblzma does not
// know) is left to the block decoder, as the stream decoder leaves it.
#include "xz_source.h"

#include <lzma.h>

#include <cstring>
#include <new>

#include "chunk_ring.h"
#include "plugin_status.h"
#include "worker_thread.h"

namespace trawl_plugin {

namespace {

constexpr uint8_t kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr size_t kCompressedChunk = 64u << 10;  // compressed bytes asked of the input at a time

enum class Stage { kStreamHeader, kBlockHeader, kBlock, kIndex, kStreamFooter, kPadding };

// What the reader needs to know of a decoded chunk besides its bytes.
struct ChunkInfo {
    size_t size;
    bool last;                       // the decoding ends after it
    int32_t failure;                 // with `last`: how it ended
    lzma_check check;                // the check the reader verifies over its block's bytes (NONE: none)
    bool endsBlock;                  // the chunk is its block's last: `stored` is the block's check
    uint8_t stored[8];               // the block's stored CRC-32 or CRC-64 (little-endian)
};

}  // namespace

struct XzDecoder {
    CompressedInput input;
    // The decoding side: touched only by the decoding (the thread, or the reader without one).
    lzma_stream stream = LZMA_STREAM_INIT;
    bool initialised = false;
    uint8_t compressed[kCompressedChunk];
    bool inputEnded = false;
    bool finished = false;          // the decoding reached the end or a failure
    int32_t failure = PLUGIN_OK;    // with `finished`
    Stage stage = Stage::kStreamHeader;
    uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];  // a header being gathered
    size_t headerSize = 0;
    lzma_stream_flags streamFlags{};
    lzma_index_hash* indexHash = nullptr;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    lzma_check verified = LZMA_CHECK_NONE;  // the check of the current block that the reader verifies
    size_t padding = 0;                     // stream padding bytes since the last stream
    // The reader's side: the check over the current block's bytes so far,
    // and how the decoding ended once the reader has had the last chunk.
    uint64_t running = 0;
    bool lastHandedOut = false;
    int32_t endStatus = PLUGIN_OK;
    // Decoding ahead: the decoded chunks in flight (chunk_ring.h), what the
    // reader needs to know of each.
    bool ahead = false;
    WorkerThread thread{};
    ChunkRing ring;
    ChunkInfo infos[kRingChunks] = {};
};

namespace {

int32_t StatusOf(lzma_ret result) {
    return result == LZMA_MEM_ERROR || result == LZMA_MEMLIMIT_ERROR ? PLUGIN_ERR_NO_MEMORY : PLUGIN_ERR_CORRUPT;
}

void Finish(XzDecoder* decoder, int32_t status) {
    decoder->finished = true;
    decoder->failure = status;
}

// Compressed bytes at stream.next_in: false when the input has none left
// (or failed, which finishes the decoding).
bool Refill(XzDecoder* decoder) {
    lzma_stream& stream = decoder->stream;
    if (stream.avail_in > 0) return true;
    if (decoder->inputEnded) return false;
    int32_t status = PLUGIN_OK;
    const size_t got =
        decoder->input.pull(decoder->input.context, decoder->compressed, sizeof decoder->compressed, &status);
    if (status != PLUGIN_OK) {
        Finish(decoder, status);
        return false;
    }
    stream.next_in = decoder->compressed;
    stream.avail_in = got;
    decoder->inputEnded = got == 0;
    return got > 0;
}

// Gathers the header's first `size` bytes: false while the input ends
// before them (the file is cut: that finishes the decoding).
bool Gather(XzDecoder* decoder, size_t size) {
    lzma_stream& stream = decoder->stream;
    while (decoder->headerSize < size) {
        if (!Refill(decoder)) {
            if (!decoder->finished) Finish(decoder, PLUGIN_ERR_CORRUPT);
            return false;
        }
        const size_t wanted = size - decoder->headerSize;
        const size_t taken = wanted < stream.avail_in ? wanted : stream.avail_in;
        std::memcpy(decoder->header + decoder->headerSize, stream.next_in, taken);
        stream.next_in += taken;
        stream.avail_in -= taken;
        decoder->headerSize += taken;
    }
    return true;
}

void StartStage(XzDecoder* decoder, Stage stage) {
    decoder->stage = stage;
    decoder->headerSize = 0;
}

void ReadStreamHeader(XzDecoder* decoder) {
    if (!Gather(decoder, LZMA_STREAM_HEADER_SIZE)) return;
    lzma_ret result = lzma_stream_header_decode(&decoder->streamFlags, decoder->header);
    if (result == LZMA_OK) {
        decoder->indexHash = lzma_index_hash_init(decoder->indexHash, nullptr);
        if (decoder->indexHash == nullptr) result = LZMA_MEM_ERROR;
    }
    if (result != LZMA_OK) return Finish(decoder, StatusOf(result));
    StartStage(decoder, Stage::kBlockHeader);
}

// A block header, or the index indicator that ends the blocks.
void ReadBlockHeader(XzDecoder* decoder) {
    if (!Gather(decoder, 1)) return;
    if (decoder->header[0] == 0x00) {
        // The index indicator is the index's first byte.
        size_t at = 0;
        const lzma_ret result = lzma_index_hash_decode(decoder->indexHash, decoder->header, &at, 1);
        if (result != LZMA_OK) return Finish(decoder, StatusOf(result));
        return StartStage(decoder, Stage::kIndex);
    }
    lzma_block& block = decoder->block;
    block = lzma_block{};
    block.version = 1;
    block.header_size = lzma_block_header_size_decode(decoder->header[0]);
    block.check = decoder->streamFlags.check;
    block.filters = decoder->filters;
    if (!Gather(decoder, block.header_size)) return;
    lzma_ret result = lzma_block_header_decode(&block, nullptr, decoder->header);
    if (result != LZMA_OK) return Finish(decoder, StatusOf(result));
    // The reader verifies the CRCs; liblzma the rest.
    decoder->verified = block.check == LZMA_CHECK_CRC32 || block.check == LZMA_CHECK_CRC64 ? block.check
                                                                                              : LZMA_CHECK_NONE;
    block.ignore_check = decoder->verified != LZMA_CHECK_NONE;
    result = lzma_block_decoder(&decoder->stream, &block);
    lzma_filters_free(decoder->filters, nullptr);  // (the decoder keeps copies)
    // A check liblzma does not know is not verified, as its stream decoder does.
    if (result == LZMA_UNSUPPORTED_CHECK) result = LZMA_OK;
    if (result != LZMA_OK) return Finish(decoder, StatusOf(result));
    StartStage(decoder, Stage::kBlock);
}

// Decodes the block's data into the output: true at the block's end.
bool DecodeBlock(XzDecoder* decoder) {
    lzma_stream& stream = decoder->stream;
    Refill(decoder);
    if (decoder->finished) return false;
    const size_t before = stream.avail_out;
    const size_t inBefore = stream.avail_in;
    const lzma_ret result = lzma_code(&stream, LZMA_RUN);
    if (result == LZMA_STREAM_END) {
        const lzma_block& block = decoder->block;
        const lzma_ret appended =
            lzma_index_hash_append(decoder->indexHash, lzma_block_unpadded_size(&block), block.uncompressed_size);
        if (appended != LZMA_OK) Finish(decoder, StatusOf(appended));
        StartStage(decoder, Stage::kBlockHeader);
        return true;
    }
    if (result != LZMA_OK) {
        Finish(decoder, StatusOf(result));
    } else if (decoder->inputEnded && stream.avail_in == 0 && stream.avail_out == before && inBefore == 0) {
        Finish(decoder, PLUGIN_ERR_CORRUPT);  // cut inside the block
    }
    return false;
}

void ReadIndex(XzDecoder* decoder) {
    lzma_stream& stream = decoder->stream;
    if (!Refill(decoder)) {
        if (!decoder->finished) Finish(decoder, PLUGIN_ERR_CORRUPT);
        return;
    }
    size_t at = 0;
    const lzma_ret result = lzma_index_hash_decode(decoder->indexHash, stream.next_in, &at, stream.avail_in);
    stream.next_in += at;
    stream.avail_in -= at;
    if (result == LZMA_STREAM_END) StartStage(decoder, Stage::kStreamFooter);
    else if (result != LZMA_OK) Finish(decoder, StatusOf(result));
}

void ReadStreamFooter(XzDecoder* decoder) {
    if (!Gather(decoder, LZMA_STREAM_HEADER_SIZE)) return;
    lzma_stream_flags footer;
    lzma_ret result = lzma_stream_footer_decode(&footer, decoder->header);
    if (result == LZMA_OK && lzma_index_hash_size(decoder->indexHash) != footer.backward_size)
        result = LZMA_DATA_ERROR;
    if (result == LZMA_OK) result = lzma_stream_flags_compare(&decoder->streamFlags, &footer);
    if (result != LZMA_OK) return Finish(decoder, StatusOf(result));
    decoder->padding = 0;
    StartStage(decoder, Stage::kPadding);
}

// Zero bytes in fours after a stream, then the end or another stream.
void ReadPadding(XzDecoder* decoder) {
    lzma_stream& stream = decoder->stream;
    if (!Refill(decoder)) {
        if (!decoder->finished) Finish(decoder, decoder->padding % 4 == 0 ? PLUGIN_OK : PLUGIN_ERR_CORRUPT);
        return;
    }
    while (stream.avail_in > 0 && *stream.next_in == 0x00) {
        ++stream.next_in;
        --stream.avail_in;
        ++decoder->padding;
    }
    if (stream.avail_in == 0) return;
    if (decoder->padding % 4 != 0) return Finish(decoder, PLUGIN_ERR_CORRUPT);
    StartStage(decoder, Stage::kStreamHeader);
}

// Decodes up to `capacity` bytes into `out`, ending the chunk early at the
// end of a block (so that the block's check applies to what the reader has
// then had) or of the decoding.
ChunkInfo Decode(XzDecoder* decoder, uint8_t* out, size_t capacity) {
    lzma_stream& stream = decoder->stream;
    stream.next_out = out;
    stream.avail_out = capacity;
    ChunkInfo info{};
    while (stream.avail_out > 0 && !decoder->finished) {
        switch (decoder->stage) {
            case Stage::kStreamHeader: ReadStreamHeader(decoder); break;
            case Stage::kBlockHeader: ReadBlockHeader(decoder); break;
            case Stage::kIndex: ReadIndex(decoder); break;
            case Stage::kStreamFooter: ReadStreamFooter(decoder); break;
            case Stage::kPadding: ReadPadding(decoder); break;
            case Stage::kBlock:
                info.check = decoder->verified;
                if (DecodeBlock(decoder)) {
                    info.endsBlock = true;
                    std::memcpy(info.stored, decoder->block.raw_check, sizeof info.stored);
                    stream.avail_out = 0;  // (ends the chunk)
                }
                break;
        }
    }
    info.size = static_cast<size_t>(stream.next_out - out);
    info.last = decoder->finished;
    info.failure = decoder->failure;
    return info;
}

// The reader's verification of a chunk it takes: false when it ends a
// block whose check differs.
bool Verify(XzDecoder* decoder, const uint8_t* data, const ChunkInfo& info) {
    if (info.check == LZMA_CHECK_CRC32)
        decoder->running = lzma_crc32(data, info.size, static_cast<uint32_t>(decoder->running));
    else if (info.check == LZMA_CHECK_CRC64)
        decoder->running = lzma_crc64(data, info.size, decoder->running);
    if (!info.endsBlock) return true;
    const uint64_t computed = decoder->running;
    decoder->running = 0;
    if (info.check == LZMA_CHECK_NONE) return true;
    uint64_t stored = 0;
    for (uint32_t i = lzma_check_size(info.check); i-- > 0;) stored = stored << 8 | info.stored[i];
    return stored == computed;
}

// The decoding thread: fills free chunks until the decoding finishes or the
// reader stops it. The last chunk published carries the end.
void DecodeAhead(void* context) {
    auto* decoder = static_cast<XzDecoder*>(context);
    ChunkRing& ring = decoder->ring;
    std::unique_lock<std::mutex> hold(ring.lock);
    size_t slot = 0;
    while (WaitForFreeChunk(&ring, hold, &slot)) {
        hold.unlock();
        const ChunkInfo info = Decode(decoder, ring.chunks[slot], kRingChunk);
        hold.lock();
        decoder->infos[slot] = info;
        PublishChunk(&ring, info.last);
        if (info.last) return;
    }
}

bool StartAhead(XzDecoder* decoder) {
    if (!AllocateRing(&decoder->ring)) return false;
    ResetRing(&decoder->ring);
    return StartWorkerThread(&decoder->thread, DecodeAhead, decoder);
}

}  // namespace

bool LooksLikeXz(const uint8_t* bytes, size_t size) {
    return size >= sizeof kXzMagic && std::memcmp(bytes, kXzMagic, sizeof kXzMagic) == 0;
}

int32_t StartXz(XzSource* source, CompressedInput input, bool ahead) {
    StopXz(source);
    if (source->decoder == nullptr) source->decoder = new (std::nothrow) XzDecoder;
    XzDecoder* decoder = source->decoder;
    if (decoder == nullptr) return PLUGIN_ERR_NO_MEMORY;
    decoder->input = input;
    decoder->inputEnded = false;
    decoder->finished = false;
    decoder->failure = PLUGIN_OK;
    decoder->stream.next_in = nullptr;
    decoder->stream.avail_in = 0;
    decoder->initialised = true;
    decoder->running = 0;
    decoder->lastHandedOut = false;
    decoder->endStatus = PLUGIN_OK;
    for (lzma_filter& filter : decoder->filters) filter = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
    StartStage(decoder, Stage::kStreamHeader);
    decoder->ahead = ahead && StartAhead(decoder);
    return PLUGIN_OK;
}

size_t ReadXz(XzSource* source, uint8_t* buffer, size_t capacity, const uint8_t** data, int32_t* status) {
    XzDecoder* decoder = source->decoder;
    if (decoder->lastHandedOut) {
        *status = decoder->endStatus;
        return 0;
    }
    ChunkInfo info{};
    if (decoder->ahead) {
        // The next chunk decoded ahead, once the one held before is released.
        const size_t slot = TakeChunk(&decoder->ring);
        info = decoder->infos[slot];
        *data = decoder->ring.chunks[slot];
    } else {
        info = Decode(decoder, buffer, capacity);
        *data = buffer;
    }
    if (!Verify(decoder, *data, info)) {
        // The bytes, then the failure, as liblzma reports a check that differs.
        info.last = true;
        info.failure = PLUGIN_ERR_CORRUPT;
    }
    decoder->lastHandedOut = info.last;
    decoder->endStatus = info.failure;
    if (info.last) *status = info.failure;
    return info.size;
}

void StopXz(XzSource* source) {
    XzDecoder* decoder = source->decoder;
    if (decoder == nullptr || !decoder->ahead) return;
    StopFilling(&decoder->ring);
    JoinWorkerThread(&decoder->thread);
    decoder->ahead = false;
    decoder->finished = true;  // nothing more is decoded until started again
}

void EndXz(XzSource* source) {
    StopXz(source);
    XzDecoder* decoder = source->decoder;
    if (decoder == nullptr) return;
    if (decoder->initialised) lzma_end(&decoder->stream);
    lzma_index_hash_end(decoder->indexHash, nullptr);
    FreeRing(&decoder->ring);
    delete decoder;
    source->decoder = nullptr;
}

}  // namespace trawl_plugin
