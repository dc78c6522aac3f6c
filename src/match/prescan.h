// One pass over the file for the items of a boolean expression. Each item
// would otherwise scan the whole file on its own, so a file larger than the
// caches is read from memory once per item. The prescan runs the items' fast
// finders side by side over the file in chunks that stay in the cache (the
// exact literal items in one fused pass over each chunk, fused_literal.h), and
// keeps each item's matches until its MatchProc runs; the MatchProc then
// records exactly those matches, so the hits and their order are what the
// items' own scans would give, appended when the evaluation runs each item.
#pragma once

#include <cstdint>

#include "expr/search_item.h"
#include "match/scan_context.h"

namespace trawl {

// Bytes of text the items take turns on: small enough that the second and
// later items find the chunk in the cache the first one brought it into.
constexpr int64_t kPrescanChunk = 64 * 1024;

// Scans the mapped file for every compiled item whose fast finder can stop at
// a chunk end (plain, wildcard and escape items), when there are two or more.
// An item whose matches cannot be kept (no memory, or more than a bounded
// number) is left to scan on its own later. Allocates the match blocks; ReleasePrescan frees what is left.
void PrescanItems(ScanContext& context, int64_t chunkBytes = kPrescanChunk);

// For an item whose matches are ready: records them as its MatchProc loop
// would (stopping at the first that cannot be stored), releases them, and
// returns 1 when there was at least one.
int RecordPrescannedMatches(ScanContext& context, const SearchItem& item);

// The most matches one item's block keeps (see KeepMatch in prescan.cpp).
constexpr int32_t kMaxKeptMatches = 1 << 20;

// Appends a match to `matches`, doubling the block when it is full; false
// when it cannot grow or holds kMaxKeptMatches already.
bool KeepMatch(PrescanMatches& matches, Position first, Position last);
// Makes the block hold at least `capacity` matches (at most kMaxKeptMatches),
// its matches kept; false, with the block as it was, when it cannot.
bool ReserveMatches(PrescanMatches& matches, int32_t capacity);

// Releases every item's prescanned matches that no MatchProc took.
void ReleasePrescan(ScanContext& context);

}  // namespace trawl
