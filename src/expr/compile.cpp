#include "expr/compile.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "trawl.h"
#include "expr/build_pass.h"
#include "expr/count_pass.h"
#include "expr/operators.h"
#include "expr/phrase.h"
#include "expr/scan.h"
#include "expr/term.h"
#include "match/scan_context.h"
#include "platform/platform.h"

namespace trawl {
namespace {

// A zero-filled array of `count` records, or null (also when the byte size
// would not fit a size_t, as on 32-bit targets with absurd counts).
template <typename T>
T* AllocateArray(int32_t count) {
    if (count <= 0 || static_cast<size_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(platform::AllocateZeroed(static_cast<size_t>(count) * sizeof(T)));
}

char* CopyExpression(const char* expression, size_t length, bool upper) {
    if (length >= SIZE_MAX) return nullptr;
    char* copy = static_cast<char*>(platform::AllocateZeroed(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, expression, length + 1);
    if (upper) platform::CharUpperInPlace(copy);
    return copy;
}

// The four working copies; 0 after SEARCH_ERR_NO_MEMORY (what was allocated
// stays for DoneSearchRun).
int AllocateCopies(ExprContext& cx, const char* expression) {
    CompiledExpression& compiled = *cx.compiled;
    const size_t length = std::strlen(expression);
    struct {
        char** copy;
        bool upper;
    } const copies[] = {{&compiled.expressionText, false},
                        {&compiled.expressionUpper, true},
                        {&compiled.operandCopy, false},
                        {&compiled.operatorCopy, true}};
    for (const auto& c : copies) {
        *c.copy = CopyExpression(expression, length, c.upper);
        if (*c.copy == nullptr) {
            cx.Fail(SEARCH_ERR_NO_MEMORY);
            return 0;
        }
    }
    return 1;
}

void CompileSingleTerm(ExprContext& cx) {
    CompiledExpression& compiled = *cx.compiled;
    compiled.items = AllocateArray<SearchItem>(1);
    if (compiled.items == nullptr) {
        cx.Fail(SEARCH_ERR_NO_MEMORY);
        return;
    }
    compiled.itemCount = 1;
    compiled.itemCapacity = 1;
    cx.modes->hasContent = 1;
    cx.modes->booleanMode = 0;
    CompileTerm(cx, compiled.items, compiled.expressionText, 0, 0, 0);
    compiled.items[0].termLength = static_cast<int32_t>(std::strlen(compiled.expressionText));
    if (*cx.status != SEARCH_OK && cx.errorAt < 0) cx.errorAt = 0;
    if (compiled.items[0].length == 0) cx.modes->hasContent = 0;
}

// One evaluation slot and one item's scan record per row, in one block: the
// slots first, then the records.
static_assert(sizeof(EvaluationSlot) % alignof(ItemScan) == 0, "the records follow the slots aligned");
struct EvaluationRow {
    EvaluationSlot slot;
    ItemScan scan;
};

// The item array and the evaluation stack, d rows each; 0 on failure. The
// per-row scan records share the evaluation stack's block.
int AllocateRows(CompiledExpression& compiled, int32_t rows) {
    compiled.items = AllocateArray<SearchItem>(rows);
    if (compiled.items == nullptr) return 0;
    compiled.itemCapacity = rows;
    if (static_cast<size_t>(rows) > SIZE_MAX / sizeof(EvaluationRow)) return 0;
    auto* block = static_cast<uint8_t*>(platform::AllocateZeroed(static_cast<size_t>(rows) * sizeof(EvaluationRow)));
    if (block == nullptr) return 0;
    compiled.evaluationStack = reinterpret_cast<EvaluationSlot*>(block);
    compiled.itemScans = reinterpret_cast<ItemScan*>(block + static_cast<size_t>(rows) * sizeof(EvaluationSlot));
    return 1;
}

// Links the rows of each operand position in row order, for the
// evaluation's binding; 0 when no memory.
int LinkRowsByPosition(CompiledExpression& compiled) {
    const int32_t capacity = compiled.itemCapacity;
    if (capacity > INT32_MAX / 2) return 0;
    int32_t* links = AllocateArray<int32_t>(capacity * 2);
    if (links == nullptr) return 0;
    compiled.firstRowAt = links;
    compiled.nextRowAt = links + capacity;
    for (int32_t i = 0; i < capacity * 2; ++i) links[i] = -1;
    for (int32_t row = compiled.itemCount - 1; row >= 0; --row) {
        const int32_t position = compiled.items[row].operandPosition;
        if (position < 0 || position >= capacity) continue;
        compiled.nextRowAt[row] = compiled.firstRowAt[position];
        compiled.firstRowAt[position] = row;
    }
    return 1;
}

void SetModeFlags(ExprContext& cx) {
    const CompiledExpression& compiled = *cx.compiled;
    int32_t withContent = 0;
    for (int32_t row = 0; row < compiled.itemCount; ++row)
        if (compiled.items[row].length > 0) ++withContent;
    cx.modes->hasContent = withContent >= 1 ? 1 : 0;
    cx.modes->booleanMode = withContent >= 2 ? 1 : 0;
}

}  // namespace

int IsSimpleExpression(const char* upper) {
    if (std::strchr(upper, ' ') == nullptr) return 1;
    // Only the joining operators make an expression; parentheses alone do not.
    for (const OperatorToken* row = kOperatorTokens; row->symbol != 0; ++row) {
        if (!IsJoiningSymbol(row->symbol)) continue;
        const char* found = std::strstr(upper, row->text);
        if (found != nullptr && (found == upper || found[-1] != '"')) return 0;
    }
    return 1;
}

void CompileBooleanExpression(ExprContext& cx) {
    CompiledExpression& compiled = *cx.compiled;
    int32_t position = -1;
    const int32_t balance = CheckQuotesAndParentheses(compiled.expressionUpper, &position);
    if (balance != SEARCH_OK) {
        cx.Fail(balance, position);
        return;
    }
    const int32_t rows = CountExpressionItems(cx, compiled.operatorCopy);
    if (rows < 0) return;
    if (cx.rowLimit > 0 && rows > cx.rowLimit) {
        cx.rowsCounted = rows;
        cx.Fail(SEARCH_ERR_EXPRESSION);
        return;
    }
    OperandEntry* operandStack = AllocateArray<OperandEntry>(rows);
    if (operandStack == nullptr || !AllocateRows(compiled, rows)) {
        cx.Fail(SEARCH_ERR_NO_MEMORY);
        platform::Release(operandStack);
        return;
    }
    compiled.itemCount = 0;
    const ParseOutcome outcome = BuildExpressionItems(cx, compiled.operandCopy, compiled.operatorCopy, operandStack);
    if (outcome == ParseOutcome::kOk) {
        SetModeFlags(cx);
        if (!LinkRowsByPosition(compiled)) cx.Fail(SEARCH_ERR_NO_MEMORY);
    } else if (*cx.status == SEARCH_OK) {
        // The counting pass accepted the same parse, so this cannot happen;
        // were it to, a run without a status would report every file as
        // matching.
        cx.Fail(StatusOf(outcome), cx.parser->failedAt);
    }
    platform::Release(operandStack);
}

void CompileExpression(ExprContext& cx, const char* expression) {
    if (expression == nullptr || expression[0] == '\0') return;
    if (!AllocateCopies(cx, expression)) return;
    CompiledExpression& compiled = *cx.compiled;
    if (cx.literal || IsSimpleExpression(compiled.expressionUpper)) {
        CompileSingleTerm(cx);
        return;
    }
    const RunFlags before = *cx.flags;
    CompileBooleanExpression(cx);
    const bool readingFailed = IsReadingFailure(*cx.status) && IsReadingFailure(cx.firstFailure);
    if (!cx.phrases || !readingFailed || HasStandaloneOperator(compiled.expressionUpper)) return;
    // The phrase: what the failed attempt compiled goes, and the term is
    // compiled as if the attempt had never been (a UTF-16 or byte term clears
    // flags that decide how the next one is read).
    ReleaseRows(compiled);
    *cx.flags = before;
    *cx.status = SEARCH_OK;
    cx.errorAt = -1;
    cx.firstFailure = 0;
    cx.rowsCounted = 0;
    cx.modes->hasContent = 0;
    cx.modes->booleanMode = 0;
    CompileSingleTerm(cx);
}

void ReleaseRows(CompiledExpression& compiled) {
    for (int32_t i = 0; compiled.items != nullptr && i < compiled.itemCount; ++i)
        platform::Release(compiled.items[i].segments);
    platform::Release(compiled.items);
    compiled.items = nullptr;
    compiled.itemCount = 0;
    compiled.itemCapacity = 0;
    platform::Release(compiled.evaluationStack);
    compiled.evaluationStack = nullptr;
    compiled.itemScans = nullptr;
    platform::Release(compiled.firstRowAt);
    compiled.firstRowAt = nullptr;
    compiled.nextRowAt = nullptr;
}

void ReleaseCompiledExpression(CompiledExpression& compiled) {
    ReleaseRows(compiled);
    for (char** copy : {&compiled.expressionText, &compiled.expressionUpper, &compiled.operandCopy,
                        &compiled.operatorCopy}) {
        platform::Release(*copy);
        *copy = nullptr;
    }
}

}  // namespace trawl
