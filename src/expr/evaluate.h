// Evaluation of a boolean expression over the scan's text.
#pragma once

#include <cstdint>

#include "expr/search_item.h"

namespace trawl {

// Parses the expression a third time and runs each item's MatchProc when its
// operand takes part in a reduction (left before right, no short-circuit).
// 1 with the value of the expression in `value`, or 0 when the parse fails
// or the sink stopped the search. Expects the context's `evaluated` marks
// and evaluation stack cleared.
int EvaluateExpression(ScanContext& context, int32_t* value);

// Runs the item's MatchProc over the scan's text (or the context's item
// runner in its place); 1 when it found an occurrence, inverted by a '-'
// prefix. An item without a MatchProc finds
// nothing. A single-item search calls this directly.
int32_t RunItemMatchProc(ScanContext& context, const SearchItem& item);

// RunItemMatchProc for an operand of the expression: marks the item evaluated
// first.
int32_t RunItem(ScanContext& context, const SearchItem& item);

}  // namespace trawl
