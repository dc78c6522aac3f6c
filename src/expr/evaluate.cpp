#include "expr/evaluate.h"

#include "api/run_state.h"
#include "expr/parse.h"

namespace trawl {
namespace {

// The first row, in row order, pushed at `position` and not run yet. The
// build pass made the same pushes and reductions, so each operand finds the
// row compiled from it.
SearchItem* BindOperand(int32_t position) {
    CompiledExpression& compiled = runState.compiled;
    for (int32_t row = 0; row < compiled.itemCount; ++row) {
        SearchItem& item = compiled.items[row];
        if (item.operandPosition == position && item.evaluated == 0) return &item;
    }
    return nullptr;
}

struct EvaluateActions {
    EvaluationSlot* slots;
    int32_t capacity;

    bool HandleOperand(const char*, int32_t) {
        // The prefix operator taken here is dropped: the item carries it.
        const int32_t depth = runState.parser.operandDepth;
        if (depth >= capacity) return false;
        SearchItem* item = BindOperand(depth);
        if (item == nullptr) return false;
        slots[depth] = EvaluationSlot{item, 0};
        return true;
    }

    static void RunSlot(EvaluationSlot& slot) {
        if (slot.item->evaluated == 0) slot.itemValue = RunItem(slot.item);
    }

    bool Reduce(int32_t symbol) {
        const int32_t depth = runState.parser.operandDepth;
        EvaluationSlot& right = slots[depth - 1];
        EvaluationSlot* left = depth >= 2 ? &slots[depth - 2] : nullptr;
        if (left != nullptr) RunSlot(*left);
        RunSlot(right);
        if (symbol == '(') return true;
        // The left slot holds the result; its item has already run.
        const int32_t a = left->itemValue;
        const int32_t b = right.itemValue;
        left->itemValue = symbol == '+' ? (a & b) : symbol == '-' ? (a & (b ^ 1)) : (a | b);
        return true;
    }
};

}  // namespace

int32_t RunItem(SearchItem* item) {
    item->evaluated = 1;
    return RunItemMatchProc(item);
}

int32_t RunItemMatchProc(SearchItem* item) {
    runState.current.currentItem = item;
    const int found = item->matchProc != nullptr ? item->matchProc(&runState.current.findData) : 0;
    const int32_t value = found != 0 ? 1 : 0;
    return item->prefixOperator == '-' ? value ^ 1 : value;
}

int EvaluateExpression(int32_t* value) {
    CompiledExpression& compiled = runState.compiled;
    *value = 0;
    if (compiled.evaluationStack == nullptr || compiled.operandCopy == nullptr || compiled.operatorCopy == nullptr)
        return 0;
    EvaluateActions actions{compiled.evaluationStack, compiled.itemCapacity};
    if (ParseExpression(compiled.operandCopy, compiled.operatorCopy, actions) != ParseOutcome::kOk) return 0;
    // An expression of two or more operands always reduces its first one.
    const EvaluationSlot& first = compiled.evaluationStack[0];
    if (first.item == nullptr || first.item->evaluated == 0) return 0;
    *value = first.itemValue;
    return 1;
}

}  // namespace trawl
