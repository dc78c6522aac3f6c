// Finding matches of a bounded span through the source's windows, in text
// positions. A window is entered so that a finder run in it judges exactly
// what it would judge over the whole text: the byte before its first start
// and the byte after its last match byte are inside the window unless they
// lie outside the text. So a finder's whole-word test, which takes window
// position 0 and textSize - 1 for the text's ends, is right in every window,
// and a match that crosses one window's end is found whole in the next.
#pragma once

#include "match/finders.h"
#include "match/matcher_state.h"

namespace trawl {

// Aims the finder fields of `scan` at a window holding the starts from `from`
// on of matches of `span` bytes that end before `limit`: sets text, textSize,
// origin and lastWindow. Returns the last start this window can judge (text
// position), or kNoMatch when no start from `from` on is left in the text.
inline Position EnterWindow(ScanState& scan, Position from, Position span, Position limit) {
    TextSource& source = *scan.source;
    if (from < 0) from = 0;
    for (;;) {
        if (limit > source.size) limit = source.size;
        if (span < 1 || from > limit - span) return kNoMatch;
        // One byte before `from` for the left neighbour, one after the last
        // match byte for the right one.
        const Position first = from > 0 ? from - 1 : 0;
        // A text that ended earlier than known is judged against its new end.
        if (!ReachText(source, first, (from - first) + span + 1)) continue;
        const TextWindow& window = source.window;
        const Position windowEnd = window.origin + window.size;
        // Short of the text's end, the window's last byte is kept as a right
        // neighbour and judged in the next window.
        // ReachText gave windowEnd >= from + span + 1 short of the end, so
        // stop - span >= from: every window judges at least one start.
        const Position usable = windowEnd >= source.size ? source.size : windowEnd - 1;
        const Position stop = usable < limit ? usable : limit;
        scan.text = window.base;
        scan.textSize = (windowEnd >= source.size ? source.size : windowEnd) - window.origin;
        scan.origin = window.origin;
        scan.lastWindow = stop - span - window.origin;
        return stop - span;
    }
}

// The leftmost acceptable match of `span` bytes that starts at or after
// `from` and ends before `limit`, found by `find` window by window: its last
// byte (text position) with scan.matchStart in text positions, or kNoMatch.
inline Position FindWindowed(ScanState& scan, Finder find, Position span, Position from, Position limit) {
    for (;;) {
        const Position lastStart = EnterWindow(scan, from, span, limit);
        if (lastStart == kNoMatch) return kNoMatch;
        const Position last = find(scan, from - scan.origin);
        if (last != kNoMatch) {
            scan.matchStart += scan.origin;
            return last + scan.origin;
        }
        from = lastStart + 1;
    }
}

// The byte at text position `at` (< source->size), fetching its window when
// the current one does not hold it; false when the text ends before it.
inline bool ByteAt(ScanState& scan, Position at, uint8_t* byte) {
    TextSource& source = *scan.source;
    if (!ReachText(source, at, 1)) return false;
    *byte = source.window.base[at - source.window.origin];
    return true;
}

// Whether the byte at text position `at` is a word delimiter; false when the
// text ends before it.
inline bool IsDelimiterAt(ScanState& scan, Position at) {
    uint8_t byte = 0;
    return ByteAt(scan, at, &byte) && scan.wordDelimiters[byte] != 0;
}

// The first delimiter at or after `from`, or the end of the text.
inline Position NextDelimiter(ScanState& scan, Position from) {
    TextSource& source = *scan.source;
    while (from < source.size) {
        if (!ReachText(source, from, 1)) break;
        const TextWindow& window = source.window;
        const Position windowEnd = window.origin + window.size < source.size ? window.origin + window.size : source.size;
        for (; from < windowEnd; ++from)
            if (scan.wordDelimiters[window.base[from - window.origin]] != 0) return from;
    }
    return from < source.size ? from : source.size;
}

}  // namespace trawl
