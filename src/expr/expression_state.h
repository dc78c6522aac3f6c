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

// The working state of one parse (counting, build or evaluation pass); set to
// zero at the start of each pass, meaningless between passes.
struct ParserState {
    uint8_t operatorStack[4096];    // operator symbols; deeper nesting is rejected
    int32_t operatorDepth;          // symbols on operatorStack
    int32_t openGroups;             // '(' pushed and not yet closed
    int32_t operatorsPushed;        // operator symbols pushed in this pass
    int32_t operandsPushed;         // operands pushed in this pass
    int32_t operandDepth;           // depth of the pass's operand stack; never below 0
    int32_t expectOperator;         // 0 while an operand is expected, 1 while an operator is
    int32_t operandSeen;            // 1 once an operand was read
    int32_t operatorsSinceOperand;  // operator tokens read since the last operand
    char tokenBuffer[272];          // the current token, 271 characters and a zero
};

struct CompiledExpression {
    SearchItem* items;  // the item array, rows in compile order
    int32_t itemCount;
    int32_t itemCapacity;  // rows allocated; also the evaluation stack's slots
    char* expressionText;   // the expression unchanged
    char* expressionUpper;  // upper-cased
    char* operandCopy;      // unchanged: operand characters of the parse
    char* operatorCopy;     // upper-cased: operator recognition of the parse
    EvaluationSlot* evaluationStack;  // one slot per row (boolean expressions)
};

}  // namespace trawl
