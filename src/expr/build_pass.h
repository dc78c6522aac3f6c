// The build pass: compiles every operand of a boolean expression into a row.
#pragma once

#include <cstdint>

#include "expr/parse.h"

namespace trawl {

// One entry of the build pass's operand stack.
struct OperandEntry {
    char text[256];           // the operand as written (quotes included), zero-terminated
    int32_t prefixOperator;   // the operator taken as the operand's prefix, or 0
    int32_t compiled;         // 1 once compiled, or when it stands for an operator's result
    int32_t operandPosition;  // operand stack depth at which it was pushed
    int32_t textStart;        // position of the operand in the expression
};

// Parses `text`/`upper` again and compiles the operands into
// cx.compiled->items (itemCapacity rows) in the order in which they are first
// reduced, the right one first when both are new. `operandStack` has
// itemCapacity entries. Only the terms' own failures reach cx.
ParseOutcome BuildExpressionItems(ExprContext& cx, const char* text, const char* upper, OperandEntry* operandStack);

}  // namespace trawl
