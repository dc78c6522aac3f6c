#include "expr/evaluate.h"

#include "expr/parse.h"
#include "match/scan_context.h"

namespace trawl {
namespace {

// The first row, in row order, pushed at `position` and not run yet. The
// build pass made the same pushes and reductions, so each operand finds the
// row compiled from it. Rows are never marked unrun during a search, so the
// walk along the position's rows resumes where the last binding there
// stopped (kept in the position's slot): every row is passed once a search,
// and binding is linear in the number of items.
const SearchItem* BindOperand(const ScanContext& context, EvaluationSlot& slot, int32_t position) {
    const CompiledExpression& compiled = *context.compiled;
    if (compiled.firstRowAt == nullptr || compiled.nextRowAt == nullptr) return nullptr;
    int32_t row = slot.resumeRow > 0 ? slot.resumeRow - 1 : compiled.firstRowAt[position];
    // The position is checked again: the rows must still be the ones linked.
    while (row >= 0 && (context.itemScans[row].evaluated != 0 || compiled.items[row].operandPosition != position))
        row = compiled.nextRowAt[row];
    if (row < 0) return nullptr;
    slot.resumeRow = row + 1;
    return &compiled.items[row];
}

struct EvaluateActions {
    ScanContext& context;
    EvaluationSlot* slots;
    int32_t capacity;

    bool HandleOperand(const char*, int32_t) {
        // The prefix operator taken here is dropped: the item carries it.
        const int32_t depth = context.parser->operandDepth;
        if (depth >= capacity) return false;
        const SearchItem* item = BindOperand(context, slots[depth], depth);
        if (item == nullptr) return false;
        slots[depth].item = item;
        slots[depth].itemValue = 0;
        return true;
    }

    void RunSlot(EvaluationSlot& slot) {
        if (context.itemScans[RowOf(context, *slot.item)].evaluated == 0) slot.itemValue = RunItem(context, *slot.item);
    }

    // When only the value is wanted, an operator whose left side decides it
    // (1 OR x, 0 AND x, 0 NOT x) leaves its right item unrun: it counts as
    // evaluated, with no value and no hits.
    bool DecidedByLeft(int32_t symbol, const EvaluationSlot* left) const {
        if (!context.firstMatchOnly || left == nullptr || symbol == '(') return false;
        return symbol == '|' ? left->itemValue == 1 : left->itemValue == 0;
    }

    // A search the sink stopped ends the parse: its value is not known.
    bool Reduce(int32_t symbol) {
        const int32_t depth = context.parser->operandDepth;
        EvaluationSlot& right = slots[depth - 1];
        EvaluationSlot* left = depth >= 2 ? &slots[depth - 2] : nullptr;
        if (left != nullptr) RunSlot(*left);
        if (context.stopped) return false;
        if (DecidedByLeft(symbol, left))
            context.itemScans[RowOf(context, *right.item)].evaluated = 1;
        else
            RunSlot(right);
        if (context.stopped) return false;
        if (symbol == '(') return true;
        // The left slot holds the result; its item has already run.
        const int32_t a = left->itemValue;
        const int32_t b = right.itemValue;
        left->itemValue = symbol == '+' ? (a & b) : symbol == '-' ? (a & (b ^ 1)) : (a | b);
        return true;
    }
};

}  // namespace

int32_t RunItem(ScanContext& context, const SearchItem& item) {
    context.itemScans[RowOf(context, item)].evaluated = 1;
    return RunItemMatchProc(context, item);
}

int32_t RunItemMatchProc(ScanContext& context, const SearchItem& item) {
    const ItemRunner& runner = context.itemRunner;
    const int found = item.matchProc == nullptr ? 0
                      : runner.run != nullptr ? runner.run(runner.context, context, item)
                                              : item.matchProc(context, item);
    const int32_t value = found != 0 ? 1 : 0;
    return item.prefixOperator == '-' ? value ^ 1 : value;
}

int EvaluateExpression(ScanContext& context, int32_t* value) {
    const CompiledExpression& compiled = *context.compiled;
    *value = 0;
    if (context.evaluationStack == nullptr || context.itemScans == nullptr || context.parser == nullptr ||
        compiled.operandCopy == nullptr || compiled.operatorCopy == nullptr)
        return 0;
    EvaluateActions actions{context, context.evaluationStack, compiled.itemCapacity};
    if (ParseExpression(*context.parser, compiled.operandCopy, compiled.operatorCopy, actions) != ParseOutcome::kOk)
        return 0;
    // An expression of two or more operands always reduces its first one.
    const EvaluationSlot& first = context.evaluationStack[0];
    if (first.item == nullptr || context.itemScans[RowOf(context, *first.item)].evaluated == 0) return 0;
    *value = first.itemValue;
    return 1;
}

}  // namespace trawl
