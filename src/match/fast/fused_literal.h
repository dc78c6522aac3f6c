// Several exact literals searched in one pass. Each pattern's own search is
// compute-bound at a few loads and compares per vector, so k patterns searched
// one after the other cost k passes even when the text stays in the cache;
// here each block of text is tested against every pattern's filter positions
// while it is in the registers and the first cache level, the blocks with no
// candidate for any pattern cost one test of the ORed masks, and a candidate
// is verified for its own pattern only.
//
// Contract: for every pattern i and every start p in [from, r) at which
// pattern i matches completely (overlapping occurrences included), hit(context,
// i, p) is called, and for each i in increasing p; r, the returned end of what
// was examined, lies in [from, until] (r == from: nothing was examined, as on
// the scalar path or a text shorter than a vector plus the longest pattern).
// The caller goes on from r with each pattern's own search. No read outside
// [text, text + textSize), no allocation, no C runtime call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/fast/literal_search.h"

namespace trawl::fast {

// The most patterns one pass tests; the items of an expression that take
// part in its single pass are bounded by the same number.
inline constexpr int32_t kMaxFusedPlans = 16;

using FusedHitFn = void (*)(void* context, int32_t planIndex, size_t position);

struct FusedLiteralPlan;

using FusedSearchFn = size_t (*)(const FusedLiteralPlan& fused, const uint8_t* text,
                                 size_t textSize, size_t from, size_t until, FusedHitFn hit,
                                 void* context);

// Points to the member plans, which must outlive it.
struct FusedLiteralPlan {
    FusedSearchFn search;  // null: no vector path (nothing is examined)
    int32_t count;         // 2 .. kMaxFusedPlans
    int32_t longest;       // the longest member pattern
    bool third;            // filter on the members' third positions too
    const LiteralPlan* plans[kMaxFusedPlans];
};

// Whether a plan can be a member: exact comparison (a folded plan's filter
// needs several values per position).
inline bool CanFuse(const LiteralPlan& plan) { return plan.foldTable == nullptr; }

// Fills *fused for `count` plans that CanFuse, with the kernel of the active
// instruction set (ActiveSimdPath); returns 1, or 0 when count is outside
// 2 .. kMaxFusedPlans or a plan cannot be a member.
int BuildFusedLiteralPlan(const LiteralPlan* const* plans, int32_t count, FusedLiteralPlan* fused);

inline int64_t FindFused(const FusedLiteralPlan& fused, const uint8_t* text, int64_t textSize,
                         int64_t from, int64_t until, FusedHitFn hit, void* context) {
    if (from < 0) from = 0;
    if (fused.search == nullptr || until <= from || textSize < fused.longest) return from;
    return static_cast<int64_t>(fused.search(fused, text, static_cast<size_t>(textSize),
                                             static_cast<size_t>(from), static_cast<size_t>(until),
                                             hit, context));
}

}  // namespace trawl::fast
