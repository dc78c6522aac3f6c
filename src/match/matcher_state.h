// The matcher tables and the finders' working fields.
#pragma once

#include <cstdint>

#include "match/item_plan.h"
#include "match/text_source.h"

namespace trawl {

struct SearchSegment;

struct MatcherTables {
    uint8_t foldTable[256];  // lower-case form of every byte in the searched code page
};

// The finders see one window of the text: `text` holds its `textSize` bytes,
// and positions they take and return are window-local (text position minus
// `origin`). The windowed loops (window_scan.h) choose each window so that
// position 0 is the text's first byte only when origin is 0, and the
// window's last byte is the text's last byte only when the window reaches
// the end, which is what the whole-word test relies on. Positions are 64-bit,
// so Z + 1, W + n and limit - n never wrap. A finder reports "no match" as -1.
struct ScanState {
    // The window and what the whole-word test reads, set per window.
    TextSource* source;             // the whole text, fetched window by window
    const uint8_t* text;            // source->window.base
    int64_t textSize;               // bytes in the window
    Position origin;                // text position of text[0]
    int32_t wholeWords;             // the run flag; 0 while the star finders look for segments
    int32_t caseSensitive;          // the run flag, for the finders that read it per call
    const int32_t* wordDelimiters;  // 256 entries, nonzero marks a delimiter
    const uint8_t* foldTable;

    // The pattern being looked for; refilled per segment by the star finders.
    const uint8_t* scanPattern;
    int32_t scanLength;
    Position scanSpan;                // bytes a match of the pattern covers (element count or length)
    const int32_t* scanShiftTable;
    int32_t scanGuard;
    const ElementPlan* scanElements;  // wildcard and escape patterns, else null
    const FastPlans* scanFast;        // the fast finders' plans of the same pattern
    const SearchSegment* segments;    // the star item's segments, else null
    int32_t segmentCount;
    int64_t lastWindow;               // last start of a window: limit minus window length
    int64_t matchStart;               // first byte of the match just reported

    // The starts the item's scan judges, [rangeFirst, rangeEnd): the whole
    // text unless the search runs in ranges. A match's later bytes (a star
    // item's later segments) may lie beyond rangeEnd.
    Position rangeFirst;
    Position rangeEnd;
};

// The end (exclusive) of the last byte of a match of `span` bytes that starts
// before scan.rangeEnd, capped at the text's size.
inline Position RangeMatchLimit(const ScanState& scan, Position span, Position textSize) {
    return scan.rangeEnd < textSize - span + 1 ? scan.rangeEnd + span - 1 : textSize;
}

}  // namespace trawl
