// The finders: each looks for the leftmost acceptable match of the pattern in
// `scan` that begins at or after `start`, reading only text bytes below the
// limit that `scan.lastWindow` was derived from. A finder given an empty
// pattern (no byte, no element, no non-empty segment) reports no match.
#pragma once

#include "match/matcher_state.h"

namespace trawl {

struct ScanContext;
struct SearchItem;

// Sets scan.matchStart and returns the last matched byte, or kNoMatch.
using Finder = Position (*)(ScanState& scan, Position start);

// Plain patterns: Quick Search with the guard (any length >= 1), and one byte.
Position FindExact(ScanState& scan, Position start);
Position FindExactFolded(ScanState& scan, Position start);
Position FindByte(ScanState& scan, Position start);
Position FindByteFolded(ScanState& scan, Position start);

// Element patterns (scan.scanElements): one position at a time, no skips.
Position FindWild(ScanState& scan, Position start);
Position FindWildFolded(ScanState& scan, Position start);
Position FindEscaped(ScanState& scan, Position start);
Position FindEscapedFolded(ScanState& scan, Position start);

// Star items (scan.segments): the segments in order, per the whole-word flag.
// Unlike the others, these take and return text positions: their segments are
// looked for window by window (window_scan.h), however far apart they lie.
Position FindStar(ScanState& scan, Position start);
Position FindStarFolded(ScanState& scan, Position start);

// The fast twins (fast_finders.cpp, star.cpp): the same contract and the same
// result as the finder named in each comment, from the plans in scan.scanFast
// (built with the fold table when the twin replaces a folded finder).
Position FindLiteralFast(ScanState& scan, Position start);   // FindExact, FindByte (and Folded)
// RunMatchLoop with FindLiteralFast, the same hits in the same order, with
// the matches listed a batch at a time, window by window.
int RunLiteralMatchLoop(ScanContext& context, const SearchItem& item);
Position FindElementsFast(ScanState& scan, Position start);  // FindWild, FindEscaped (and Folded)
Position FindStarFast(ScanState& scan, Position start);      // FindStar, FindStarFolded

}  // namespace trawl
