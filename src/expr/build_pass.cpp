#include "expr/build_pass.h"

#include <cstring>

#include "expr/term.h"

namespace trawl {
namespace {

struct BuildActions {
    ExprContext& cx;
    OperandEntry* stack;
    int32_t capacity;

    bool HandleOperand(const char* token, int32_t prefixOperator) {
        const int32_t depth = cx.parser->operandDepth;
        if (depth >= capacity) return false;
        OperandEntry& entry = stack[depth];
        const size_t length = strnlen(token, sizeof entry.text);
        if (length >= sizeof entry.text) return false;
        std::memcpy(entry.text, token, length + 1);
        entry.prefixOperator = prefixOperator;
        entry.compiled = 0;
        entry.operandPosition = depth;
        entry.textStart = cx.parser->tokenStart;
        return true;
    }

    bool Compile(OperandEntry& entry, int32_t symbol) {
        CompiledExpression& compiled = *cx.compiled;
        if (compiled.itemCount >= compiled.itemCapacity) return false;
        // A term's failure is placed at the term.
        const int32_t before = cx.errorAt;
        CompileTerm(cx, compiled.items, entry.text, compiled.itemCount, entry.prefixOperator,
                    entry.operandPosition);
        if (before < 0 && *cx.status != SEARCH_OK && cx.errorAt < 0) cx.errorAt = entry.textStart;
        SearchItem& item = compiled.items[compiled.itemCount];
        item.termStart = entry.textStart;
        item.termLength = static_cast<int32_t>(std::strlen(entry.text));
        item.joiningOperator = symbol == '(' ? 0 : symbol;
        ++compiled.itemCount;
        entry.compiled = 1;
        return true;
    }

    // The engine guarantees the entries: one for '(' (the right one), two for
    // the others. A '(' after an operand nothing joins has both.
    bool Reduce(int32_t symbol) {
        const int32_t depth = cx.parser->operandDepth;
        OperandEntry& right = stack[depth - 1];
        OperandEntry* left = depth >= 2 ? &stack[depth - 2] : nullptr;
        if (!right.compiled && !Compile(right, symbol)) return false;
        if (left != nullptr && !left->compiled && !Compile(*left, symbol)) return false;
        // The left slot now stands for the operator's result.
        if (symbol != '(') left->compiled = 1;
        return true;
    }
};

}  // namespace

ParseOutcome BuildExpressionItems(ExprContext& cx, const char* text, const char* upper, OperandEntry* operandStack) {
    CompiledExpression& compiled = *cx.compiled;
    BuildActions actions{cx, operandStack, compiled.itemCapacity};
    const ParseOutcome outcome = ParseExpression(*cx.parser, text, upper, actions);
    if (outcome != ParseOutcome::kOk) return outcome;
    // A lone operand, possibly with one prefix operator, is never reduced.
    const ParserState& p = *cx.parser;
    if (compiled.itemCount == 0 && p.operandsPushed == 1 && p.operatorsPushed < 2 && !actions.Compile(operandStack[0], 0))
        return ParseOutcome::kSyntax;
    return ParseOutcome::kOk;
}

}  // namespace trawl
