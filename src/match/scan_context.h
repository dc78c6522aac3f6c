// The state of one search over one text: everything a scan writes lives
// here, so any number of scans can run at once over one compiled expression,
// each with its own context. The compiled expression, its flags and its
// tables are only read.
#pragma once

#include <cstdint>

#include "expr/expression_state.h"
#include "match/matcher_state.h"
#include "platform/platform.h"

namespace trawl {

struct ScanContext;
struct SearchItem;

// A sink's answer to a match.
enum class HitAnswer {
    Continue,    // record further matches
    StopItem,    // this item's scan ends here (it still counts as found)
    StopSearch,  // the whole search ends here
};

// Where the matches of a scan go, in the order the items record them: the
// ten exports' hit array, or a caller's callback. `item` is the item's row.
struct HitSink {
    HitAnswer (*take)(void* context, int32_t item, Position first, Position last);
    void* context;
};

// What one scan keeps per item of a boolean expression.
struct ItemScan {
    int32_t evaluated;       // 1 once run in the current evaluation
    PrescanMatches prescan;  // the single pass's matches, until the item runs
};

// The match starts a scan judges: [first, end) of the text. A scan of one
// range finds exactly the matches that a scan of the whole text begun at
// `first` would find starting before `end`, reading past `end` as far as a
// match and its right neighbour need.
struct StartRange {
    Position first;
    Position end;
};

// Runs one item in place of its MatchProc (the ranges of a search on several
// threads): 1 when it found an occurrence, as the MatchProc would. `prescan`
// takes the place of the single pass of a boolean expression's items.
struct ItemRunner {
    int (*run)(void* context, ScanContext& scan, const SearchItem& item);
    void (*prescan)(void* context, ScanContext& scan);
    void* context;
};

// What matching reads of the compiled expression.
struct MatchSettings {
    const RunFlags* flags;         // the run's flags as the compiler left them
    const int32_t* wordDelimiters;  // 256 entries, nonzero marks a delimiter
    const uint8_t* foldTable;       // 256 entries
};

struct ScanContext {
    const CompiledExpression* compiled;
    MatchSettings settings;
    TextSource* source;               // the text searched
    HitSink sink;
    ItemScan* itemScans;              // compiled->itemCount entries; boolean expressions only
    EvaluationSlot* evaluationStack;  // compiled->itemCapacity entries; boolean expressions only
    ParserState* parser;              // the evaluation's parse
    platform::FileEntry findData;     // the searched file's entry, as MatchProcs receive it
    ScanState scan;                   // the finders' working fields
    int32_t firstMatchOnly;           // 1: each item stops at its first match (the value alone is wanted)
    int32_t stopped;                  // 1 once the sink stopped the search
    const StartRange* range;          // the starts judged; null: every start in the text
    ItemRunner itemRunner;            // runs the items when set (run not null)
};

// The row of `item` in the compiled expression.
inline int32_t RowOf(const ScanContext& context, const SearchItem& item) {
    return static_cast<int32_t>(&item - context.compiled->items);
}

// Hands one match to the sink: 1 to go on scanning the item, 0 when its scan
// ends here (the sink said so, the search was stopped, or only the first
// match is wanted).
inline int RecordMatch(ScanContext& context, const SearchItem& item, Position first, Position last) {
    const HitAnswer answer = context.sink.take(context.sink.context, RowOf(context, item), first, last);
    if (answer == HitAnswer::StopSearch) context.stopped = 1;
    return answer == HitAnswer::Continue && !context.firstMatchOnly && !context.stopped;
}

}  // namespace trawl
