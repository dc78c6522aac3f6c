// Extraction of an archive member into a fresh temporary directory.
#pragma once

#include <cstdint>

#include "trawl.h"

namespace trawl {

// Fills RunState's module directory; always 1.
int FindModuleDirectory();

// Extracts `memberName` of `archivePath`; 1 with the directory (no trailing
// backslash, at most 270 characters) and the password flag, 0 on failure
// (the directory it made is removed again).
int ExtractArchiveMember(const char* archivePath, const char* memberName, const SearchOptions* options,
                         char* directoryOut, int32_t* passwordFlagOut);

// Copies `source` into `destination` (which may be the same buffer) and adds a
// backslash unless it already ends with one.
void AppendBackslash(const char* source, char* destination);

}  // namespace trawl
