// Star items: the segments between the stars, found in order with the finder
// of each segment's kind. FindStar and FindStarFolded differ only in the
// family of segment finders.
#include "expr/search_item.h"
#include "match/finders.h"
#include "match/window_scan.h"

namespace trawl {
namespace {

struct SegmentFinders {
    Finder byte;     // TERM_PLAIN, one byte
    Finder exact;    // TERM_PLAIN, two or more bytes
    Finder wild;     // TERM_WILDCARD
    Finder escaped;  // TERM_ESCAPED
};

constexpr SegmentFinders kExactFamily{FindByte, FindExact, FindWild, FindEscaped};
constexpr SegmentFinders kFoldedFamily{FindByteFolded, FindExactFolded, FindWildFolded, FindEscapedFolded};
// The segments' fast plans carry the case, so one family serves both.
constexpr SegmentFinders kFastFamily{FindLiteralFast, FindLiteralFast, FindElementsFast, FindElementsFast};

bool IsEmptySegment(const SearchSegment& segment) { return segment.length <= 0; }

// The first segment with a byte in it (the anchor in whole-word mode), or -1.
int32_t FirstNonEmptySegment(const ScanState& scan) {
    for (int32_t i = 0; i < scan.segmentCount; ++i)
        if (!IsEmptySegment(scan.segments[i])) return i;
    return -1;
}

// Bytes a match of the segment covers.
Position SegmentSpan(const SearchSegment& segment) {
    return segment.type == TERM_PLAIN ? segment.length : segment.plan.elements.count;
}

// Where a match of the first segment (the match's start) must end: its start
// lies in the scan's range; the later segments may lie anywhere after it.
Position AnchorLimit(const ScanState& scan, const SearchSegment& anchor) {
    return RangeMatchLimit(scan, SegmentSpan(anchor), scan.source->size);
}

// Fills the pattern part of `scan` from `segment` and finds its leftmost
// match from `from` on that ends before `limit`, window by window (text
// positions).
Position FindSegmentBefore(ScanState& scan, const SegmentFinders& family, const SearchSegment& segment,
                           Position from, Position limit) {
    if (segment.length > kPatternSize) return kNoMatch;
    scan.scanPattern = segment.pattern;
    scan.scanLength = segment.length;
    scan.scanShiftTable = segment.shiftTable;
    scan.scanGuard = segment.shiftGuard;
    scan.scanElements = nullptr;
    scan.scanFast = &segment.plan.fast;
    switch (segment.type) {
        case TERM_PLAIN:
            return FindWindowed(scan, segment.length == 1 ? family.byte : family.exact, segment.length, from, limit);
        case TERM_WILDCARD:
        case TERM_ESCAPED:
            scan.scanElements = &segment.plan.elements;
            // An escape segment's window is its element count, not its length.
            return FindWindowed(scan, segment.type == TERM_WILDCARD ? family.wild : family.escaped,
                                segment.plan.elements.count, from, limit);
        default:
            return kNoMatch;
    }
}

// Matches the segments first..C-1 in order, the first from `from` on, each
// ending before `limit` and starting after the previous one's last byte.
// True with the last matched byte in *last (from - 1 when all are empty).
bool FindRestSegments(ScanState& scan, const SegmentFinders& family, int32_t first, Position from, Position limit,
                      Position* last) {
    Position reached = from - 1;
    for (int32_t i = first; i < scan.segmentCount; ++i) {
        const SearchSegment& segment = scan.segments[i];
        if (IsEmptySegment(segment)) continue;
        const Position end = FindSegmentBefore(scan, family, segment, from, limit);
        if (end == kNoMatch) return false;
        reached = end;
        from = end + 1;
    }
    *last = reached;
    return true;
}

// Without whole words: every segment at its leftmost occurrence after the
// previous one. A missing segment means no match anywhere after `start`.
Position FindSegments(ScanState& scan, const SegmentFinders& family, Position start) {
    const int32_t first = FirstNonEmptySegment(scan);
    if (first < 0) return kNoMatch;
    const Position textSize = scan.source->size;
    const SearchSegment& anchor = scan.segments[first];
    const Position end = FindSegmentBefore(scan, family, anchor, start, AnchorLimit(scan, anchor));
    if (end == kNoMatch) return kNoMatch;
    const Position matchStart = scan.matchStart;
    Position last = kNoMatch;
    if (!FindRestSegments(scan, family, first + 1, end + 1, textSize, &last)) return kNoMatch;
    scan.matchStart = matchStart;
    return last;
}

// Whole words (run with scan.wholeWords cleared, so that the segment finders
// make no word test of their own): the anchor must begin a word, that is start
// the text or follow a delimiter, and every later segment must end before the
// word end D. A rejected or failed anchor occurrence is passed over and the
// anchor is looked for again after it.
Position FindWordSegments(ScanState& scan, const SegmentFinders& family, Position start) {
    const int32_t anchor = FirstNonEmptySegment(scan);
    if (anchor < 0 || start >= scan.source->size) return kNoMatch;
    const SearchSegment& anchorSegment = scan.segments[anchor];
    Position from = start;
    for (;;) {
        const Position anchorEnd = FindSegmentBefore(scan, family, anchorSegment, from, AnchorLimit(scan, anchorSegment));
        if (anchorEnd == kNoMatch) return kNoMatch;
        const Position matchStart = scan.matchStart;
        from = anchorEnd + 1;
        // Neither the byte after the previous hit nor the one after a
        // passed-over occurrence begins a word of itself: the start of the
        // text or a delimiter before it does.
        if (matchStart != 0 && !IsDelimiterAt(scan, matchStart - 1)) continue;
        const Position wordEnd = NextDelimiter(scan, anchorEnd + 1);
        Position last = kNoMatch;
        if (FindRestSegments(scan, family, anchor + 1, anchorEnd + 1, wordEnd, &last)) {
            scan.matchStart = matchStart;
            return last;
        }
    }
}

Position FindStarWith(ScanState& scan, const SegmentFinders& family, Position start) {
    if (!scan.wholeWords) return FindSegments(scan, family, start);
    scan.wholeWords = 0;
    const Position last = FindWordSegments(scan, family, start);
    scan.wholeWords = 1;
    return last;
}

}  // namespace

Position FindStar(ScanState& scan, Position start) { return FindStarWith(scan, kExactFamily, start); }
Position FindStarFolded(ScanState& scan, Position start) { return FindStarWith(scan, kFoldedFamily, start); }
Position FindStarFast(ScanState& scan, Position start) { return FindStarWith(scan, kFastFamily, start); }

}  // namespace trawl
