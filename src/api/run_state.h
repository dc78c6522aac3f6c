// RunState: the single process-wide state of the engine. Each group is written
// only by the folder that owns it (noted per group); one run at a time.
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

// Options decoded from SearchOptions; each 0 or 1. The term compiler may
// clear the first three for the rest of the run.
struct RunFlags {
    int32_t caseSensitive;
    int32_t wholeWords;
    int32_t oemText;
    int32_t utf16Text;
    int32_t byteTerms;
    int32_t noPasswordPrompt;
};

struct ModeFlags {
    int32_t hitListMode;     // set by InitSingleSearchRun
    int32_t allOccurrences;  // set by RunSingleSearchRun
    int32_t hasContent;      // some item has a non-empty pattern (compiler)
    int32_t booleanMode;     // two or more such items (compiler)
};

// The file being searched and the item whose MatchProc runs (api/, expr/).
struct CurrentSearch {
    TextSource* source;         // the searched text during RunSingleSearchRun, else null
    const uint8_t* mappedBase;  // without a source: a text of nFileSizeLow bytes (tests)
    TextSource wholeText;       // the source made of mappedBase
    SearchItem* currentItem;
    HitList* currentHitList;
    platform::FileEntry findData;  // the searched file's entry, for the evaluator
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
    ScanState scan;                   // match
    CurrentSearch current;            // api, expr (evaluation)
    HitArrayBlock hitBlock;           // api: hit list growth
    ArchiveState archive;             // archive
};

extern RunState runState;

// Records a failure: the status is only ever set to a nonzero code here and
// cleared at the start of InitSingleSearchRun.
inline void SetStatus(int32_t code) { runState.status = code; }

}  // namespace trawl
