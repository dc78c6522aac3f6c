/*
 * Opens a ZIP from its tail. OpenZip finds the end record, lets ZIP64 values replace it, and
 * derives from the record's position where the central directory really starts and how far the
 * archive is shifted. StartDirectory and NextEntry then walk that directory through a buffered
 * window. The cursor keeps a pointer to the ZipArchive, so the archive must stay open and in place
 * during the walk.
 */
#include "zip_directory.h"

#include <cstdlib>
#include <cstring>

#include "plugin_status.h"

namespace trawl_plugin::zip {
namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them.
constexpr size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kCentralSize = 46;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001, kAesExtraId = 0x9901;
constexpr uint16_t kMethodAes = 99;

// Wide enough for both the plain and the ZIP64 record, so OpenZip checks either kind with the same
// code.
struct EndRecord {
    uint64_t position;  // where the end record (or the ZIP64 one) starts
    uint64_t entries;
    uint64_t directorySize;
    uint64_t directoryOffset;
    uint32_t disk;
    uint32_t directoryDisk;
};

// Finds the end of central directory record in the last 64 KiB + 22 bytes,
// preferring the candidate whose comment reaches exactly to the end of the file.
bool FindEndRecord(const io::InputFile* file, EndRecord* end) {
    if (file->size < kEndSize) return false;
    const size_t tailLength = file->size < kEndSize + kMaxComment
                                  ? static_cast<size_t>(file->size)
                                  : kEndSize + kMaxComment;
    uint8_t* tail = static_cast<uint8_t*>(std::malloc(tailLength));
    if (tail == nullptr) return false;
    const uint64_t tailStart = file->size - tailLength;
    bool found = false;
    size_t best = 0;
    if (io::ReadAt(file, tailStart, tail, tailLength)) {
        // Scans from the last place a record fits down to 0; testing i before decrementing lets
        // the unsigned index reach 0 without wrapping. A 22-byte file tests only i = 0.
        for (size_t i = tailLength - kEndSize + 1; i-- > 0;) {
            if (ReadU32(tail + i) != kEndSignature) continue;
            const size_t reach = i + kEndSize + ReadU16(tail + i + 20);
            // A comment running past the end of the file means the signature bytes are not a
            // usable record.
            if (reach > tailLength) continue;
            // The hit nearest the end stays as the fallback, for files with bytes appended after
            // the comment. In a 100-byte file, a record at 70 with an 8-byte comment reaches 100
            // and ends the search; with a 3-byte comment it reaches 95 and is used only if no
            // earlier record fits exactly.
            if (!found || reach == tailLength) best = i;
            found = true;
            if (reach == tailLength) break;
        }
    }
    if (found) {
        const uint8_t* record = tail + best;
        end->position = tailStart + best;
        end->disk = ReadU16(record + 4);
        end->directoryDisk = ReadU16(record + 6);
        end->entries = ReadU16(record + 10);
        end->directorySize = ReadU32(record + 12);
        end->directoryOffset = ReadU32(record + 16);
    }
    std::free(tail);
    return found;
}

// Replaces the end record's values by the ZIP64 ones when a locator precedes
// it. The locator's offset is relative to the archive proper; when a stub
// shifts the archive, the record is looked for right before the locator.
int32_t ApplyZip64(const io::InputFile* file, EndRecord* end) {
    // No room for a locator, so this is a plain ZIP and the values already read stand.
    if (end->position < kLocatorSize) return PLUGIN_OK;
    uint8_t locator[kLocatorSize];
    const uint64_t locatorAt = end->position - kLocatorSize;
    if (!io::ReadAt(file, locatorAt, locator, sizeof locator) ||
        ReadU32(locator) != kLocator64Signature)
        return PLUGIN_OK;
    if (ReadU32(locator + 16) > 1) return PLUGIN_ERR_UNSUPPORTED_METHOD;  // spanned archive
    uint8_t record[kEnd64Size];
    uint64_t recordAt = ReadU64(locator + 8);
    // The first comparison keeps the subtraction from wrapping; the record must lie wholly before
    // the locator.
    if (recordAt > locatorAt || locatorAt - recordAt < kEnd64Size ||
        !io::ReadAt(file, recordAt, record, sizeof record) || ReadU32(record) != kEnd64Signature) {
        if (locatorAt < kEnd64Size) return PLUGIN_ERR_CORRUPT;
        // This position assumes a record of exactly 56 bytes, with no extensible data behind its
        // fixed fields.
        recordAt = locatorAt - kEnd64Size;
        if (!io::ReadAt(file, recordAt, record, sizeof record) || ReadU32(record) != kEnd64Signature)
            return PLUGIN_ERR_CORRUPT;
    }
    // The directory ends at the ZIP64 record, not at the plain one, and OpenZip computes the
    // directory's start from this position.
    end->position = recordAt;
    end->disk = ReadU32(record + 16);
    end->directoryDisk = ReadU32(record + 20);
    end->entries = ReadU64(record + 32);
    end->directorySize = ReadU64(record + 40);
    end->directoryOffset = ReadU64(record + 48);
    return PLUGIN_OK;
}

// Copies `length` bytes at absolute `offset` of the directory through the window.
bool CursorRead(DirectoryCursor* cursor, uint64_t offset, void* out, size_t length) {
    // Compared by subtraction, because offset + length could overflow.
    if (offset > cursor->archive->directoryEnd ||
        cursor->archive->directoryEnd - offset < length)
        return false;
    uint8_t* target = static_cast<uint8_t*>(out);
    while (length > 0) {
        // A window length of 0 always lands here, which is how the first read fills the window.
        // The check above leaves at least one byte to load, so each pass makes progress.
        if (offset < cursor->windowStart || offset >= cursor->windowStart + cursor->windowLength) {
            const uint64_t left = cursor->archive->directoryEnd - offset;
            cursor->windowStart = offset;
            cursor->windowLength = left < sizeof cursor->window ? static_cast<size_t>(left)
                                                                : sizeof cursor->window;
            if (!io::ReadAt(&cursor->archive->file, offset, cursor->window, cursor->windowLength)) {
                // Empties the window, so that a later call cannot take the failed read's contents
                // for valid data.
                cursor->windowLength = 0;
                return false;
            }
        }
        const size_t at = static_cast<size_t>(offset - cursor->windowStart);
        size_t chunk = cursor->windowLength - at;
        if (chunk > length) chunk = length;
        std::memcpy(target, cursor->window + at, chunk);
        target += chunk;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

// Applies the ZIP64 extended information (values present only for the fields
// whose 32-bit value is all ones, in this order) and notes AES; false when a
// needed ZIP64 value is missing.
bool ParseExtra(const uint8_t* extra, size_t length, bool sizeMax, bool compressedMax,
                bool offsetMax, ZipEntry* entry) {
    bool zip64Seen = false;
    for (size_t at = 0; at + 4 <= length;) {
        const uint16_t id = ReadU16(extra + at);
        const size_t size = ReadU16(extra + at + 2);
        // A field that overruns the block ends the parse quietly; it matters only if a ZIP64 value
        // was still needed.
        if (size > length - at - 4) break;
        const uint8_t* data = extra + at + 4;
        if (id == kAesExtraId) entry->aes = true;
        if (id == kZip64ExtraId && !zip64Seen) {
            zip64Seen = true;
            size_t used = 0;
            // The values are packed without gaps for absent fields. If only the offset is all
            // ones, the first 8 bytes are the offset, not the uncompressed size.
            uint64_t* fields[3] = {sizeMax ? &entry->uncompressedSize : nullptr,
                                   compressedMax ? &entry->compressedSize : nullptr,
                                   offsetMax ? &entry->localOffset : nullptr};
            for (uint64_t* field : fields) {
                if (field == nullptr) continue;
                if (used + 8 > size) return false;
                *field = ReadU64(data + used);
                used += 8;
            }
        }
        at += 4 + size;
    }
    // An all-ones value with no ZIP64 field behind it is a placeholder, not a real size or offset.
    return zip64Seen || !(sizeMax || compressedMax || offsetMax);
}

}  // namespace

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
    // Each byte is widened before shifting: as a promoted signed int, 0x80 << 24 would not fit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t ReadU64(const uint8_t* p) {
    return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
}

int32_t OpenZip(const char* path, ZipArchive* archive) {
    *archive = ZipArchive{};
    if (!io::OpenInput(path, &archive->file)) return PLUGIN_ERR_OPEN;
    EndRecord end{};
    int32_t status = FindEndRecord(&archive->file, &end) ? PLUGIN_OK : PLUGIN_ERR_NOT_ARCHIVE;
    if (status == PLUGIN_OK) status = ApplyZip64(&archive->file, &end);
    // The central directory ends where the end records begin; whatever its
    // stated offset, its real start shows how far a stub shifted the archive.
    if (status == PLUGIN_OK && (end.disk != 0 || end.directoryDisk != 0))
        status = PLUGIN_ERR_UNSUPPORTED_METHOD;
    // The checks run in this order so that neither subtraction wraps. Each entry needs at least 46
    // bytes, so a 460-byte directory can hold no more than 10.
    if (status == PLUGIN_OK &&
        (end.directorySize > end.position || end.position - end.directorySize < end.directoryOffset ||
         end.entries > end.directorySize / kCentralSize))
        status = PLUGIN_ERR_CORRUPT;
    if (status == PLUGIN_OK) {
        archive->directoryEnd = end.position;
        archive->directoryStart = end.position - end.directorySize;
        // With a 1000-byte stub, an end record at 6300 and a 300-byte directory, the directory
        // starts at 6000; a stated offset of 5000 gives a bias of 1000.
        archive->bias = archive->directoryStart - end.directoryOffset;
        archive->entryCount = end.entries;
        uint8_t signature[4];
        // Confirms that the computed start really holds a central header. An empty archive has
        // none to check.
        if (end.entries > 0 && (!io::ReadAt(&archive->file, archive->directoryStart, signature, 4) ||
                                ReadU32(signature) != kCentralSignature))
            status = PLUGIN_ERR_CORRUPT;
    }
    if (status != PLUGIN_OK) io::CloseInput(&archive->file);
    return status;
}

void StartDirectory(const ZipArchive* archive, DirectoryCursor* cursor) {
    cursor->archive = archive;
    cursor->position = archive->directoryStart;
    cursor->index = 0;
    cursor->windowStart = 0;
    cursor->windowLength = 0;
}

// Position and index advance only on success, so a call after -1 meets the same header again. On
// 0, *status is left as the caller had it.
int NextEntry(DirectoryCursor* cursor, ZipEntry* entry, int32_t* status) {
    if (cursor->index >= cursor->archive->entryCount) return 0;
    *status = PLUGIN_ERR_CORRUPT;
    uint8_t header[kCentralSize];
    if (!CursorRead(cursor, cursor->position, header, sizeof header) ||
        ReadU32(header) != kCentralSignature)
        return -1;
    const size_t nameLength = ReadU16(header + 28);
    const size_t extraLength = ReadU16(header + 30);
    const size_t commentLength = ReadU16(header + 32);
    // Checking the end of the whole entry first keeps the name and extra reads below inside the
    // directory.
    const uint64_t next = cursor->position + kCentralSize + nameLength + extraLength + commentLength;
    if (next > cursor->archive->directoryEnd) return -1;

    *entry = ZipEntry{};
    entry->flags = ReadU16(header + 8);
    entry->method = ReadU16(header + 10);
    entry->modTime = ReadU16(header + 12);
    entry->crc = ReadU32(header + 16);
    entry->compressedSize = ReadU32(header + 20);
    entry->uncompressedSize = ReadU32(header + 24);
    entry->localOffset = ReadU32(header + 42);
    // Noted now because ParseExtra overwrites these fields with their 64-bit values.
    const bool compressedMax = entry->compressedSize == 0xFFFFFFFFu;
    const bool sizeMax = entry->uncompressedSize == 0xFFFFFFFFu;
    const bool offsetMax = entry->localOffset == 0xFFFFFFFFu;

    const uint64_t nameAt = cursor->position + kCentralSize;
    // Strictly less leaves room for the terminator, so 4095 bytes is the longest usable name. An
    // unusable name is no error: the entry is still returned, and the walk can go on past it.
    entry->nameUsable = nameLength > 0 && nameLength < kNameCapacity;
    if (entry->nameUsable) {
        if (!CursorRead(cursor, nameAt, entry->name, nameLength)) return -1;
        entry->name[nameLength] = '\0';
        entry->nameUsable = std::memchr(entry->name, '\0', nameLength) == nullptr;
        const char last = entry->name[nameLength - 1];
        entry->isDirectory = last == '/' || last == '\\';
    }
    // MS-DOS directory attribute, for archivers that do not end the name with a slash.
    const uint8_t hostSystem = header[5];
    // Only host 0 is trusted for this bit, since other systems may give the external attributes
    // another meaning.
    if (hostSystem == 0 && (ReadU32(header + 38) & 0x10) != 0) entry->isDirectory = true;

    // The extra buffer holds 0xFFFF bytes, the most a 16-bit length can state.
    if (!CursorRead(cursor, nameAt + nameLength, cursor->extra, extraLength) ||
        !ParseExtra(cursor->extra, extraLength, sizeMax, compressedMax, offsetMax, entry))
        return -1;
    entry->aes = entry->aes || entry->method == kMethodAes;
    // Local data lies before the central directory.
    if (entry->localOffset > cursor->archive->directoryStart - cursor->archive->bias) return -1;
    // The limit above is the directory's stated offset, so the comparison is made before the bias
    // is added and a huge ZIP64 offset cannot wrap the sum. With a bias of 1000, a local offset of
    // 200 becomes 1200.
    entry->localOffset += cursor->archive->bias;

    cursor->position = next;
    ++cursor->index;
    *status = PLUGIN_OK;
    return 1;
}

}  // namespace trawl_plugin::zip
