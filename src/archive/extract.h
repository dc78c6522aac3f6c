// Extraction of an archive member into a fresh temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_state.h"
#include "archive/path_text.h"
#include "archive/plugin.h"
#include "trawl.h"

namespace trawl {

constexpr size_t kTempPathLimit = 271;  // what GetTempWorkDir is asked for
constexpr int kMaxTempNameTries = 400;  // names MakeUniqueTempName draws before it gives up
// MakeUniqueTempName's output: the base (271), a separator, 20 digits and a NUL.
constexpr size_t kTempNameSize = kPathBufferSize + 1 + kMaxDecimalDigits + 1;

// Extracts `memberName` of `archivePath`; 1 with the directory (no trailing
// separator, at most 270 characters, in a 272-byte buffer) and the password
// flag, 0 on failure with nothing left behind: no plug-in loaded and the
// directory it made removed again (wiped when a password was used).
int ExtractArchiveMember(const char* archivePath, const char* memberName, const SearchOptions* options,
                         char* directoryOut, int32_t* passwordFlagOut);

// An empty `memberName` extracts every member (the search API's listing; the
// ten exports never pass one).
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
// of 64 bits from the system's random source (no leading zeros), into `out`
// (kTempNameSize bytes). A name that anything holds already is drawn again;
// after kMaxTempNameTries taken names, or when the random source fails, the
// result is 0 with `out` empty.
int MakeUniqueTempName(const char* baseDirectory, char* out);

// Copies `source` into `destination` (which may be the same buffer) and adds
// the platform's separator ('\\' on Win32, '/' on POSIX) unless it already
// ends with one.
void AppendBackslash(const char* source, char* destination);

}  // namespace trawl
