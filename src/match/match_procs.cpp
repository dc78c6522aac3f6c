#include "match/match_procs.h"

#include "match/match_loop.h"
#include "match/prescan.h"

namespace trawl {
namespace {

using Aim = bool (*)(ScanState& scan, const SearchItem& item);
using MatchLoop = int (*)(ScanState& scan);

template <Finder find>
int RunFinderLoop(ScanState& scan) {
    return RunMatchLoop(scan, find);
}

template <Finder find>
int RunTextFinderLoop(ScanState& scan) {
    return RunTextMatchLoop(scan, find);
}

template <Aim aim, MatchLoop loop>
int MatchAimedItem(const platform::FileEntry* findData) {
    ScanState& scan = runState.scan;
    BeginScan(scan, findData);
    const SearchItem* item = runState.current.currentItem;
    if (item == nullptr || !aim(scan, *item)) return 0;
    return loop(scan);
}

template <Finder find>
int MatchPatternItem(const platform::FileEntry* findData) {
    return MatchAimedItem<AimAtItem, RunFinderLoop<find>>(findData);
}

template <Finder find>
int MatchStarItem(const platform::FileEntry* findData) {
    return MatchAimedItem<AimAtStarItem, RunTextFinderLoop<find>>(findData);
}

// A fast item that the single pass of a boolean expression has already
// scanned records the matches kept for it instead of scanning again.
template <MatchLoop loop>
int MatchFastItem(const platform::FileEntry* findData) {
    SearchItem* item = runState.current.currentItem;
    if (item != nullptr && item->plan.prescan.ready) return RecordPrescannedMatches(*item);
    return MatchAimedItem<AimAtItem, loop>(findData);
}

// The case is read at every call, not fixed at preparation.
Position FindByteByCase(ScanState& scan, Position start) {
    return runState.flags.caseSensitive ? FindByte(scan, start) : FindByteFolded(scan, start);
}

}  // namespace

int MatchExact(const platform::FileEntry* findData) { return MatchPatternItem<FindExact>(findData); }
int MatchFolded(const platform::FileEntry* findData) { return MatchPatternItem<FindExactFolded>(findData); }
int MatchByte(const platform::FileEntry* findData) { return MatchPatternItem<FindByteByCase>(findData); }
int MatchBinary(const platform::FileEntry* findData) { return MatchPatternItem<FindExact>(findData); }
int MatchBinaryByte(const platform::FileEntry* findData) { return MatchPatternItem<FindByte>(findData); }
int MatchWild(const platform::FileEntry* findData) { return MatchPatternItem<FindWild>(findData); }
int MatchWildFolded(const platform::FileEntry* findData) { return MatchPatternItem<FindWildFolded>(findData); }
int MatchEscaped(const platform::FileEntry* findData) { return MatchPatternItem<FindEscaped>(findData); }
int MatchEscapedFolded(const platform::FileEntry* findData) { return MatchPatternItem<FindEscapedFolded>(findData); }
int MatchStar(const platform::FileEntry* findData) { return MatchStarItem<FindStar>(findData); }
int MatchStarFolded(const platform::FileEntry* findData) { return MatchStarItem<FindStarFolded>(findData); }

int MatchLiteralFast(const platform::FileEntry* findData) { return MatchFastItem<RunLiteralMatchLoop>(findData); }
int MatchElementsFast(const platform::FileEntry* findData) {
    return MatchFastItem<RunFinderLoop<FindElementsFast>>(findData);
}
int MatchStarFast(const platform::FileEntry* findData) { return MatchStarItem<FindStarFast>(findData); }

bool BytePlanFitsRunCase(const SearchItem& item) {
    return (item.plan.fast.literal.foldTable == nullptr) == (runState.flags.caseSensitive != 0);
}

// A call under the other case than the plan's takes the reference path.
int MatchByteFast(const platform::FileEntry* findData) {
    const SearchItem* item = runState.current.currentItem;
    if (item == nullptr || !BytePlanFitsRunCase(*item)) return MatchByte(findData);
    return MatchLiteralFast(findData);
}

}  // namespace trawl
