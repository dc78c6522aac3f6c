// The ZIP plug-in's format hooks: the archive stays open between InitArcFile
// and DoneArcFile; extraction walks the central directory once and extracts
// every selected member from its local data.
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "format_hooks.h"
#include "member_output.h"
#include "member_path.h"
#include "plugin_state.h"
#include "zip_crypto.h"
#include "zip_directory.h"

namespace trawl_plugin {
namespace {

using zip::ZipArchive;
using zip::ZipEntry;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalSize = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kMethodStored = 0, kMethodDeflated = 8;
constexpr size_t kChunk = 1u << 16;
// Prompts for one member after the remembered password failed; the engine
// shows a dialog for each, so the user gets three tries.
constexpr int kPasswordPrompts = 3;
// Deflate cannot expand data by more than 1032:1 (a 258-byte match per
// 2 bits at best); a declared size beyond that is a lie told to provoke a
// huge allocation or a disk-filling write, refused before any byte is written.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The local records [start, end) extracted so far in one extraction, sorted
// and disjoint. Real archives never share data between entries; a central
// directory whose entries overlap ("overlapping-file" bombs, or one record
// listed under many names) would make the work grow with the square of the
// file size, so an entry overlapping one already extracted is refused.
struct ExtractedRanges {
    uint64_t (*ranges)[2];
    size_t count;
    size_t capacity;
};

// Adds [start, end); false when it overlaps a range already present or no
// memory is left (`*status` says which).
bool ClaimRange(ExtractedRanges* taken, uint64_t start, uint64_t end, int32_t* status) {
    size_t low = 0, high = taken->count;  // first range with a start >= `start`
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (taken->ranges[middle][0] < start) low = middle + 1; else high = middle;
    }
    if ((low < taken->count && taken->ranges[low][0] < end) ||
        (low > 0 && taken->ranges[low - 1][1] > start)) {
        *status = PLUGIN_ERR_CORRUPT;
        return false;
    }
    if (taken->count == taken->capacity) {
        const size_t capacity = taken->capacity == 0 ? 16 : taken->capacity * 2;
        void* grown = std::realloc(taken->ranges, capacity * sizeof taken->ranges[0]);
        if (grown == nullptr) {
            *status = PLUGIN_ERR_NO_MEMORY;
            return false;
        }
        taken->ranges = static_cast<uint64_t(*)[2]>(grown);
        taken->capacity = capacity;
    }
    std::memmove(taken->ranges + low + 1, taken->ranges + low, (taken->count - low) * sizeof taken->ranges[0]);
    taken->ranges[low][0] = start;
    taken->ranges[low][1] = end;
    ++taken->count;
    return true;
}

struct ZipState {
    ZipArchive archive;
    char key[ARC_KEY_MAX_CHARS + 1];  // the last password that worked
    bool hasKey;
};

ZipState& Zip() {
    static ZipState state{};
    return state;
}

// Where a member's data starts, from its local header; a status code.
int32_t LocateData(const ZipEntry& entry, uint64_t* dataStart) {
    const ZipArchive& archive = Zip().archive;
    uint8_t local[kLocalSize];
    if (entry.localOffset > archive.directoryStart ||
        archive.directoryStart - entry.localOffset < kLocalSize ||
        !io::ReadAt(&archive.file, entry.localOffset, local, sizeof local) ||
        zip::ReadU32(local) != kLocalSignature)
        return PLUGIN_ERR_CORRUPT;
    const uint64_t start = entry.localOffset + kLocalSize + zip::ReadU16(local + 26) +
                           zip::ReadU16(local + 28);
    if (start > archive.directoryStart || archive.directoryStart - start < entry.compressedSize)
        return PLUGIN_ERR_CORRUPT;
    *dataStart = start;
    return PLUGIN_OK;
}

// The member's data after its encryption header: `length` bytes at `offset`,
// decrypted with `keys` when given, decoded by `entry.method`.
struct DataReader {
    uint64_t offset;
    uint64_t left;
    zip::CryptKeys* keys;
};

size_t ReadChunk(DataReader* reader, uint8_t* buffer, int32_t* status) {
    const size_t chunk = reader->left < kChunk ? static_cast<size_t>(reader->left) : kChunk;
    if (chunk > 0 && !io::ReadAt(&Zip().archive.file, reader->offset, buffer, chunk)) {
        *status = PLUGIN_ERR_CORRUPT;
        return 0;
    }
    if (reader->keys != nullptr) zip::Decrypt(reader->keys, buffer, chunk);
    reader->offset += chunk;
    reader->left -= chunk;
    return chunk;
}

int32_t CopyStored(const ZipEntry& entry, DataReader* reader, MemberOutput* output, uint32_t* crc) {
    if (reader->left != entry.uncompressedSize) return PLUGIN_ERR_CORRUPT;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kChunk));
    if (buffer == nullptr) return PLUGIN_ERR_NO_MEMORY;
    int32_t status = PLUGIN_OK;
    while (status == PLUGIN_OK && reader->left > 0) {
        const size_t got = ReadChunk(reader, buffer, &status);
        if (status != PLUGIN_OK) break;
        *crc = static_cast<uint32_t>(crc32(*crc, buffer, static_cast<uInt>(got)));
        status = WriteMemberData(output, buffer, got);
    }
    std::free(buffer);
    return status;
}

