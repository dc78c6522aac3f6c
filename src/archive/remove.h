// Removal of a temporary directory tree, wiping every file first when a
// password was used during the extraction.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace trawl {

// The longest directory RemoveDirTree takes (351 characters and a NUL), and
// the longest path DeleteTempFile and WipeFile take. What lies inside the
// directory is reached relative to directory handles, at any depth.
constexpr int kRemovePathSize = 352;

// 1 when `directory` (no trailing separator needed) and everything in it were
// removed; a path shorter than 4 characters is refused with 0.
int RemoveDirTree(const char* directory, const char* mask);
// Files first, then subdirectories depth first, each entered through a
// handle of its own. A link or junction is removed as a link and never
// entered; only "." and ".." are passed over.
int RemoveDirContents(const platform::DirectoryHandle& directory, const char* mask);
// 1 when gone (or never a plain file); a FIFO or device is deleted unopened.
int DeleteTempFile(const char* path);
int DeleteTempFileIn(const platform::DirectoryHandle& directory, const char* name);
// 1 when overwritten and deleted (or never a plain file).
int WipeFile(const char* path, int passes);
int WipeFileIn(const platform::DirectoryHandle& directory, const char* name, int passes);
// Writes `total` bytes (any size, beyond 4 GiB too) from the start of `file`,
// `buffer` over and over in pieces of at most `bufferSize`.
int OverwriteFile(intptr_t file, const uint8_t* buffer, uint32_t bufferSize, uint64_t total);
void FillRandomWords(uint8_t* buffer, uint32_t length);  // length a multiple of 4
int IsPlainFile(const char* path);  // a regular file: neither a directory, a link nor a FIFO or device

}  // namespace trawl
