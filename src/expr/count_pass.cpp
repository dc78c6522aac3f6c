#include "expr/count_pass.h"

#include "expr/parse.h"

namespace trawl {
namespace {

// The counting pass keeps only the operand depth, which the engine tracks.
struct CountActions {
    bool HandleOperand(const char*, int32_t) { return true; }
    bool Reduce(int32_t) { return true; }
};

// Rows beyond this make the row arrays' byte sizes overflow; such an
// expression cannot be allocated anyway.
constexpr int64_t kMaxRows = INT32_MAX / 2;

}  // namespace

int32_t CountExpressionItems(ExprContext& cx, const char* upper) {
    CountActions actions;
    const ParseOutcome outcome = ParseExpression(*cx.parser, upper, upper, actions);
    if (outcome != ParseOutcome::kOk) {
        cx.Fail(StatusOf(outcome), cx.parser->failedAt);
        return -1;
    }
    // Operands are separated by operators (two side by side fail), so an
    // expression that passes has at most one operand more than operators
    // pushed: 2 x operatorsPushed rows, and at least 2, always suffice.
    const int64_t rows = 2 * static_cast<int64_t>(cx.parser->operatorsPushed);
    if (rows > kMaxRows) {
        cx.Fail(SEARCH_ERR_EXPRESSION);
        return -1;
    }
    return rows < 2 ? 2 : static_cast<int32_t>(rows);
}

}  // namespace trawl
