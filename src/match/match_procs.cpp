#include "match/match_procs.h"

#include "match/match_loop.h"

namespace trawl {
namespace {

template <Finder find>
int MatchPatternItem(const platform::FileEntry* findData) {
    ScanState& scan = runState.scan;
    BeginScan(scan, findData);
    const SearchItem* item = runState.current.currentItem;
    if (item == nullptr || !AimAtItem(scan, *item)) return 0;
    return RunMatchLoop(scan, find);
}

template <Finder find>
int MatchStarItem(const platform::FileEntry* findData) {
    ScanState& scan = runState.scan;
    BeginScan(scan, findData);
    const SearchItem* item = runState.current.currentItem;
    if (item == nullptr || !AimAtStarItem(scan, *item)) return 0;
    return RunMatchLoop(scan, find);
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

}  // namespace trawl