int32_t Inflate(const ZipEntry& entry, DataReader* reader, MemberOutput* output, uint32_t* crc) {
    if (entry.uncompressedSize / kMaxDeflateRatio > reader->left + 1) return PLUGIN_ERR_CORRUPT;
    uint8_t* buffers = static_cast<uint8_t*>(std::malloc(2 * kChunk));
    if (buffers == nullptr) return PLUGIN_ERR_NO_MEMORY;
    uint8_t* in = buffers;
    uint8_t* out = buffers + kChunk;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        std::free(buffers);
        return PLUGIN_ERR_NO_MEMORY;
    }
    int32_t status = PLUGIN_OK;
    uint64_t produced = 0;
    for (bool finished = false; status == PLUGIN_OK && !finished;) {
        if (stream.avail_in == 0) {
            if (reader->left == 0) {
                status = PLUGIN_ERR_CORRUPT;  // the stream never reached its end block
                break;
            }
            stream.avail_in = static_cast<uInt>(ReadChunk(reader, in, &status));
            stream.next_in = in;
            if (status != PLUGIN_OK) break;
        }
        stream.next_out = out;
        stream.avail_out = kChunk;
        const int result = inflate(&stream, Z_NO_FLUSH);
        const size_t got = kChunk - stream.avail_out;
        if (result == Z_STREAM_END) {
            finished = true;
        } else if (result == Z_MEM_ERROR) {
            status = PLUGIN_ERR_NO_MEMORY;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_in == 0)) {
            status = PLUGIN_ERR_CORRUPT;
        }
        if (status != PLUGIN_OK) break;
        produced += got;
        if (produced > entry.uncompressedSize) {
            status = PLUGIN_ERR_CORRUPT;  // more data than declared
            break;
        }
        *crc = static_cast<uint32_t>(crc32(*crc, out, static_cast<uInt>(got)));
        status = WriteMemberData(output, out, got);
    }
    inflateEnd(&stream);
    std::free(buffers);
    if (status == PLUGIN_OK && produced != entry.uncompressedSize) status = PLUGIN_ERR_CORRUPT;
    return status;
}

// Decodes the member into its file; on any failure the file is removed.
int32_t WriteMember(const ZipEntry& entry, DataReader reader) {
    MemberOutput output;
    int32_t status = OpenMemberOutput(entry.name, &output);
    if (status != PLUGIN_OK) return status;
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    status = entry.method == kMethodStored ? CopyStored(entry, &reader, &output, &crc)
                                           : Inflate(entry, &reader, &output, &crc);
    if (status == PLUGIN_OK && crc != entry.crc) status = PLUGIN_ERR_CRC;
    if (status != PLUGIN_OK) {
        DiscardMemberOutput(&output);
        return status;
    }
    return CloseMemberOutput(&output);
}

bool IsDataFailure(int32_t status) { return status == PLUGIN_ERR_CORRUPT || status == PLUGIN_ERR_CRC; }

// One password: PLUGIN_ERR_WRONG_PASSWORD when it fails the check byte or,
// passing it (1 in 256 wrong ones do), gives bad data, whose partial file is
// already removed. A password that works is remembered for the next member.
// The derived keys are cleared before returning.
int32_t DecryptWithPassword(const ZipEntry& entry, uint64_t dataStart, const uint8_t* header, uint8_t check,
                            const char* key) {
    zip::CryptKeys keys;
    int32_t status = PLUGIN_ERR_WRONG_PASSWORD;
    if (zip::VerifyPassword(key, header, check, &keys)) {
        const DataReader reader{dataStart + zip::kCryptHeaderSize,
                                entry.compressedSize - zip::kCryptHeaderSize, &keys};
        status = WriteMember(entry, reader);
        if (status == PLUGIN_OK) {
            std::memcpy(Zip().key, key, sizeof Zip().key);
            Zip().hasKey = true;
        }
        if (IsDataFailure(status)) status = PLUGIN_ERR_WRONG_PASSWORD;
    }
    ClearSecret(&keys, sizeof keys);
    return status;
}

