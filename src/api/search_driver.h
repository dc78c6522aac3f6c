// The search driver of RunSingleSearchRun.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace trawl {

// Maps `path` read-only and runs the single item's MatchProc (booleanMode 0)
// or evaluates the expression (booleanMode 1); 1 when the file satisfies the
// expression, 0 otherwise, also when the file cannot be mapped. The MatchProcs
// see `found` with nFileSizeLow cut to what the view really covers.
int32_t SearchMappedFile(const char* path, const platform::FileEntry* found);

}  // namespace trawl
