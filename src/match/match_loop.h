// The loop every MatchProc runs: aim the scan at the item, call the finder
// from S = 0, record each match and resume at the byte after it.
#pragma once

#include <cstdint>

#include "api/hit_list.h"
#include "api/run_state.h"
#include "expr/search_item.h"
#include "match/finders.h"
#include "match/window_scan.h"

namespace trawl {

// Fills the text part of `scan`: the searched text (the driver's source, or
// the mapped bytes of nFileSizeLow when no source is set; none when nothing
// is mapped) and the whole-word state of the run.
inline void BeginScan(ScanState& scan, const platform::FileEntry* findData) {
    scan = ScanState{};
    CurrentSearch& current = runState.current;
    if (current.source == nullptr) {
        const Position size = (current.mappedBase != nullptr && findData != nullptr) ? findData->nFileSizeLow : 0;
        current.wholeText = WholeTextSource(current.mappedBase, size);
        scan.source = &current.wholeText;
    } else {
        scan.source = current.source;
    }
    scan.wholeWords = runState.flags.wholeWords;
    scan.wordDelimiters = runState.wordDelimiters;
    scan.foldTable = runState.tables.foldTable;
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

// A hit holds signed 32-bit offset and span; a match that does not fit ends
// the scan like a full hit list (all later matches lie further on).
inline int RecordHit(Position first, Position last) {
    if (first > INT32_MAX || last - first > INT32_MAX) return 0;
    return AppendHit(static_cast<int32_t>(first), static_cast<int32_t>(last - first));
}

// 1 when the finder found at least one match, also when a hit could not be
// stored: the scan ends there and keeps what was appended before. `find` is
// a window finder of the aimed pattern, run window by window.
inline int RunMatchLoop(ScanState& scan, Finder find) {
    int found = 0;
    Position start = 0;
    for (;;) {
        const Position last = FindWindowed(scan, find, scan.scanSpan, start, scan.source->size);
        if (last == kNoMatch) break;
        found = 1;
        if (!RecordHit(scan.matchStart, last)) break;
        start = last + 1;
    }
    return found;
}

// The same loop for a finder that works in text positions (star items).
inline int RunTextMatchLoop(ScanState& scan, Finder find) {
    int found = 0;
    Position start = 0;
    for (;;) {
        const Position last = find(scan, start);
        if (last == kNoMatch) break;
        found = 1;
        if (!RecordHit(scan.matchStart, last)) break;
        start = last + 1;
    }
    return found;
}

}  // namespace trawl
