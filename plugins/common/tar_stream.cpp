#include "tar_stream.h"

#include <cstdlib>
#include <cstring>

#include "member_output.h"
#include "plugin_state.h"

namespace trawl_plugin {
namespace {

// Header field offsets and lengths (POSIX ustar; GNU shares them up to 345).
constexpr unsigned kNameOffset = 0, kNameLength = 100;
constexpr unsigned kSizeOffset = 124, kSizeLength = 12;
constexpr unsigned kChecksumOffset = 148, kChecksumLength = 8;
constexpr unsigned kTypeOffset = 156;
constexpr unsigned kMagicOffset = 257;
constexpr unsigned kPrefixOffset = 345, kPrefixLength = 155;

// Names longer than this (GNU 'L' data or pax "path") leave the entry
// unusable: it is skipped, never truncated into another name.
constexpr size_t kNameCapacity = 4096;
// pax extended headers are parsed from their first 64 KiB; records beyond it
// (large extended attributes) are skipped.
constexpr size_t kPaxCapacity = 1u << 16;
// Sizes above 2^62 would overflow the padding arithmetic; no real file has one.
constexpr uint64_t kMaxEntrySize = uint64_t{1} << 62;
constexpr size_t kCopyChunk = 1u << 16;

// Parses an octal field (leading spaces, digits, then NUL/space to the end)
// or a GNU base-256 one (first byte 0x80); false for anything else.
bool ParseNumber(const uint8_t* field, unsigned length, uint64_t* value) {
    *value = 0;
    if (field[0] == 0x80) {
        for (unsigned i = 1; i < length; ++i) {
            if (*value > (kMaxEntrySize >> 8)) return false;
            *value = (*value << 8) | field[i];
        }
        return true;
    }
    unsigned i = 0;
    while (i < length && field[i] == ' ') ++i;
    bool digits = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (*value > (kMaxEntrySize >> 3)) return false;
        *value = (*value << 3) | static_cast<uint64_t>(field[i] - '0');
        digits = true;
    }
    for (; i < length; ++i)
        if (field[i] != '\0' && field[i] != ' ') return false;
    return digits;
}

uint64_t PaddedSize(uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

// The state carried from metadata entries ('L', 'x') to the entry they describe.
struct PendingMeta {
    char name[kNameCapacity + 1];
    bool hasName;
    bool nameUnusable;
    uint64_t size;
    bool hasSize;
};

bool CopyName(const char* text, size_t length, PendingMeta* meta) {
    while (length > 0 && text[length - 1] == '\0') --length;
    if (length == 0 || length > kNameCapacity || std::memchr(text, '\0', length) != nullptr) {
        meta->nameUnusable = true;
        return false;
    }
    std::memcpy(meta->name, text, length);
    meta->name[length] = '\0';
    meta->hasName = true;
    return true;
}

// Applies the "path" and "size" records of a pax extended header; records are
// "<length> <key>=<value>\n" with <length> counting the whole record.
void ParsePax(const char* data, size_t length, PendingMeta* meta) {
    size_t at = 0;
    while (at < length) {
        size_t recordLength = 0, i = at;
        while (i < length && data[i] >= '0' && data[i] <= '9' && recordLength < length) {
            recordLength = recordLength * 10 + static_cast<size_t>(data[i] - '0');
            ++i;
        }
        if (i >= length || data[i] != ' ' || recordLength <= i - at + 1 ||
            recordLength > length - at || data[at + recordLength - 1] != '\n')
            return;  // malformed: the rest is ignored
        const char* key = data + i + 1;
        const char* end = data + at + recordLength - 1;  // the newline
        const char* equals = static_cast<const char*>(std::memchr(key, '=', end - key));
        if (equals != nullptr) {
            const size_t keyLength = static_cast<size_t>(equals - key);
            const char* value = equals + 1;
            const size_t valueLength = static_cast<size_t>(end - value);
            if (keyLength == 4 && std::memcmp(key, "path", 4) == 0) {
                CopyName(value, valueLength, meta);
            } else if (keyLength == 4 && std::memcmp(key, "size", 4) == 0) {
                uint64_t size = 0;
                bool ok = valueLength > 0 && valueLength <= 19;
                for (size_t k = 0; ok && k < valueLength; ++k) {
                    ok = value[k] >= '0' && value[k] <= '9';
                    size = size * 10 + static_cast<uint64_t>(value[k] - '0');
                }
                if (ok && size <= kMaxEntrySize) {
                    meta->size = size;
                    meta->hasSize = true;
                }
            }
        }
        at += recordLength;
    }
}

// Reads a metadata entry's data (at most `capacity` bytes kept, the rest and
// the padding skipped) into `buffer`; returns the bytes kept or -1 on error.
int64_t ReadMetaData(ByteSource* source, uint64_t size, char* buffer, size_t capacity,
                     int32_t* status) {
    const size_t kept = size < capacity ? static_cast<size_t>(size) : capacity;
    if (!ReadFully(source, reinterpret_cast<uint8_t*>(buffer), kept, status)) return -1;
    if (!SkipBytes(source, PaddedSize(size) - kept, status)) return -1;
    return static_cast<int64_t>(kept);
}

// The entry's own name: ustar prefix "/" name, or the name field alone.
void HeaderName(const uint8_t* block, PendingMeta* meta) {
    char name[kPrefixLength + 1 + kNameLength + 1] = {};
    size_t used = 0;
    const bool posixUstar = std::memcmp(block + kMagicOffset, "ustar\0", 6) == 0;
    if (posixUstar && block[kPrefixOffset] != '\0') {
        const void* end = std::memchr(block + kPrefixOffset, '\0', kPrefixLength);
        used = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (block + kPrefixOffset))
                   : kPrefixLength;
        std::memcpy(name, block + kPrefixOffset, used);
        name[used++] = '/';
    }
    const void* end = std::memchr(block + kNameOffset, '\0', kNameLength);
    const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - block)
                              : kNameLength;
    std::memcpy(name + used, block + kNameOffset, length);
    used += length;
    CopyName(name, used, meta);
}

