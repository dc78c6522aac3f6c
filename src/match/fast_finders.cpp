// The fast twins of the plain and element finders. The vector search returns
// the leftmost occurrence at or after a position, so the leftmost acceptable
// match is the first occurrence the whole-word test accepts: a rejected one is
// passed over by searching again from the byte after its start, exactly as the
// reference finders move on to the next window. Only occurrences get their
// neighbours tested.
#include <algorithm>

#include "match/finders.h"
#include "match/match_loop.h"
#include "match/whole_word.h"
#include "match/window_scan.h"

namespace trawl {

namespace {

// The limit is lastWindow + n: the segment's word end for star segments, the
// text size otherwise. Nothing at or after it is read. `search` is the plan's
// occurrence search, (plan, text, limit, from) -> first start or < 0.
template <typename Plan, typename Search>
Position FindFirstAccepted(ScanState& scan, Position start, const Plan& plan, Position length,
                           Search search) {
    const Position limit = scan.lastWindow + length;
    for (Position from = start;;) {
        const Position first = search(plan, scan.text, limit, from);
        if (first < 0) return kNoMatch;
        const Position last = first + length - 1;
        if (AcceptsWholeWord(scan, first, last)) {
            scan.matchStart = first;
            return last;
        }
        from = first + 1;
    }
}

}  // namespace

Position FindLiteralFast(ScanState& scan, Position start) {
    const fast::LiteralPlan& plan = scan.scanFast->literal;
    return FindFirstAccepted(scan, start, plan, plan.length, fast::FindLiteral);
}

namespace {

// RunLiteralMatchLoop within the window EnterWindow chose: records the
// accepted matches from window position `from` on and returns the first
// window position not yet ruled out, or kNoMatch once the sink ended the
// item's scan.
Position RecordLiteralsInWindow(ScanContext& context, const SearchItem& item, const fast::LiteralPlan& plan,
                                Position from, int* found) {
    const ScanState& scan = context.scan;
    const Position limit = scan.lastWindow + plan.length;
    // 2 KiB of stack; a batch of 256 makes the cost of entering the search
    // negligible against the matches it lists.
    constexpr int32_t kBatch = 256;
    int64_t positions[kBatch];
    for (;;) {
        const int32_t count = fast::CollectLiterals(plan, scan.text, limit, from, positions, kBatch);
        for (int32_t i = 0; i < count; ++i) {
            const Position first = positions[i];
            if (first < from) continue;  // overlaps the hit before it
            const Position last = first + plan.length - 1;
            if (!AcceptsWholeWord(scan, first, last)) continue;
            *found = 1;
            if (!RecordMatch(context, item, first + scan.origin, last + scan.origin)) return kNoMatch;
            from = last + 1;
        }
        if (count < kBatch) return from;
        from = std::max(from, positions[kBatch - 1] + 1);
    }
}

}  // namespace

int RunLiteralMatchLoop(ScanContext& context, const SearchItem& item) {
    ScanState& scan = context.scan;
    const fast::LiteralPlan& plan = scan.scanFast->literal;
    int found = 0;
    Position from = scan.rangeFirst;  // the first start not yet ruled out (text position)
    const Position limit = RangeMatchLimit(scan, plan.length, scan.source->size);
    for (;;) {
        const Position lastStart = EnterWindow(scan, from, plan.length, limit);
        if (lastStart == kNoMatch) return found;
        const Position resume = RecordLiteralsInWindow(context, item, plan, from - scan.origin, &found);
        if (resume == kNoMatch) return found;
        // Every start up to lastStart was judged; a hit may reach beyond it.
        from = std::max(resume + scan.origin, lastStart + 1);
    }
}

Position FindElementsFast(ScanState& scan, Position start) {
    const fast::WildPlan& plan = scan.scanFast->wild;
    return FindFirstAccepted(scan, start, plan, plan.elementCount, fast::FindWildCandidate);
}

}  // namespace trawl
