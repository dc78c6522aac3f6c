// The central directory of a ZIP archive (APPNOTE 4.3): locating it through
// the end records (with ZIP64), and reading its entries one by one. Every
// size and offset read is checked against the file before it is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.h"

namespace trawl_plugin::zip {

// Names longer than this are not matched or extracted (the entry is skipped).
constexpr size_t kNameCapacity = 4096;

struct ZipArchive {
    io::InputFile file;
    uint64_t directoryStart;  // absolute offset of the first central header
    uint64_t directoryEnd;    // absolute offset just past the last one
    uint64_t entryCount;      // as the end record states, at most what fits
    uint64_t bias;            // bytes before the archive proper (a self-extractor's stub)
};

struct ZipEntry {
    char name[kNameCapacity];
    bool nameUsable;          // false: too long or containing a NUL
    bool isDirectory;
    bool aes;                 // WinZip AES (method 99 / extra field 0x9901)
    uint16_t flags;           // general purpose bits
    uint16_t method;
    uint16_t modTime;         // DOS time: the check byte's source with a data descriptor
    uint32_t crc;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint64_t localOffset;     // absolute (bias applied)
};

// Locates and validates the central directory; a status code.
int32_t OpenZip(const char* path, ZipArchive* archive);

// Reads the central directory sequentially through a 64 KiB window.
struct DirectoryCursor {
    const ZipArchive* archive;
    uint64_t position;   // absolute offset of the next central header
    uint64_t index;      // entries read so far
    uint64_t windowStart;
    size_t windowLength;
    uint8_t window[1u << 16];
    uint8_t extra[0xFFFF];  // the current entry's extra field
};

void StartDirectory(const ZipArchive* archive, DirectoryCursor* cursor);
// Reads the next entry: 1 entry read, 0 no more entries, -1 corrupt (*status set).
int NextEntry(DirectoryCursor* cursor, ZipEntry* entry, int32_t* status);

uint16_t ReadU16(const uint8_t* p);
uint32_t ReadU32(const uint8_t* p);
uint64_t ReadU64(const uint8_t* p);

}  // namespace trawl_plugin::zip
