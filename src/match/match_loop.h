// The loop every MatchProc runs: aim the scan at the item, call the finder
// from S = 0, record each match and resume at the byte after it.
#pragma once

#include <cstdint>

#include "expr/search_item.h"
#include "match/finders.h"
#include "match/scan_context.h"
#include "match/window_scan.h"

namespace trawl {

// Fills the text part of `scan` from the context: its source and the run's
// whole-word state and tables.
inline void BeginScan(ScanState& scan, const ScanContext& context) {
    scan = ScanState{};
    scan.source = context.source;
    scan.wholeWords = context.settings.flags->wholeWords;
    scan.caseSensitive = context.settings.flags->caseSensitive;
    scan.wordDelimiters = context.settings.wordDelimiters;
    scan.foldTable = context.settings.foldTable;
    scan.rangeFirst = context.range != nullptr ? context.range->first : 0;
    scan.rangeEnd = context.range != nullptr ? context.range->end : INT64_MAX;
}

// Aims `scan` at a plain, wildcard or escape item over the whole text; false
// when the item has no usable pattern, which then finds nothing.
inline bool AimAtItem(ScanState& scan, const SearchItem& item) {
    if (item.length < 1 || item.length > kPatternSize) return false;
    scan.scanPattern = item.pattern;
    scan.scanLength = item.length;
    scan.scanShiftTable = item.shiftTable;
    scan.scanGuard = item.shiftGuard;
    scan.scanFast = &item.plan.fast;
    if (item.type == TERM_WILDCARD || item.type == TERM_ESCAPED) {
        scan.scanElements = &item.plan.elements;
        scan.scanSpan = item.plan.elements.count;
    } else {
        scan.scanSpan = item.length;
    }
    return true;
}

// Aims `scan` at a star item; the segment searches fill the pattern fields.
inline bool AimAtStarItem(ScanState& scan, const SearchItem& item) {
    if (item.segments == nullptr || item.segmentCount < 1) return false;
    scan.segments = item.segments;
    scan.segmentCount = item.segmentCount;
    return true;
}

// 1 when the finder found at least one match, also when the sink ended the
// item's scan: the scan ends there and keeps what was recorded before. `find`
// is a window finder of the aimed pattern, run window by window.
inline int RunMatchLoop(ScanContext& context, const SearchItem& item, Finder find) {
    ScanState& scan = context.scan;
    int found = 0;
    Position start = scan.rangeFirst;
    const Position limit = RangeMatchLimit(scan, scan.scanSpan, scan.source->size);
    for (;;) {
        const Position last = FindWindowed(scan, find, scan.scanSpan, start, limit);
        if (last == kNoMatch) break;
        found = 1;
        if (!RecordMatch(context, item, scan.matchStart, last)) break;
        start = last + 1;
    }
    return found;
}

// The same loop for a finder that works in text positions (star items),
// which keeps its first segment's starts in the range itself.
inline int RunTextMatchLoop(ScanContext& context, const SearchItem& item, Finder find) {
    ScanState& scan = context.scan;
    int found = 0;
    Position start = scan.rangeFirst;
    for (;;) {
        const Position last = find(scan, start);
        if (last == kNoMatch) break;
        found = 1;
        if (!RecordMatch(context, item, scan.matchStart, last)) break;
        start = last + 1;
    }
    return found;
}

}  // namespace trawl
