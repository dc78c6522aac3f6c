// The tree walk behind trawl_walk_run: the paths named, directories listed
// on a pool of worker threads, the rules that leave entries out, and every
// file searched with the search API's own calls.
//
// Work is handed out in pieces that pay for the hand-off: a directory to
// list, or a batch of the files one listing found. A worker lists a
// directory, queues its subdirectories in one step and searches its files
// itself, opening them relative to the open directory; only while other
// workers are idle does it give away batches of those files, so a directory
// of 200,000 files costs a few hundred hand-offs, not one lock and wake-up
// per file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "trawl_walk.h"
#include "walk/ignore.h"

namespace trawl::walk {

// What a walk was prepared with: the caller's options, read once.
struct Settings {
    Vector<const trawl_expression*> expressions;  // ORed; none with TRAWL_WALK_LIST_ONLY
    const trawl_expression* utf16Expression = nullptr;
    uint32_t flags = 0;
    uint32_t mode = TRAWL_SEARCH_ALL_HITS;
    int threads = 0;  // 0: one per core
    int maxDepth = -1;  // -1: no limit
    uint64_t maxFileSize = 0;
    GlobFilter globs;
    TypeFilter types;
    trawl_pool* pool = nullptr;
    uint32_t splitThreads = 0;
    trawl_walk_extraction_callback onExtraction = nullptr;
    void* extractionContext = nullptr;
    uint64_t maxMemberSize = 0;
    trawl_password_callback password = nullptr;
    void* passwordContext = nullptr;

    bool Has(uint32_t flag) const { return (flags & flag) != 0; }
};

// Reads `options` (its size says which fields the caller has); false with
// the reason in *error for a glob that cannot be read.
bool ReadSettings(const trawl_expression* expression, const trawl_walk_options* options, Settings* settings,
                  String* error);

// The totals of one run, counted by the workers.
struct Counters {
    std::atomic<uint64_t> files{0}, satisfied{0}, hits{0}, bytes{0}, errors{0};
    std::atomic<bool> outOfMemory{false};  // the heap refused the walk a block: it ended early
};

// Walks `paths` with `settings`, calling `callback` for every file and
// error, until the end or until `stop` is set (by the callback's answer or
// by anyone). Runs on the caller's thread, which also extracts archives.
void RunWalk(const Settings& settings, const Vector<String>& paths, trawl_walk_callback callback,
             void* context, std::atomic<bool>* stop, Counters* counters);

// Stops the walk running with `stop`, from any thread (async-signal-safe on
// POSIX): sets it, and wakes the workers that wait in a stream's read.
void StopWalk(std::atomic<bool>* stop);

// `directory` and `name` joined with `separator` (none after a separator)
// into *out, whose memory is reused.
void JoinInto(String* out, const String& directory, const String& name, char separator);

// The file name's extension is one of the archive kinds the walk opens.
bool IsArchiveName(const String& name);

}  // namespace trawl::walk
