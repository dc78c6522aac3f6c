#include "rar5_header.h"

#include <cstdlib>
#include <cstring>

namespace trawl_plugin {
namespace {

// RAR 5 header blocks: CRC32, vint size of the rest, then the type, the
// flags, the optional extra-area and data sizes, the type's fields, and the
// extra area at the end; the data area follows the block.
constexpr uint8_t kSignature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr uint64_t kTypeMain = 1, kTypeFile = 2, kTypeService = 3;
constexpr uint64_t kFlagExtra = 0x01, kFlagData = 0x02;
constexpr uint64_t kRecordEncryption = 0x01;
constexpr uint64_t kMaxHeader = 2u << 20;  // the format's own limit
constexpr int kMaxBlocks = 64;             // main and service headers before a file

// A variable-length integer (7 bits a byte, low first) at `*at` below `end`.
bool ReadVint(const uint8_t* data, size_t end, size_t* at, uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64 && *at < end; shift += 7) {
        const uint8_t byte = data[(*at)++];
        *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

bool HasEncryptionRecord(const uint8_t* extra, size_t length) {
    size_t at = 0;
    while (at < length) {
        uint64_t size = 0, type = 0;
        if (!ReadVint(extra, length, &at, &size) || size == 0 || size > length - at) return false;
        const size_t next = at + static_cast<size_t>(size);
        if (!ReadVint(extra, next, &at, &type)) return false;
        if (type == kRecordEncryption) return true;
        at = next;
    }
    return false;
}

}  // namespace

bool Rar5FileIsEncrypted(const io::InputFile* file, uint64_t offset) {
    uint8_t start[sizeof kSignature];
    if (offset <= file->size && file->size - offset >= sizeof start && io::ReadAt(file, offset, start, sizeof start) &&
        std::memcmp(start, kSignature, sizeof start) == 0)
        offset += sizeof kSignature;
    for (int block = 0; block < kMaxBlocks; ++block) {
        uint8_t lead[4 + 3];  // CRC32 and a header size of at most 3 bytes (2 MiB)
        if (offset > file->size || file->size - offset < sizeof lead || !io::ReadAt(file, offset, lead, sizeof lead))
            return false;
        size_t at = 4;
        uint64_t size = 0;
        if (!ReadVint(lead, sizeof lead, &at, &size) || size == 0 || size > kMaxHeader) return false;
        const uint64_t headerAt = offset + at;
        if (headerAt > file->size || file->size - headerAt < size) return false;
        uint8_t* header = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (header == nullptr) return false;
        const size_t length = static_cast<size_t>(size);
        size_t p = 0;
        uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
        bool ok = io::ReadAt(file, headerAt, header, length) && ReadVint(header, length, &p, &type) &&
                  ReadVint(header, length, &p, &flags) &&
                  (!(flags & kFlagExtra) || ReadVint(header, length, &p, &extraSize)) &&
                  (!(flags & kFlagData) || ReadVint(header, length, &p, &dataSize)) && extraSize <= length - p;
        const bool encrypted = ok && type == kTypeFile &&
                               HasEncryptionRecord(header + length - extraSize, static_cast<size_t>(extraSize));
        std::free(header);
        if (!ok || type == kTypeFile) return encrypted;
        if (type != kTypeMain && type != kTypeService) return false;
        if (dataSize > file->size) return false;
        offset = headerAt + size + dataSize;
    }
    return false;
}

}  // namespace trawl_plugin
