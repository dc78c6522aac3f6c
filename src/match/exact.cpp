// Plain patterns: FindExact (Quick Search with the guard), FindByte, and their
// folded twins.
#include "match/finders.h"
#include "match/fold_policy.h"
#include "match/whole_word.h"

namespace trawl {
namespace {

// Invariant at the top of the loop: start <= W <= E = lastWindow, so the window
// [W, W + n - 1] lies below the limit. The byte after a window, t[W + n], is
// read only when W < E (plain miss) or W + g < E (after a last-byte hit), so
// it is at most t[E - 1 + n] = t[limit - 1]: nothing at or past the limit is
// read, even when the match ends on the last byte of a page-sized file.
template <class Fold>
Position FindExactWith(ScanState& scan, Position start) {
    const Fold fold(scan);
    const uint8_t* text = scan.text;
    const uint8_t* pattern = scan.scanPattern;
    const int32_t* shift = scan.scanShiftTable;
    const Position n = scan.scanLength;
    const Position guard = scan.scanGuard;
    const Position last = scan.lastWindow;
    if (n < 1 || start < 0 || start > last) return kNoMatch;

    const uint8_t lastByte = pattern[n - 1];
    Position w = start;
    for (;;) {
        if (fold(text[w + n - 1]) != lastByte) {
            if (w == last) return kNoMatch;
            w += shift[fold(text[w + n])];
        } else {
            Position j = n - 2;
            while (j >= 0 && fold(text[w + j]) == pattern[j]) --j;
            if (j < 0 && AcceptsWholeWord(scan, w, w + n - 1)) {
                scan.matchStart = w;
                return w + n - 1;
            }
            // None of the next `guard` windows can hold the pattern.
            if (w + guard >= last) return kNoMatch;
            w += guard + shift[fold(text[w + guard + n])];
        }
        if (w > last) return kNoMatch;
    }
}

template <class Fold>
Position FindByteWith(ScanState& scan, Position start) {
    const Fold fold(scan);
    const uint8_t* text = scan.text;
    const Position last = scan.lastWindow;
    if (scan.scanLength < 1 || start < 0) return kNoMatch;
    const uint8_t wanted = scan.scanPattern[0];
    for (Position w = start; w <= last; ++w) {
        if (fold(text[w]) == wanted && AcceptsWholeWord(scan, w, w)) {
            scan.matchStart = w;
            return w;
        }
    }
    return kNoMatch;
}

}  // namespace

Position FindExact(ScanState& scan, Position start) { return FindExactWith<ExactBytes>(scan, start); }
Position FindExactFolded(ScanState& scan, Position start) { return FindExactWith<FoldedBytes>(scan, start); }
Position FindByte(ScanState& scan, Position start) { return FindByteWith<ExactBytes>(scan, start); }
Position FindByteFolded(ScanState& scan, Position start) { return FindByteWith<FoldedBytes>(scan, start); }

}  // namespace trawl