// Tries the remembered password, then asks up to kPasswordPrompts times.
// Every local copy of a password is cleared once tried.
int32_t WriteEncryptedMember(const ZipEntry& entry, uint64_t dataStart) {
    if (entry.compressedSize < zip::kCryptHeaderSize) return PLUGIN_ERR_CORRUPT;
    uint8_t header[zip::kCryptHeaderSize];
    if (!io::ReadAt(&Zip().archive.file, dataStart, header, sizeof header)) return PLUGIN_ERR_CORRUPT;
    // With a data descriptor the CRC is not known when the header is
    // written, so the check byte is the high byte of the modification time.
    const uint8_t check = (entry.flags & kFlagDataDescriptor) != 0
                              ? static_cast<uint8_t>(entry.modTime >> 8)
                              : static_cast<uint8_t>(entry.crc >> 24);
    ZipState& state = Zip();
    bool anyGiven = false;
    for (int attempt = state.hasKey ? -1 : 0; attempt < kPasswordPrompts; ++attempt) {
        char key[ARC_KEY_MAX_CHARS + 1];
        if (attempt < 0) {
            std::memcpy(key, state.key, sizeof key);
        } else if (!AskPassword(entry.name, key, sizeof key)) {
            return anyGiven ? PLUGIN_ERR_WRONG_PASSWORD : PLUGIN_ERR_NO_PASSWORD;
        } else {
            anyGiven = true;
        }
        const int32_t status = DecryptWithPassword(entry, dataStart, header, check, key);
        ClearSecret(key, sizeof key);
        if (status != PLUGIN_ERR_WRONG_PASSWORD) return status;
    }
    return PLUGIN_ERR_WRONG_PASSWORD;
}

int32_t ExtractEntry(const ZipEntry& entry, ExtractedRanges* taken) {
    if (!IsSafeMemberName(entry.name)) return PLUGIN_ERR_UNSAFE_NAME;
    if (entry.isDirectory) return CreateMemberDirectory(entry.name);
    if (entry.aes || (entry.flags & kFlagStrongEncryption) != 0) return PLUGIN_ERR_UNSUPPORTED_CRYPT;
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return PLUGIN_ERR_UNSUPPORTED_METHOD;
    uint64_t dataStart = 0;
    int32_t status = LocateData(entry, &dataStart);
    if (status != PLUGIN_OK) return status;
    if (!ClaimRange(taken, entry.localOffset, dataStart + entry.compressedSize, &status)) return status;
    if ((entry.flags & kFlagEncrypted) != 0) return WriteEncryptedMember(entry, dataStart);
    return WriteMember(entry, DataReader{dataStart, entry.compressedSize, nullptr});
}

}  // namespace

int32_t FormatOpen(const char* archivePath) {
    ZipState& state = Zip();
    state.hasKey = false;
    std::memset(state.key, 0, sizeof state.key);
    return zip::OpenZip(archivePath, &state.archive);
}

int32_t FormatExtract(const MaskList* masks) {
    zip::DirectoryCursor* cursor =
        static_cast<zip::DirectoryCursor*>(std::malloc(sizeof(zip::DirectoryCursor)));
    ZipEntry* entry = static_cast<ZipEntry*>(std::malloc(sizeof(ZipEntry)));
    int32_t status = cursor != nullptr && entry != nullptr ? PLUGIN_OK : PLUGIN_ERR_NO_MEMORY;
    bool selectedAny = false;
    ExtractedRanges taken{nullptr, 0, 0};
    if (status == PLUGIN_OK) zip::StartDirectory(&Zip().archive, cursor);
    while (status == PLUGIN_OK) {
        const int next = zip::NextEntry(cursor, entry, &status);
        if (next <= 0) break;
        if (!MemberConsidered()) {
            status = PLUGIN_ERR_ABORTED;
            break;
        }
        if (!entry->nameUsable || !MaskSelects(masks, entry->name)) continue;
        selectedAny = true;
        status = ExtractEntry(*entry, &taken);
    }
    std::free(taken.ranges);
    std::free(cursor);
    std::free(entry);
    if (status == PLUGIN_OK && !selectedAny && masks != nullptr && masks->count > 0)
        status = PLUGIN_ERR_NO_MEMBER;
    return status;
}

void FormatClose() {
    ZipState& state = Zip();
    io::CloseInput(&state.archive.file);
    std::memset(state.key, 0, sizeof state.key);
    state.hasKey = false;
}

}  // namespace trawl_plugin
