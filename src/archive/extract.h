// Extraction of an archive member into a fresh temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/plugin.h"
#include "trawl.h"

namespace trawl {

constexpr size_t kTempPathLimit = 271;       // what GetTempWorkDir is asked for
constexpr int kMaxTempNameSeconds = 2;       // distinct seconds MakeUniqueTempName tries
constexpr uint32_t kTempNameRetryMs = 20;    // its pause while waiting for the next second

// Extracts `memberName` of `archivePath`; 1 with the directory (no trailing
// separator, at most 270 characters, in a 272-byte buffer) and the password
// flag, 0 on failure with nothing left behind: no plug-in loaded and the
// directory it made removed again (wiped when a password was used).
int ExtractArchiveMember(const char* archivePath, const char* memberName, const SearchOptions* options,
                         char* directoryOut, int32_t* passwordFlagOut);

// ExtractArchiveMember that says why it failed: the plug-in's status (a
// PLUGIN_ERR_* value of the plug-in interface), kExtractNoPlugin when no
// plug-in opened the archive, kExtractOther for anything else.
constexpr int32_t kExtractNoPlugin = -1;
constexpr int32_t kExtractOther = -2;
int ExtractArchiveMemberWhy(const char* archivePath, const char* memberName, const SearchOptions* options,
                            char* directoryOut, int32_t* passwordFlagOut, int32_t* why);

// A temporary directory name not yet taken, at most limit - 1 characters, in
// `buffer` (limit + 1 bytes); 0 when there is none.
int GetTempWorkDir(char* buffer, size_t limit);

// `baseDirectory`, a separator unless it ends with one, and a decimal number
// 0..32767 drawn from the C library's generator seeded with the time in
// seconds, into `out` (at least 272 + 6 bytes). A name held by a directory is
// tried again, sleeping until the second changes; after kMaxTempNameSeconds
// distinct seconds without a free name the result is 0.
int MakeUniqueTempName(const char* baseDirectory, char* out);

// Copies `source` into `destination` (which may be the same buffer) and adds
// the platform's separator ('\\' on Win32, '/' on POSIX) unless it already
// ends with one.
void AppendBackslash(const char* source, char* destination);

}  // namespace trawl