int32_t CopyData(ByteSource* source, uint64_t size, MemberOutput* output, uint8_t* buffer) {
    int32_t status = PLUGIN_OK;
    while (size > 0) {
        const size_t chunk = size < kCopyChunk ? static_cast<size_t>(size) : kCopyChunk;
        if (!ReadFully(source, buffer, chunk, &status)) return status;
        status = WriteMemberData(output, buffer, chunk);
        if (status != PLUGIN_OK) return status;
        size -= chunk;
    }
    return PLUGIN_OK;
}

int32_t ExtractRegular(ByteSource* source, const char* name, uint64_t size, uint8_t* buffer) {
    MemberOutput output;
    int32_t status = OpenMemberOutput(name, &output);
    if (status != PLUGIN_OK) return status;
    status = CopyData(source, size, &output, buffer);
    if (status == PLUGIN_OK) SkipBytes(source, PaddedSize(size) - size, &status);
    if (status != PLUGIN_OK) {
        DiscardMemberOutput(&output);
        return status;
    }
    return CloseMemberOutput(&output);
}

struct TarWalk {
    ByteSource* source;
    const MaskList* masks;
    char* pax;      // kPaxCapacity bytes for metadata entries
    uint8_t* data;  // kCopyChunk bytes for member data
    PendingMeta meta;
    bool selectedAny;
};

