#include "expr/build_pass.h"

#include <cstring>

#include "api/run_state.h"
#include "expr/term.h"

namespace trawl {
namespace {

struct BuildActions {
    OperandEntry* stack;
    int32_t capacity;

    bool HandleOperand(const char* token, int32_t prefixOperator) {
        const int32_t depth = runState.parser.operandDepth;
        if (depth >= capacity) return false;
        OperandEntry& entry = stack[depth];
        const size_t length = strnlen(token, sizeof entry.text);
        if (length >= sizeof entry.text) return false;
        std::memcpy(entry.text, token, length + 1);
        entry.prefixOperator = prefixOperator;
        entry.compiled = 0;
        entry.operandPosition = depth;
        return true;
    }

    bool Compile(OperandEntry& entry) {
        CompiledExpression& compiled = runState.compiled;
        if (compiled.itemCount >= compiled.itemCapacity) return false;
        CompileTerm(compiled.items, entry.text, compiled.itemCount, entry.prefixOperator,
                    entry.operandPosition);
        ++compiled.itemCount;
        entry.compiled = 1;
        return true;
    }

    // The engine guarantees the entries: one for '(' (the right one), two for
    // the others. A '(' after an operand nothing joins has both.
    bool Reduce(int32_t symbol) {
        const int32_t depth = runState.parser.operandDepth;
        OperandEntry& right = stack[depth - 1];
        OperandEntry* left = depth >= 2 ? &stack[depth - 2] : nullptr;
        if (!right.compiled && !Compile(right)) return false;
        if (left != nullptr && !left->compiled && !Compile(*left)) return false;
        // The left slot now stands for the operator's result.
        if (symbol != '(') left->compiled = 1;
        return true;
    }
};

}  // namespace

ParseOutcome BuildExpressionItems(const char* text, const char* upper, OperandEntry* operandStack) {
    CompiledExpression& compiled = runState.compiled;
    BuildActions actions{operandStack, compiled.itemCapacity};
    const ParseOutcome outcome = ParseExpression(text, upper, actions);
    if (outcome != ParseOutcome::kOk) return outcome;
    // A lone operand, possibly with one prefix operator, is never reduced.
    const ParserState& p = runState.parser;
    if (compiled.itemCount == 0 && p.operandsPushed == 1 && p.operatorsPushed < 2 && !actions.Compile(operandStack[0]))
        return ParseOutcome::kSyntax;
    return ParseOutcome::kOk;
}

}  // namespace trawl
