// The fast twins of the plain and element finders. The vector search returns
// the leftmost occurrence at or after a position, so the leftmost acceptable
// match is the first occurrence the whole-word test accepts: a rejected one is
// passed over by searching again from the byte after its start, exactly as the
// reference finders move on to the next window. Only occurrences get their
// neighbours tested.
#include "match/finders.h"
#include "match/whole_word.h"

namespace trawl {

// The limit is lastWindow + n: the segment's word end for star segments, the
// text size otherwise. Nothing at or after it is read.
Position FindLiteralFast(ScanState& scan, Position start) {
    const fast::LiteralPlan& plan = scan.scanFast->literal;
    const Position limit = scan.lastWindow + plan.length;
    for (Position from = start;;) {
        const Position first = fast::FindLiteral(plan, scan.text, limit, from);
        if (first < 0) return kNoMatch;
        const Position last = first + plan.length - 1;
        if (AcceptsWholeWord(scan, start, first, last)) {
            scan.matchStart = first;
            return last;
        }
        from = first + 1;
    }
}

Position FindElementsFast(ScanState& scan, Position start) {
    const fast::WildPlan& plan = scan.scanFast->wild;
    const Position limit = scan.lastWindow + plan.elementCount;
    for (Position from = start;;) {
        const Position first = fast::FindWildCandidate(plan, scan.text, limit, from);
        if (first < 0) return kNoMatch;
        const Position last = first + plan.elementCount - 1;
        if (AcceptsWholeWord(scan, start, first, last)) {
            scan.matchStart = first;
            return last;
        }
        from = first + 1;
    }
}

}  // namespace trawl
