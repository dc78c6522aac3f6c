// The whole-word test for a complete match [M, Z]: both of its sides must be
// word boundaries, judged on the text's own bytes (also for folded finders).
// The start and the end of the text are the only boundaries that need no
// delimiter; where the previous hit ended makes no difference.
#pragma once

#include "match/matcher_state.h"

namespace trawl {

inline bool IsDelimiter(const ScanState& scan, Position at) { return scan.wordDelimiters[scan.text[at]] != 0; }

// M is the first byte of the text or follows a delimiter. M - 1 is read only
// when M > 0.
inline bool BeginsWord(const ScanState& scan, Position first) { return first == 0 || IsDelimiter(scan, first - 1); }

// Z is the last byte of the text or is followed by a delimiter. Z + 1 is read
// only when Z < N - 1.
inline bool EndsWord(const ScanState& scan, Position last) {
    return last == scan.textSize - 1 || IsDelimiter(scan, last + 1);
}

// Accepts every match when whole words are off, else only one that both
// begins and ends a word. The test never reads outside the text.
inline bool AcceptsWholeWord(const ScanState& scan, Position first, Position last) {
    return !scan.wholeWords || (BeginsWord(scan, first) && EndsWord(scan, last));
}

}  // namespace trawl
