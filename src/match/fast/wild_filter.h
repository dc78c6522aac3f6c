// Fast search for wildcard and escape terms: a sequence of k elements, each
// matching exactly one text byte (a literal byte, any byte, or a literal '?'
// written as an escape). The longest run of literal elements is searched with
// FindLiteral; at each occurrence the whole sequence is compared at the start
// it implies. The result equals trying every start from left to right.
#pragma once

#include <cstdint>

#include "match/fast/literal_search.h"

namespace trawl::fast {

inline constexpr int32_t kMaxWildElements = kMaxLiteralLength;

// Plain data, built once per item or segment; copy freely (it points only to
// the fold table, which must outlive it).
struct WildPlan {
    LiteralPlan run;           // the chosen literal run (valid when runLength > 0)
    const uint8_t* foldTable;  // null: exact comparison
    int32_t elementCount;      // k: the number of text bytes a match covers
    int32_t runStart;          // element index of the run's first element
    int32_t runLength;         // 0: the sequence has no literal element
    // Element j matches text byte t when (f(t) & masks[j]) == bytes[j], f being
    // the fold table or the identity: masks 0xFF and the byte for a literal, 0
    // and 0 for any byte.
    uint8_t bytes[kMaxWildElements];
    uint8_t masks[kMaxWildElements];
};

// For a TERM_WILDCARD pattern: every '?' is any byte, every other byte a
// literal. Returns 1, or 0 when length is outside 1 .. kMaxWildElements.
int BuildWildcardPlan(const uint8_t* pattern, int32_t length, const uint8_t* foldTable,
                      WildPlan* plan);

// For a TERM_ESCAPED pattern, parsed from its last byte towards its first: a
// quote whose two preceding pattern bytes are a quote and a '?' (the three
// bytes "?") is one literal '?'; any other '?' is any byte; every other byte,
// a lone quote included, is a literal. Returns 1, or 0 when length is outside
// 1 .. kMaxWildElements.
int BuildEscapedPlan(const uint8_t* pattern, int32_t length, const uint8_t* foldTable,
                     WildPlan* plan);

// The leftmost start W >= from (negative from counts as 0) with W + k <=
// limit at which every element matches, or -1. Nothing at or after text +
// limit is read, so limit may end a word before the end of the text. The
// whole-word decision stays with the caller: after a rejected W it calls
// again from W + 1.
int64_t FindWildCandidate(const WildPlan& plan, const uint8_t* text, int64_t limit, int64_t from);

}  // namespace trawl::fast
