// The walk: every path named, directories searched recursively on a pool of
// worker threads. A worker lists a directory, leaves out what the rules say
// (hidden entries, version-control directories, ignore files, --glob,
// --max-depth), queues its subdirectories for any worker and searches its
// files itself, handing them to idle workers when there are any. Symbolic
// links are followed only with --follow, and then every directory is entered
// once: a link back to a directory being walked is reported as a loop.
#pragma once

#include <string>
#include <vector>

#include "search.h"

namespace trawl_cli {

// Searches `paths` (none: the current directory, or standard input when it
// is a pipe or a file) with `threads` workers.
void Walk(Run& run, const std::vector<std::string>& paths, int threads);

}  // namespace trawl_cli
