// The whole-word test for a complete match [M, Z] found from scan start S.
#pragma once

#include "match/matcher_state.h"

namespace trawl {

inline bool IsDelimiter(const ScanState& scan, Position at) { return scan.wordDelimiters[scan.text[at]] != 0; }

// Accepts when whole words are off, or M == S (a match at the scan start
// begins a word: the start of the text or the byte after the previous hit), or
// Z is the last text byte, or the bytes on both sides are delimiters. The
// neighbours are read only in the last case, where S < M gives M - 1 >= 0 and
// Z < N - 1 gives Z + 1 <= N - 1: the test never reads outside the text. It
// judges the text's own bytes, also for folded finders.
inline bool AcceptsWholeWord(const ScanState& scan, Position /*start*/, Position first, Position last) {
    if (!scan.wholeWords) return true;
    return (first == 0 || IsDelimiter(scan, first - 1)) && (last == scan.textSize - 1 || IsDelimiter(scan, last + 1));
}

}  // namespace trawl
