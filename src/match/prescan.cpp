#include "match/prescan.h"

#include <algorithm>

#include "match/fast/fused_literal.h"
#include "match/match_loop.h"
#include "match/match_procs.h"
#include "match/whole_word.h"
#include "match/window_scan.h"

namespace trawl {
namespace {

// Items beyond this many scan on their own; a boolean expression with more
// operands than that is rare, and each lane is a ScanState on the stack.
constexpr int32_t kMaxLanes = fast::kMaxFusedPlans;

enum class LaneKind { Literal, Elements };

// One item's scan, stopped at a chunk end and resumed at the next, in text
// positions: `from` is the first start not yet examined (the byte after the
// last kept match or later). Its ScanState shows the window the pass is in;
// the whole-word test reads the text around an occurrence, not the chunk, so
// a chunk end changes nothing it decides.
struct Lane {
    const SearchItem* item;
    PrescanMatches* matches;  // the scan's record of the item
    ScanState scan;
    LaneKind kind;
    Position length;  // bytes a match covers
    Position from;
    bool done;
    bool abandoned;  // its matches could not be kept: the item scans on its own
    bool firstOnly;  // the scan wants each item's first match only
};

// The items whose MatchProc is a fast twin that needs only one plan and no
// per-call choice: plain, wildcard and escape items.
bool LaneKindOf(const SearchItem& item, const RunFlags& flags, LaneKind* kind) {
    if (item.matchProc == MatchLiteralFast) {
        *kind = LaneKind::Literal;
        return true;
    }
    if (item.matchProc == MatchByteFast) {
        *kind = LaneKind::Literal;
        return BytePlanFitsRunCase(item, flags);
    }
    if (item.matchProc == MatchElementsFast) {
        *kind = LaneKind::Elements;
        return true;
    }
    return false;
}

void DropMatches(PrescanMatches& matches) {
    platform::Release(matches.pairs);
    matches = PrescanMatches{};
}

// The leftmost occurrence at or after lane.from that ends before endLimit,
// both in window positions, as a text position; < 0 when there is none.
Position NextOccurrence(const Lane& lane, Position endLimit) {
    const FastPlans& plans = *lane.scan.scanFast;
    const Position from = lane.from - lane.scan.origin;
    const Position first = lane.kind == LaneKind::Literal
                               ? fast::FindLiteral(plans.literal, lane.scan.text, endLimit, from)
                               : fast::FindWildCandidate(plans.wild, lane.scan.text, endLimit, from);
    return first < 0 ? kNoMatch : first + lane.scan.origin;
}

// Takes an occurrence at or after lane.from as the fast finder and the
// MatchProc loop would: a rejected occurrence is passed over, an accepted one
// is kept and the scan resumes after it. An occurrence before lane.from (one
// overlapping a kept match, offered by the fused pass) is not a candidate.
void TakeOccurrence(Lane& lane, Position first) {
    if (lane.done || first < lane.from) return;
    const Position last = first + lane.length - 1;
    if (!AcceptsWholeWord(lane.scan, first - lane.scan.origin, last - lane.scan.origin)) {
        lane.from = first + 1;
        return;
    }
    PrescanMatches& matches = *lane.matches;
    if (!KeepMatch(matches, first, last)) {
        DropMatches(matches);
        lane.done = lane.abandoned = true;
        return;
    }
    lane.from = last + 1;
    // Only the first match of each item is wanted: the sink would end the
    // item's scan there.
    if (lane.firstOnly) lane.done = true;
}

// Runs the lane's scan over the occurrences that start before chunkEnd (a
// text position the window can judge up to).
void ScanLane(Lane& lane, Position chunkEnd) {
    const Position endLimit = std::min(lane.scan.textSize, chunkEnd - lane.scan.origin + lane.length - 1);
    while (!lane.done) {
        const Position first = NextOccurrence(lane, endLimit);
        if (first < 0) {
            lane.from = std::max(lane.from, chunkEnd);
            return;
        }
        TakeOccurrence(lane, first);
    }
}

// The exact literal lanes, searched together (fused_literal.h) before each
// lane finishes the chunk on its own.
struct FusedLanes {
    fast::FusedLiteralPlan plan;
    Lane* lanes[fast::kMaxFusedPlans];
    int32_t count;
};

void TakeFusedOccurrence(void* context, int32_t planIndex, size_t position) {
    Lane& lane = *static_cast<FusedLanes*>(context)->lanes[planIndex];
    TakeOccurrence(lane, static_cast<Position>(position) + lane.scan.origin);
}

// Two or more exact literal lanes are fused; false leaves every lane alone.
bool FuseLiteralLanes(Lane* lanes, int32_t laneCount, FusedLanes* fused) {
    const fast::LiteralPlan* plans[fast::kMaxFusedPlans];
    fused->count = 0;
    for (int32_t i = 0; i < laneCount && fused->count < fast::kMaxFusedPlans; ++i) {
        const fast::LiteralPlan& plan = lanes[i].scan.scanFast->literal;
        if (lanes[i].kind != LaneKind::Literal || !fast::CanFuse(plan)) continue;
        plans[fused->count] = &plan;
        fused->lanes[fused->count++] = &lanes[i];
    }
    return fast::BuildFusedLiteralPlan(plans, fused->count, &fused->plan) == 1;
}

// Examines the fused lanes' starts in [the least lane.from, chunkEnd) that
// the fused pass covers; each lane then resumes after what was examined.
void ScanFusedLanes(FusedLanes& fused, Position chunkEnd) {
    Position from = chunkEnd;
    for (int32_t i = 0; i < fused.count; ++i)
        if (!fused.lanes[i]->done) from = std::min(from, fused.lanes[i]->from);
    if (from >= chunkEnd) return;
    const ScanState& scan = fused.lanes[0]->scan;
    const Position examined = scan.origin + fast::FindFused(fused.plan, scan.text, scan.textSize, from - scan.origin,
                                                            chunkEnd - scan.origin, TakeFusedOccurrence, &fused);
    for (int32_t i = 0; i < fused.count; ++i) fused.lanes[i]->from = std::max(fused.lanes[i]->from, examined);
}

bool StartLane(Lane& lane, const ScanContext& context, int32_t row) {
    const SearchItem& item = context.compiled->items[row];
    LaneKind kind;
    if (!LaneKindOf(item, *context.settings.flags, &kind)) return false;
    lane = Lane{};
    lane.item = &item;
    lane.matches = &context.itemScans[row].prescan;
    lane.kind = kind;
    lane.firstOnly = context.firstMatchOnly != 0;
    BeginScan(lane.scan, context);
    if (!AimAtItem(lane.scan, item)) return false;
    lane.length = kind == LaneKind::Literal ? item.plan.fast.literal.length : item.plan.fast.wild.elementCount;
    lane.from = lane.scan.rangeFirst;
    *lane.matches = PrescanMatches{};
    return true;
}

}  // namespace

void PrescanItems(ScanContext& context, int64_t chunkBytes) {
    const CompiledExpression& compiled = *context.compiled;
    if (context.itemScans == nullptr || compiled.items == nullptr) return;
    Lane lanes[kMaxLanes];
    int32_t laneCount = 0;
    for (int32_t i = 0; i < compiled.itemCount && laneCount < kMaxLanes; ++i)
        if (StartLane(lanes[laneCount], context, i)) ++laneCount;
    if (laneCount < 2 || chunkBytes < 1) return;  // one scan gains nothing from taking turns
    FusedLanes fused;
    const bool fusing = FuseLiteralLanes(lanes, laneCount, &fused);
    Position longest = 0;
    for (int32_t i = 0; i < laneCount; ++i) longest = std::max(longest, lanes[i].length);
    TextSource& source = *context.source;
    const Position rangeEnd = lanes[0].scan.rangeEnd;
    // Each window judges the starts from windowStart up to the last one whose
    // match and right neighbour it holds for the longest item.
    for (Position windowStart = lanes[0].scan.rangeFirst; windowStart < std::min(source.size, rangeEnd);) {
        const Position first = windowStart > 0 ? windowStart - 1 : 0;
        if (!ReachText(source, first, (windowStart - first) + longest + 1)) continue;  // the text ended sooner
        const TextWindow& window = source.window;
        const Position windowEnd = std::min(window.origin + window.size, source.size);
        const Position judgedEnd = std::min(rangeEnd, windowEnd >= source.size ? source.size : windowEnd - longest);
        for (int32_t i = 0; i < laneCount; ++i) {
            lanes[i].scan.text = window.base;
            lanes[i].scan.textSize = windowEnd - window.origin;
            lanes[i].scan.origin = window.origin;
        }
        for (Position chunkStart = windowStart; chunkStart < judgedEnd; chunkStart += chunkBytes) {
            const Position chunkEnd = std::min(judgedEnd, chunkStart + chunkBytes);
            if (fusing) ScanFusedLanes(fused, chunkEnd);
            for (int32_t i = 0; i < laneCount; ++i) ScanLane(lanes[i], chunkEnd);
        }
        windowStart = judgedEnd;
    }
    for (int32_t i = 0; i < laneCount; ++i)
        if (!lanes[i].abandoned) lanes[i].matches->ready = 1;
}

// An item with more matches than kMaxKeptMatches is left to scan on its own:
// the blocks held for the items until their MatchProcs run stay below
// kMaxLanes * 8 MiB, so that they cannot take from the hit list the memory
// it would have had without the prescan in any but a nearly full process.
// A lane whose block cannot grow gives up, and its item scans on its own.
bool ReserveMatches(PrescanMatches& matches, int32_t capacity) {
    if (capacity <= matches.capacity) return true;
    if (capacity > kMaxKeptMatches) return false;
    // Not zeroed, and grown in place where the heap can: only the pairs
    // below `count` are ever read.
    auto* pairs = static_cast<int64_t*>(
        platform::Reallocate(matches.pairs, static_cast<size_t>(capacity) * 2 * sizeof(int64_t)));
    if (pairs == nullptr) return false;
    matches.pairs = pairs;
    matches.capacity = capacity;
    return true;
}

bool KeepMatch(PrescanMatches& matches, Position first, Position last) {
    if (matches.count == matches.capacity &&
        !ReserveMatches(matches, matches.capacity == 0 ? 256 : matches.capacity * 2))
        return false;
    matches.pairs[2 * matches.count] = first;
    matches.pairs[2 * matches.count + 1] = last;
    ++matches.count;
    return true;
}

int RecordPrescannedMatches(ScanContext& context, const SearchItem& item) {
    PrescanMatches& matches = context.itemScans[RowOf(context, item)].prescan;
    int found = 0;
    for (int32_t i = 0; i < matches.count; ++i) {
        found = 1;
        if (!RecordMatch(context, item, matches.pairs[2 * i], matches.pairs[2 * i + 1])) break;
    }
    DropMatches(matches);
    return found;
}

void ReleasePrescan(ScanContext& context) {
    if (context.itemScans == nullptr || context.compiled->items == nullptr) return;
    for (int32_t i = 0; i < context.compiled->itemCount; ++i) DropMatches(context.itemScans[i].prescan);
}

}  // namespace trawl
