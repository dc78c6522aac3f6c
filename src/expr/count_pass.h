// The counting pass: validates a boolean expression and sizes its arrays.
#pragma once

#include <cstdint>

#include "expr/expression_state.h"

namespace trawl {

// Rows to allocate (2 x operators pushed, at least 2), or -1 after failing
// cx with SEARCH_ERR_SYNTAX or SEARCH_ERR_EXPRESSION.
int32_t CountExpressionItems(ExprContext& cx, const char* upper);

}  // namespace trawl
