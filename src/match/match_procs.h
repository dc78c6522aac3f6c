// The MatchProcs: each finds every occurrence of `item` in the context's text
// and hands it to the context's sink; 1 when it found one.
#pragma once

#include "expr/search_item.h"
#include "match/scan_context.h"

namespace trawl {

int MatchExact(ScanContext& context, const SearchItem& item);       // case-sensitive plain; UTF-16
int MatchFolded(ScanContext& context, const SearchItem& item);      // case-insensitive plain
int MatchByte(ScanContext& context, const SearchItem& item);        // one byte; case chosen per finder call
int MatchBinary(ScanContext& context, const SearchItem& item);      // byte strings
int MatchBinaryByte(ScanContext& context, const SearchItem& item);  // one-byte byte strings
int MatchWild(ScanContext& context, const SearchItem& item);
int MatchWildFolded(ScanContext& context, const SearchItem& item);
int MatchEscaped(ScanContext& context, const SearchItem& item);
int MatchEscapedFolded(ScanContext& context, const SearchItem& item);
int MatchStar(ScanContext& context, const SearchItem& item);
int MatchStarFolded(ScanContext& context, const SearchItem& item);

// The fast twins, chosen at preparation in place of the MatchProcs above;
// each needs the item's fast plans (ItemPlan::fast, SegmentPlan::fast).
int MatchLiteralFast(ScanContext& context, const SearchItem& item);   // MatchExact, MatchFolded, MatchBinary*
int MatchByteFast(ScanContext& context, const SearchItem& item);      // MatchByte
int MatchElementsFast(ScanContext& context, const SearchItem& item);  // MatchWild*, MatchEscaped*
int MatchStarFast(ScanContext& context, const SearchItem& item);      // MatchStar, MatchStarFolded

// MatchByte reads the case at every call, but a one-byte item's literal plan
// holds the case of the preparation: whether it serves the run's case now.
bool BytePlanFitsRunCase(const SearchItem& item, const RunFlags& flags);

}  // namespace trawl
