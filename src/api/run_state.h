// RunState: the process-wide state of the ten exports, one run at a time. The
// core keeps no state of its own: the exports hand it the compilation's
// groups (ExprContext) and a scan context made from them.
#pragma once

#include <cstdint>

#include "trawl.h"
#include "archive/archive_state.h"
#include "expr/expression_state.h"
#include "match/matcher_state.h"
#include "platform/platform.h"

namespace trawl {

// A host procedure and its user data, as registered; only stored, except for
// SetFileNameProc, which the archive callbacks poll.
template <typename Proc>
struct HostRegistration {
    Proc proc;
    uintptr_t userData;
};

struct HostRegistrations {
    HostRegistration<SearchResProc> searchRes;
    HostRegistration<SearchProgressProc> searchProgress;
    HostRegistration<SetFileNameProc> setFileName;
    HostRegistration<SetDirNameProc> setDirName;
    HostRegistration<SkipFileProc> skipFile;
};

// The file being searched and where its hits go (api/).
struct CurrentSearch {
    HitList* currentHitList;
    platform::FileEntry findData;  // the searched file's entry, as the MatchProcs receive it
};

// The block behind the current hit array. It may hold more hits than the
// list's visible capacity, which keeps the designed 1024-step values while
// growth copies only O(log n) times.
struct HitArrayBlock {
    Hit* hits;         // the block, as handed out in HitList.hits
    int32_t capacity;  // hits the block can really hold
};

struct RunState {
    void* moduleHandle;               // api: recorded on process attach
    HostRegistrations registrations;  // api: never reset
    int32_t status;                   // api: SearchStatus, cleared only by InitSingleSearchRun
    char searchPath[272];             // api: the path actually searched
    void* ownerWindow;                // api (options), archive: owner of the password dialogs
    RunFlags flags;                   // api (options), expr may clear three
    ModeFlags modes;                  // api, expr
    int32_t wordDelimiters[256];      // api (options) fills; match reads
    CompiledExpression compiled;      // expr
    ParserState parser;               // expr
    MatcherTables tables;             // match
    CurrentSearch current;            // api
    HitArrayBlock hitBlock;           // api: hit list growth
    ArchiveState archive;             // archive
};

extern RunState runState;

// Records a failure: the status is only ever set to a nonzero code here and
// cleared at the start of InitSingleSearchRun.
inline void SetStatus(int32_t code) { runState.status = code; }

}  // namespace trawl
