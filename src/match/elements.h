// The element parse of wildcard and escape patterns, done once per item or
// segment at preparation.
#pragma once

#include <cstdint>

#include "match/item_plan.h"

namespace trawl {

// TERM_WILDCARD: every '?' is a wildcard, every other byte a literal.
void ParseWildElements(const uint8_t* pattern, int32_t length, ElementPlan* plan);

// TERM_ESCAPED, parsed from the last byte towards the first: a quote whose two
// predecessors inside the pattern are '?' and a quote is one escape element (a
// literal '?'); any other '?' is a wildcard; every other byte, a lone quote
// included, is a literal. A quote at position 0 or 1 is always a literal.
void ParseEscapedElements(const uint8_t* pattern, int32_t length, ElementPlan* plan);

}  // namespace trawl
