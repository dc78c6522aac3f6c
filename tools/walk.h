// What the command searches: the paths named (none: the current directory,
// or standard input when it is a pipe or a file), through the engine's walk
// (trawl_walk.h), which lists directories on its worker threads, keeps the
// rules (ignore files, globs, types, hidden entries, depth and size) and
// opens archives with -z; the command reports each file the walk delivers,
// and searches standard input and ARCHIVE::MEMBER operands itself.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "search.h"

namespace trawl_cli {

// The walk's options, and the strings they point to.
struct WalkOptions {
    trawl_walk_options options{};
    std::vector<const char*> globs, typeGlobs, typeNotGlobs;
    std::vector<const trawl_expression*> moreExpressions;
    std::deque<std::string> storage;  // stays where it is as it grows
};

// Prepares the engine's walk; false (a usage error, the reason in *error)
// when a glob cannot be read or a type is unknown.
bool PrepareWalk(Run& run, int threads, trawl_walk** walk, WalkOptions* options, std::string* error);

// Searches `paths` with `walk`.
void Walk(Run& run, trawl_walk* walk, const std::vector<std::string>& paths);

}  // namespace trawl_cli
