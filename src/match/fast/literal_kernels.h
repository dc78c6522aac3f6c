// Inside the literal search: the kernels of one instruction set, and the
// comparison every kernel runs at a candidate. Not for use outside fast/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/fast/fused_literal.h"
#include "match/fast/literal_search.h"

namespace trawl::fast {

// The kernels of one instruction set. Folded filters come in four shapes,
// indexed by FoldWidthIndex(valueCount) (1, 2 or 4 values per position) or
// kOneBitApartIndex: two values per position that differ in one bit only, as
// a letter and its capital in ASCII do, tested with one OR and one compare
// instead of two compares and an OR.
struct LiteralKernels {
    LiteralSearchFn exactPair;         // two filter positions, exact
    LiteralSearchFn exactTriple;       // three filter positions, exact
    LiteralSearchFn exactOneByte;      // length 1: the filter is the whole comparison
    LiteralSearchFn foldedPair[4];
    LiteralSearchFn foldedTriple[4];
    LiteralSearchFn foldedOneByte[4];
    LiteralSearchFn foldedSingle[4];   // length >= 2 with only one usable position
    LiteralSearchFn foldedNoFilter;    // no position has a small fold preimage
    FusedSearchFn fused;               // several exact patterns in one pass; null: none
    LiteralCollectFn exactPairCollect;    // exactPair .. exactOneByte, listing every match
    LiteralCollectFn exactTripleCollect;
    LiteralCollectFn exactOneByteCollect;
};

inline constexpr int32_t kOneBitApartIndex = 3;

// The template argument of the vector kernels for that shape.
inline constexpr int kOneBitApart = -2;

inline constexpr int32_t FoldWidthIndex(int32_t valueCount) {
    return valueCount <= 1 ? 0 : valueCount == 2 ? 1 : 2;
}

extern const LiteralKernels kScalarKernels;
#if defined(__i386__) || defined(__x86_64__)
extern const LiteralKernels kSse2Kernels;
extern const LiteralKernels kAvx2Kernels;
#endif

// The kernels of an instruction set (Scalar where the build has no other).
const LiteralKernels& KernelsFor(SimdPath path);

// Whole-pattern comparison at a candidate whose window lies inside the text.
__attribute__((always_inline)) inline bool ExactAt(const LiteralPlan& plan, const uint8_t* at) {
    for (int32_t j = 0; j < plan.length; ++j) {
        if (at[j] != plan.pattern[j]) return false;
    }
    return true;
}

__attribute__((always_inline)) inline bool FoldedAt(const LiteralPlan& plan, const uint8_t* at) {
    const uint8_t* fold = plan.foldTable;
    for (int32_t j = 0; j < plan.length; ++j) {
        if (fold[at[j]] != plan.pattern[j]) return false;
    }
    return true;
}

// Inlined into every kernel: a call per candidate costs more than a short
// comparison, most of all on i686 (there, folded int went from 3.1 to 4.5
// GB/s with SSE2, bench/fast).
template <bool kFolded>
__attribute__((always_inline)) inline bool MatchesAt(const LiteralPlan& plan, const uint8_t* at) {
    return kFolded ? FoldedAt(plan, at) : ExactAt(plan, at);
}

// Lists matches through plan.search, one entry per match: the folded plans,
// the scalar path and texts shorter than a vector.
int32_t CollectByFind(const LiteralPlan& plan, const uint8_t* text, size_t textSize, size_t from,
                      int64_t* positions, int32_t capacity);

// The scalar kernels, also used by the vector kernels for texts with fewer
// start positions than one vector holds.
int64_t ScalarExact(const LiteralPlan& plan, const uint8_t* text, size_t textSize, size_t from);
int64_t ScalarFolded(const LiteralPlan& plan, const uint8_t* text, size_t textSize, size_t from);

}  // namespace trawl::fast
