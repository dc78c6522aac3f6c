// The matcher tables and the finders' working fields, as held in RunState.
#pragma once

#include <cstdint>

#include "match/item_plan.h"

namespace trawl {

struct SearchSegment;

// A position in the text; kNoMatch when a finder found nothing.
using Position = int64_t;
constexpr Position kNoMatch = -1;

struct MatcherTables {
    uint8_t foldTable[256];  // lower-case form of every byte in the searched code page
};

// Positions are 64-bit: a text may be up to 2^32 - 1 bytes (nFileSizeLow), so
// Z + 1, W + n and limit - n never wrap. A finder reports "no match" as -1.
struct ScanState {
    // The text and what the whole-word test reads, set once per MatchProc call.
    const uint8_t* text;
    int64_t textSize;               // N
    int32_t wholeWords;             // the run flag; 0 while the star finders look for segments
    const int32_t* wordDelimiters;  // 256 entries, nonzero marks a delimiter
    const uint8_t* foldTable;

    // The pattern being looked for; refilled per segment by the star finders.
    const uint8_t* scanPattern;
    int32_t scanLength;
    const int32_t* scanShiftTable;
    int32_t scanGuard;
    const ElementPlan* scanElements;  // wildcard and escape patterns, else null
    const FastPlans* scanFast;        // the fast finders' plans of the same pattern
    const SearchSegment* segments;    // the star item's segments, else null
    int32_t segmentCount;
    int64_t lastWindow;               // last start of a window: limit minus window length
    int64_t matchStart;               // first byte of the match just reported
};

}  // namespace trawl