// Handles one header block and the data that follows it.
int32_t HandleEntry(TarWalk* walk, const uint8_t* block) {
    int32_t status = PLUGIN_OK;
    uint64_t size = 0;
    if (!IsTarHeader(block) || !ParseNumber(block + kSizeOffset, kSizeLength, &size) ||
        size > kMaxEntrySize)
        return PLUGIN_ERR_CORRUPT;
    const int64_t remaining = walk->source->remaining(walk->source->context);
    const char type = static_cast<char>(block[kTypeOffset]);
    PendingMeta& meta = walk->meta;
    if (type == 'L' || type == 'x') {
        if (remaining >= 0 && PaddedSize(size) > static_cast<uint64_t>(remaining))
            return PLUGIN_ERR_CORRUPT;
        const size_t capacity = type == 'L' ? kNameCapacity + 1 : kPaxCapacity;
        const int64_t kept = ReadMetaData(walk->source, size, walk->pax, capacity, &status);
        if (kept < 0) return status;
        if (type == 'L' && static_cast<uint64_t>(kept) == size)
            CopyName(walk->pax, static_cast<size_t>(kept), &meta);
        else if (type == 'L')
            meta.nameUnusable = true;
        else
            ParsePax(walk->pax, static_cast<size_t>(kept), &meta);
        return PLUGIN_OK;
    }
    if (type == 'K' || type == 'g') {
        // A GNU long link name, pax global records: nothing the extraction
        // uses, and they must not end the metadata of the entry that follows.
        return SkipBytes(walk->source, PaddedSize(size), &status) ? PLUGIN_OK : status;
    }
    if (meta.hasSize) size = meta.size;
    if (remaining >= 0 && PaddedSize(size) > static_cast<uint64_t>(remaining))
        return PLUGIN_ERR_CORRUPT;
    if (!meta.hasName && !meta.nameUnusable) HeaderName(block, &meta);
    const bool usable = meta.hasName && !meta.nameUnusable;
    const bool regular = type == '0' || type == '\0' || type == '7';
    const bool directory = type == '5';
    if (!MemberConsidered()) return PLUGIN_ERR_ABORTED;
    const bool selected = usable && (regular || directory) && MaskSelects(walk->masks, meta.name);
    char name[kNameCapacity + 1];
    std::memcpy(name, meta.name, sizeof name);
    meta = PendingMeta{};  // metadata applies to one entry only
    if (!selected) return SkipBytes(walk->source, PaddedSize(size), &status) ? PLUGIN_OK : status;
    walk->selectedAny = true;
    if (regular) return ExtractRegular(walk->source, name, size, walk->data);
    status = CreateMemberDirectory(name);
    if (status != PLUGIN_OK) return status;
    return SkipBytes(walk->source, PaddedSize(size), &status) ? PLUGIN_OK : status;
}

}  // namespace

bool IsTarHeader(const uint8_t* block) {
    uint64_t stored = 0;
    if (!ParseNumber(block + kChecksumOffset, kChecksumLength, &stored)) return false;
    // The checksum is the sum of all bytes with its own field read as spaces;
    // some old writers summed signed bytes, which is accepted too.
    uint64_t unsignedSum = 8 * ' ';
    int64_t signedSum = 8 * ' ';
    for (unsigned i = 0; i < kTarBlock; ++i) {
        if (i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength) continue;
        unsignedSum += block[i];
        signedSum += static_cast<int8_t>(block[i]);
    }
    return stored == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}

bool IsZeroBlock(const uint8_t* block) {
    for (unsigned i = 0; i < kTarBlock; ++i)
        if (block[i] != 0) return false;
    return true;
}

int32_t ExtractTar(ByteSource* source, const MaskList* masks) {
    // On the heap, like every large buffer here: a host may call from a
    // thread with a small stack.
    TarWalk* walk = static_cast<TarWalk*>(std::calloc(1, sizeof(TarWalk)));
    if (walk == nullptr) return PLUGIN_ERR_NO_MEMORY;
    walk->source = source;
    walk->masks = masks;
    walk->pax = static_cast<char*>(std::malloc(kPaxCapacity));
    walk->data = static_cast<uint8_t*>(std::malloc(kCopyChunk));
    uint8_t block[kTarBlock];
    int32_t status = walk->pax != nullptr && walk->data != nullptr ? PLUGIN_OK : PLUGIN_ERR_NO_MEMORY;
    for (bool first = true; status == PLUGIN_OK; first = false) {
        int32_t error = PLUGIN_OK;
        size_t have = 0;
        while (have < kTarBlock && error == PLUGIN_OK) {
            const size_t more = source->read(source->context, block + have, kTarBlock - have, &error);
            if (more == 0) break;
            have += more;
        }
        if (error != PLUGIN_OK) {
            status = error;
            break;
        }
        // A stream ending exactly between entries is accepted as an end
        // without the two zero blocks; one ending inside a block is
        // truncated, or, before the first full block, no tar at all.
        if (have == 0) {
            if (first) status = PLUGIN_ERR_NOT_ARCHIVE;
            break;
        }
        if (have < kTarBlock) {
            status = first ? PLUGIN_ERR_NOT_ARCHIVE : PLUGIN_ERR_CORRUPT;
            break;
        }
        if (IsZeroBlock(block)) break;
        if (first && !IsTarHeader(block)) {
            status = PLUGIN_ERR_NOT_ARCHIVE;
            break;
        }
        status = HandleEntry(walk, block);
    }
    const bool selectedAny = walk->selectedAny;
    std::free(walk->pax);
    std::free(walk->data);
    std::free(walk);
    if (status == PLUGIN_OK && !selectedAny && masks != nullptr && masks->count > 0)
        status = PLUGIN_ERR_NO_MEMBER;
    return status;
}

}  // namespace trawl_plugin
