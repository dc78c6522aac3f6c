// A small host-side driver for whole runs: fills the records, runs the
// lifecycle through a loaded engine and collects what came back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine_loader.h"
#include "trawl.h"

namespace trawl_test {

// Turns plain strings into the engine's zero-filled records, takes them through one run and copies
// the hits into a RunOutcome that stays valid after the engine's list is freed. SearchFile chains
// MakeTarget, MakeOptions and RunSearch for a plain file; a test that needs an archive member
// builds its own target. The options hold the caller's pointers, so those strings must outlive the
// run.
struct HitPair {
    int32_t offset;
    int32_t span;
    bool operator==(const HitPair& other) const { return offset == other.offset && span == other.span; }
};

// After a failed init, runResult, runStatus, hits and capacity keep these defaults, so check
// initStatus before reading them.
struct RunOutcome {
    intptr_t initResult = 0;
    int32_t initStatus = 0;
    int32_t runResult = 0;
    int32_t runStatus = 0;
    std::vector<HitPair> hits;
    int32_t capacity = 0;
};

inline SearchOptions MakeOptions(const char* expression, uint32_t flags = 0, const char* delimiters = nullptr) {
    SearchOptions options;
    std::memset(&options, 0, sizeof options);
    options.flags = flags;
    options.expression = expression;
    options.delimiters = delimiters;
    return options;
}

inline SearchRunTarget MakeTarget(const std::string& file, const std::string& member = "") {
    SearchRunTarget target;
    std::memset(&target, 0, sizeof target);
    // Copying at most size minus one bytes into the zeroed record keeps the last byte as
    // terminator; a longer path is cut.
    std::strncpy(target.filePath, file.c_str(), sizeof target.filePath - 1);
    std::strncpy(target.memberName, member.c_str(), sizeof target.memberName - 1);
    return target;
}

// Runs InitSingleSearchRun, RunSingleSearchRun (when the init succeeded),
// DoneSearchRun and FreeHitList.
inline RunOutcome RunSearch(const trawl_host::Engine& engine, SearchRunTarget& target, const SearchOptions& options) {
    RunOutcome outcome;
    HitList hits;
    std::memset(&hits, 0, sizeof hits);
    outcome.initResult = engine.InitSingleSearchRun(&target, &options, &hits);
    outcome.initStatus = engine.GetSearchStatus();
    if (outcome.initStatus == SEARCH_OK) {
        outcome.runResult = engine.RunSingleSearchRun();
        outcome.runStatus = engine.GetSearchStatus();
        // The hits are copied out here because FreeHitList below releases the list.
        for (int32_t i = 0; i < hits.count; ++i) outcome.hits.push_back({hits.hits[i].offset, hits.hits[i].span});
        outcome.capacity = hits.capacity;
    }
    // Both clean-up calls also follow a failed init.
    engine.DoneSearchRun();
    engine.FreeHitList(&hits);
    return outcome;
}

inline RunOutcome SearchFile(const trawl_host::Engine& engine, const std::string& file, const char* expression,
                             uint32_t flags = 0, const char* delimiters = nullptr) {
    SearchRunTarget target = MakeTarget(file);
    const SearchOptions options = MakeOptions(expression, flags, delimiters);
    return RunSearch(engine, target, options);
}

// The engine loaded once per test program from beside the executable.
inline const trawl_host::Engine& LoadedEngine() {
    // Declared before loaded, so the engine exists when that one-time initializer fills it.
    static trawl_host::Engine engine;
    static bool loaded = trawl_host::LoadEngineBesideExecutable(engine);
    (void)loaded;
    return engine;
}

}  // namespace trawl_test
