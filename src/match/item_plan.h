// Per-item and per-segment results of the matcher preparation beyond the
// Quick Search tables. Plain data, filled by PrepareMatchers.
#pragma once

#include <cstdint>

#include "match/fast/literal_search.h"
#include "match/fast/wild_filter.h"

namespace trawl {

// A wildcard or escape pattern parsed into its elements, each matching one
// text byte b when (b & mask) == value: a literal byte (or the literal '?' of
// an escape element) has mask 0xFF, a wildcard has mask 0 and value 0. A
// pattern of at most kMaxElements bytes has at most that many elements.
constexpr int32_t kMaxElements = 544;

struct ElementPlan {
    int32_t count;                // elements in use; the match covers this many bytes
    uint8_t value[kMaxElements];  // element i, in pattern order
    uint8_t mask[kMaxElements];
};

// The fast finders' plans, built for the case the item's reference MatchProc
// compares in (fold table or none): `literal` for plain patterns, `wild` for
// wildcard and escape patterns. Only the one that fits the type is filled.
struct FastPlans {
    fast::LiteralPlan literal;
    fast::WildPlan wild;
};

struct SegmentPlan {
    ElementPlan elements;  // TERM_WILDCARD and TERM_ESCAPED segments
    FastPlans fast;
};

// The matches of one item found ahead of its MatchProc by the single pass of
// a boolean expression (prescan.h), in the order the finder reports them, as
// the first and last text position of each. The block is the scan's; it is
// released when the MatchProc has recorded the matches, or at the end of the
// search.
struct PrescanMatches {
    int64_t* pairs;     // first and last position of each match
    int32_t count;      // matches held
    int32_t capacity;   // matches the block can hold
    int32_t ready;      // 1: complete; the MatchProc records these instead of scanning
};

struct ItemPlan {
    ElementPlan elements;  // TERM_WILDCARD and TERM_ESCAPED items
    FastPlans fast;
};

}  // namespace trawl
