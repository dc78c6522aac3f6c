// The compiled expression and the parser's working state, as held in RunState.
#pragma once

#include <cstdint>

#include "expr/search_item.h"

namespace trawl {

// One slot of the evaluation stack: an item reference and its value.
struct EvaluationSlot {
    SearchItem* item;
    int32_t itemValue;
};

struct CompiledExpression {
    SearchItem* items;  // the item array, rows in compile order
    int32_t itemCount;
    int32_t itemCapacity;
    char* expressionText;   // the expression unchanged
    char* expressionUpper;  // upper-cased
    char* operandCopy;      // unchanged: operand characters of the parse
    char* operatorCopy;     // upper-cased: operator recognition of the parse
    EvaluationSlot* evaluationStack;  // one slot per row (boolean expressions)
};

}  // namespace trawl
