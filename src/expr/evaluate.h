// Evaluation of a boolean expression over the mapped file.
#pragma once

#include <cstdint>

namespace trawl {

// Runs the items' MatchProcs in the order of the parse; 1 with the value of
// the expression in `value`, or 0 when the parse fails.
int EvaluateExpression(int32_t* value);

}  // namespace trawl
