// The search driver of RunSingleSearchRun.
#pragma once

#include <cstdint>

#include "match/scan_context.h"
#include "platform/platform.h"

namespace trawl {

// A scan context over the process-wide run: its compiled expression, flags
// and tables, the evaluation rows allocated with the expression, hits into
// the current HitList. The source is the caller's to set.
ScanContext RunScanContext();

// Opens `path` and runs the single item's MatchProc (booleanMode 0) or
// evaluates the expression (booleanMode 1) over the whole file, whatever its
// length, through windows that move along it; 1 when the file satisfies the
// expression, 0 otherwise, also when the file cannot be opened or not even a
// small window of it can be read. A file that shrinks while it is searched is
// searched as far as its bytes could be read. The MatchProcs see `found` with
// nFileSizeLow cut to the length searched when that is less. `opened` is the
// file as FindAndOpenFile left it: used when open, opened here otherwise;
// closed either way.
int32_t SearchFileAt(const char* path, const platform::FileEntry* found, platform::SearchFile* opened);

}  // namespace trawl
