// The POSIX scan guard, as the file windows see it.
#pragma once

#include "platform/platform.h"

namespace trawl::platform {

// True while the calling thread runs a guarded scan of `file` with the bus
// error handler in place: only then may its windows be mapped, since a
// mapped page that the file no longer has raises SIGBUS when it is read.
bool ScanGuardCovers(const SearchFile* file);

}  // namespace trawl::platform
