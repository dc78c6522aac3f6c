// The MatchProcs: each finds and records every occurrence of currentItem in
// the mapped file of findData->nFileSizeLow bytes; 1 when it found one.
#pragma once

#include "expr/search_item.h"

namespace trawl {

int MatchExact(const platform::FileEntry* findData);       // case-sensitive plain; UTF-16
int MatchFolded(const platform::FileEntry* findData);      // case-insensitive plain
int MatchByte(const platform::FileEntry* findData);        // one byte; case chosen per finder call
int MatchBinary(const platform::FileEntry* findData);      // byte strings
int MatchBinaryByte(const platform::FileEntry* findData);  // one-byte byte strings
int MatchWild(const platform::FileEntry* findData);
int MatchWildFolded(const platform::FileEntry* findData);
int MatchEscaped(const platform::FileEntry* findData);
int MatchEscapedFolded(const platform::FileEntry* findData);
int MatchStar(const platform::FileEntry* findData);
int MatchStarFolded(const platform::FileEntry* findData);

// The fast twins, chosen at preparation in place of the MatchProcs above;
// each needs the item's fast plans (ItemPlan::fast, SegmentPlan::fast).
int MatchLiteralFast(const platform::FileEntry* findData);   // MatchExact, MatchFolded, MatchBinary*
int MatchByteFast(const platform::FileEntry* findData);      // MatchByte
int MatchElementsFast(const platform::FileEntry* findData);  // MatchWild*, MatchEscaped*
int MatchStarFast(const platform::FileEntry* findData);      // MatchStar, MatchStarFolded

// MatchByte reads the case at every call, but a one-byte item's literal plan
// holds the case of the preparation: whether it serves the run's case now.
bool BytePlanFitsRunCase(const SearchItem& item);

}  // namespace trawl
