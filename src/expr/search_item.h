// The compiled form of one search term, read by the parser, the evaluator, the
// matcher preparation and the finders.
#pragma once

#include <cstdint>

#include "match/item_plan.h"
#include "platform/platform.h"

namespace trawl {

// Term type codes (3 is never produced).
constexpr int32_t TERM_PLAIN = 0;     // every byte stands for itself
constexpr int32_t TERM_WILDCARD = 1;  // '?' matches any one byte
constexpr int32_t TERM_STAR = 2;      // split at free '*' into segments
constexpr int32_t TERM_ESCAPED = 4;   // like TERM_WILDCARD, and "?" is a literal '?'

constexpr int kPatternSize = 544;

struct ScanContext;
struct SearchItem;

// Finds and records every occurrence of `item` in the scan's text; 1 when it
// found one.
using MatchProc = int (*)(ScanContext& context, const SearchItem& item);

struct SearchSegment {
    uint8_t pattern[kPatternSize];  // compiled bytes, then a terminating zero
    int32_t length;                 // pattern bytes; 0 for an empty segment
    int32_t type;                   // TERM_PLAIN, TERM_WILDCARD or TERM_ESCAPED
    int32_t shiftTable[256];        // Quick Search distances (TERM_PLAIN)
    int32_t shiftGuard;             // safe advance after a last-byte hit
    SegmentPlan plan;               // further preparation of the matchers
};

struct SearchItem {
    MatchProc matchProc;            // chosen at preparation
    uint8_t pattern[kPatternSize];  // compiled bytes; `length` counts them
    int32_t length;                 // 0 for an empty term
    int32_t type;                   // TERM_* code
    int32_t prefixOperator;         // '+', '-', '|' before the operand, or 0; '-' inverts
    int32_t operandPosition;        // operand stack depth when the operand was pushed
    int32_t termStart;              // the term's span in the compiled text: first byte,
    int32_t termLength;             // and bytes, quotes included
    int32_t joiningOperator;        // '+', '-', '|' of the reduction that compiled it; 0 for '(' or none
    int32_t shiftTable[256];        // Quick Search distances (TERM_PLAIN)
    int32_t shiftGuard;             // safe advance after a last-byte hit
    int32_t segmentCount;           // segments in use (TERM_STAR only)
    SearchSegment* segments;        // own array, or null
    ItemPlan plan;                  // further preparation of the matchers
};

}  // namespace trawl
