// Evaluation of a boolean expression over the mapped file.
#pragma once

#include <cstdint>

#include "expr/search_item.h"

namespace trawl {

// Parses the expression a third time and runs each item's MatchProc when its
// operand takes part in a reduction (left before right, no short-circuit).
// 1 with the value of the expression in `value`, or 0 when the parse fails.
// Expects the file mapped, findData filled, the `evaluated` marks and the
// evaluation stack cleared.
int EvaluateExpression(int32_t* value);

// Runs the item's MatchProc over the mapped file as the current item; 1
// when it found an occurrence, inverted by a '-' prefix. An item without a
// MatchProc finds nothing. A single-item run calls this directly.
int32_t RunItemMatchProc(SearchItem* item);

// RunItemMatchProc for an operand of the expression: marks the item evaluated
// first.
int32_t RunItem(SearchItem* item);

}  // namespace trawl
