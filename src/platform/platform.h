// The engine's only view of the operating system. No OS type crosses this
// header; win32/ and posix/ implement it. Every function returns 1/0 (or a
// pointer / count) and never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl::platform {

// A directory entry in the 320-byte WIN32_FIND_DATAA layout, which is what a
// MatchProc receives. Only nFileSizeLow (and the attributes) mean anything to
// the engine; POSIX fills the same fields from stat().
struct FileEntry {
    uint32_t dwFileAttributes;
    uint32_t ftCreationTime[2];
    uint32_t ftLastAccessTime[2];
    uint32_t ftLastWriteTime[2];
    uint32_t nFileSizeHigh;
    uint32_t nFileSizeLow;
    uint32_t dwReserved0;
    uint32_t dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
    uint8_t padding[2];
};
static_assert(sizeof(FileEntry) == 320, "WIN32_FIND_DATAA is 320 bytes");
static_assert(offsetof(FileEntry, nFileSizeLow) == 32, "nFileSizeLow at 32");
static_assert(offsetof(FileEntry, cFileName) == 44, "cFileName at 44");

constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

// ---- Memory: the engine's own heap ------------------------------------------
void* AllocateZeroed(size_t size);  // null on failure
void Release(void* block);          // null is ignored

// ---- Searched file ----------------------------------------------------------
// Looks up the directory entry of `path` (FindFirstFileA + FindClose).
int FindFileEntry(const char* path, FileEntry* entry);

// A read-only view of a whole file, opened with the random-access hint.
struct MappedView {
    const uint8_t* base;  // null when nothing is mapped
    size_t size;          // bytes of the file that the view really covers
    intptr_t file;        // OS handles, opaque here
    intptr_t mapping;
};
// Opens and maps `path`; a 0-length file, a directory or any failure gives 0
// and leaves nothing open.
int MapFileReadOnly(const char* path, MappedView* view);
void UnmapFile(MappedView* view);  // unmap, close mapping, close file

// ---- Text, in the ANSI (Windows-1252) and OEM (437) code pages --------------
void CharLowerInPlace(char* text);  // CharLowerA
void CharUpperInPlace(char* text);  // CharUpperA
void AnsiToOemInPlace(char* text);  // CharToOemA
void OemToAnsiInPlace(char* text);  // OemToCharA
// MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, length, out, capacity):
// the number of UTF-16 units written, 0 on failure.
int AnsiToUtf16(const char* text, int length, uint16_t* out, int capacity);

}  // namespace trawl::platform
