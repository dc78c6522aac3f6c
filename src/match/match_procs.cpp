/*
 * Binds each MatchProc to a finder, a way of aiming the scan and a match loop, all fixed at
 * compile time through template arguments. A call resets the context's shared ScanState, aims it
 * at the item and runs the loop, which hands each match to the sink. Fast plain, wildcard and
 * escape items first look for matches kept by the prescan. Preparation and prescan recognise these
 * functions by address, so two with equal bodies still count as different choices.
 */
#include "match/match_procs.h"

#include "match/match_loop.h"
#include "match/prescan.h"

namespace trawl {
namespace {

using Aim = bool (*)(ScanState& scan, const SearchItem& item);
using MatchLoop = int (*)(ScanContext& context, const SearchItem& item);

template <Finder find>
int RunFinderLoop(ScanContext& context, const SearchItem& item) {
    return RunMatchLoop(context, item, find);
}

template <Finder find>
int RunTextFinderLoop(ScanContext& context, const SearchItem& item) {
    return RunTextMatchLoop(context, item, find);
}

// The order matters: BeginScan clears the whole ScanState, so it must precede `aim`, and the loop
// reads the pattern fields that `aim` fills. An item that cannot be aimed at returns 0 without
// reaching the sink.
template <Aim aim, MatchLoop loop>
int MatchAimedItem(ScanContext& context, const SearchItem& item) {
    BeginScan(context.scan, context);
    if (!aim(context.scan, item)) return 0;
    return loop(context, item);
}

template <Finder find>
int MatchPatternItem(ScanContext& context, const SearchItem& item) {
    return MatchAimedItem<AimAtItem, RunFinderLoop<find>>(context, item);
}

// Star items need the text-position loop: aiming at one leaves scanSpan at 0, so the windowed loop
// would have no match length to derive its limit from.
template <Finder find>
int MatchStarItem(ScanContext& context, const SearchItem& item) {
    return MatchAimedItem<AimAtStarItem, RunTextFinderLoop<find>>(context, item);
}

// A fast item that the single pass of a boolean expression has already
// scanned records the matches kept for it instead of scanning again.
template <MatchLoop loop>
int MatchFastItem(ScanContext& context, const SearchItem& item) {
    // `ready` with a count of 0 is a complete answer too: the result is 0 and nothing is scanned.
    // Recording releases the block and clears `ready`, so another call scans the text.
    if (context.itemScans != nullptr && context.itemScans[RowOf(context, item)].prescan.ready)
        return RecordPrescannedMatches(context, item);
    return MatchAimedItem<AimAtItem, loop>(context, item);
}

// The case is read at every call, not fixed at preparation.
Position FindByteByCase(ScanState& scan, Position start) {
    return scan.caseSensitive ? FindByte(scan, start) : FindByteFolded(scan, start);
}

}  // namespace

int MatchExact(ScanContext& context, const SearchItem& item) { return MatchPatternItem<FindExact>(context, item); }
int MatchFolded(ScanContext& context, const SearchItem& item) {
    return MatchPatternItem<FindExactFolded>(context, item);
}
int MatchByte(ScanContext& context, const SearchItem& item) { return MatchPatternItem<FindByteByCase>(context, item); }
int MatchBinary(ScanContext& context, const SearchItem& item) { return MatchPatternItem<FindExact>(context, item); }
int MatchBinaryByte(ScanContext& context, const SearchItem& item) { return MatchPatternItem<FindByte>(context, item); }
int MatchWild(ScanContext& context, const SearchItem& item) { return MatchPatternItem<FindWild>(context, item); }
int MatchWildFolded(ScanContext& context, const SearchItem& item) {
    return MatchPatternItem<FindWildFolded>(context, item);
}
int MatchEscaped(ScanContext& context, const SearchItem& item) { return MatchPatternItem<FindEscaped>(context, item); }
int MatchEscapedFolded(ScanContext& context, const SearchItem& item) {
    return MatchPatternItem<FindEscapedFolded>(context, item);
}
int MatchStar(ScanContext& context, const SearchItem& item) { return MatchStarItem<FindStar>(context, item); }
int MatchStarFolded(ScanContext& context, const SearchItem& item) {
    return MatchStarItem<FindStarFolded>(context, item);
}

int MatchLiteralFast(ScanContext& context, const SearchItem& item) {
    return MatchFastItem<RunLiteralMatchLoop>(context, item);
}
int MatchElementsFast(ScanContext& context, const SearchItem& item) {
    return MatchFastItem<RunFinderLoop<FindElementsFast>>(context, item);
}
int MatchStarFast(ScanContext& context, const SearchItem& item) { return MatchStarItem<FindStarFast>(context, item); }

// A null fold table marks an exact plan. A folded plan under caseSensitive = 1 compares false with
// true, so it does not fit.
bool BytePlanFitsRunCase(const SearchItem& item, const RunFlags& flags) {
    return (item.plan.fast.literal.foldTable == nullptr) == (flags.caseSensitive != 0);
}

// A call under the other case than the plan's takes the reference path.
int MatchByteFast(ScanContext& context, const SearchItem& item) {
    if (!BytePlanFitsRunCase(item, *context.settings.flags)) return MatchByte(context, item);
    return MatchLiteralFast(context, item);
}

}  // namespace trawl
