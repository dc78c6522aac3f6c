// The one parse of a boolean expression: an operator-precedence parser run
// three times over the same text - to count, to build the items and to
// evaluate. The passes differ only in their actions, an object with two
// members:
//   bool HandleOperand(const char* token, int32_t prefixOperator);
//       an operand is pushed at the parser state's operandDepth;
//   bool Reduce(int32_t symbol);
//       `symbol` ('(', '+', '-' or '|') is reduced while operandDepth (at
//       least 1 for '(', 2 for the others) entries are on the stack.
// The engine keeps operandDepth itself. Because the text and every decision
// are the same in each pass, operands are pushed and reduced in the same
// order every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expr/expression_state.h"
#include "trawl.h"
#include "expr/operators.h"
#include "expr/scan.h"

namespace trawl {

enum class ParseOutcome {
    kOk,
    kSyntax,    // no operator where one must stand, a stray ')', a reduction lacking operands
    kLeftOver,  // operators left on the stack at the end
    kTooLong,   // an operand, token or nesting that does not fit its buffer
};

// An operand entry holds 255 characters and a zero.
constexpr int32_t kOperandTextMax = 255;

// The status a failed pass reports.
constexpr int32_t StatusOf(ParseOutcome outcome) {
    return outcome == ParseOutcome::kSyntax ? SEARCH_ERR_SYNTAX : SEARCH_ERR_EXPRESSION;
}

namespace parse_detail {

inline int32_t SkipSpace(const char* upper, int32_t pos) {
    while (IsExpressionSpace(upper[pos])) ++pos;
    return pos;
}

inline bool PushOperator(ParserState& p, int32_t symbol) {
    if (p.operatorDepth >= static_cast<int32_t>(sizeof p.operatorStack)) return false;
    if (PrecedenceOf(symbol) == 0) ++p.openGroups;
    p.operatorAt[p.operatorDepth] = p.tokenStart;
    p.lastOperatorAt = p.tokenStart + 1;
    p.operatorStack[p.operatorDepth++] = static_cast<uint8_t>(symbol);
    ++p.operatorsPushed;
    return true;
}

// A '(' is reduced with its one operand (or with two, when the group follows
// an operand that nothing joins it to); '+', '-', '|' need both; ')' on the
// stack (pushed where an operand was expected) can never be reduced.
constexpr int32_t OperandsNeeded(int32_t symbol) {
    return symbol == '(' ? 1 : IsJoiningSymbol(symbol) ? 2 : 0;
}

// The prefix rule: the operator before an operand becomes its prefix when it
// stands at the start (`NOT a`) or follows another operator (`a AND NOT b`,
// `a OR (-b)`).
inline int32_t TakePrefix(ParserState& p) {
    if (p.operatorDepth == 0) return 0;
    const int32_t top = p.operatorStack[p.operatorDepth - 1];
    if (!IsJoiningSymbol(top)) return 0;
    bool prefix = p.operandSeen == 0;
    if (!prefix && p.operatorsSinceOperand >= 2 && p.operatorDepth >= 2) {
        const int32_t below = p.operatorStack[p.operatorDepth - 2];
        prefix = below == '(' || IsJoiningSymbol(below);
    }
    if (!prefix) return 0;
    --p.operatorDepth;
    return top;
}

// Every failing reduction fails the pass: one that lacks an operand would
// otherwise take an entry from below the bottom of the operand stack.
template <typename Actions>
bool Reduce(ParserState& p, Actions& actions) {
    if (p.operatorDepth == 0) return false;
    const int32_t symbol = p.operatorStack[--p.operatorDepth];
    const int32_t needed = OperandsNeeded(symbol);
    if (needed == 0 || p.operandDepth < needed) return false;
    if (!actions.Reduce(symbol)) return false;
    // '(' puts its entries back; an operator leaves one entry for two.
    if (symbol != '(') --p.operandDepth;
    return true;
}

// Reduces up to and including the innermost '('.
template <typename Actions>
bool CloseGroup(ParserState& p, Actions& actions) {
    if (p.openGroups < 1) return false;
    --p.openGroups;
    for (;;) {
        if (p.operatorDepth == 0) return false;
        const int32_t symbol = p.operatorStack[p.operatorDepth - 1];
        if (!Reduce(p, actions)) return false;
        if (PrecedenceOf(symbol) == 0) return true;
    }
}

// Where an operand is expected: an operator token is pushed (a prefix to
// come), anything else is an operand. Returns the characters consumed, or -1
// with `outcome` set.
template <typename Actions>
int32_t ReadOperand(ParserState& p, const char* text, const char* upper, Actions& actions, ParseOutcome* outcome) {
    const int32_t length = ScanOperand(text, upper, p.tokenBuffer);
    *outcome = ParseOutcome::kTooLong;
    if (length < 0) return -1;
    // Operator words are recognised in the upper-cased copy in every pass.
    const OperatorToken* op = FindOperatorToken(upper);
    if (op != nullptr && op->length == length) {
        if (!PushOperator(p, op->symbol)) return -1;
        ++p.operatorsSinceOperand;
        return length;
    }
    if (length > kOperandTextMax) return -1;
    const int32_t prefix = TakePrefix(p);
    *outcome = ParseOutcome::kSyntax;
    if (!actions.HandleOperand(p.tokenBuffer, prefix)) return -1;
    ++p.operandDepth;
    ++p.operandsPushed;
    p.operandSeen = 1;
    p.operatorsSinceOperand = 0;
    p.expectOperator = 1;
    return length;
}

// Where an operator is expected: a prefix match, so `a ANDb` reads a AND b.
template <typename Actions>
int32_t ReadOperator(ParserState& p, const char* upper, Actions& actions, ParseOutcome* outcome) {
    *outcome = ParseOutcome::kSyntax;
    const OperatorToken* op = FindOperatorToken(upper);
    if (op == nullptr) return -1;
    if (op->symbol == ')') return CloseGroup(p, actions) ? op->length : -1;
    const int32_t precedence = PrecedenceOf(op->symbol);
    if (precedence == 0 && p.groupAfterOperandAt == 0) p.groupAfterOperandAt = p.tokenStart + 1;
    while (p.operatorDepth > 0 && PrecedenceOf(p.operatorStack[p.operatorDepth - 1]) >= precedence)
        if (!Reduce(p, actions)) return -1;
    *outcome = ParseOutcome::kTooLong;
    if (!PushOperator(p, op->symbol)) return -1;
    ++p.operatorsSinceOperand;
    p.expectOperator = 0;
    return op->length;
}

}  // namespace parse_detail

// Parses `upper` (operator recognition; operand characters from `text`, the
// same length, position for position) with `actions`, in the state `p`. A
// failed pass leaves in p.failedAt the position of the token it stopped at
// (the end of the text when it failed there).
template <typename Actions>
ParseOutcome ParseExpression(ParserState& p, const char* text, const char* upper, Actions& actions) {
    using namespace parse_detail;
    std::memset(&p, 0, offsetof(ParserState, operatorAt));
    int32_t pos = SkipSpace(upper, 0);
    while (upper[pos] != '\0') {
        ParseOutcome outcome = ParseOutcome::kOk;
        p.tokenStart = pos;
        const int32_t length = p.expectOperator == 0 ? ReadOperand(p, text + pos, upper + pos, actions, &outcome)
                                                     : ReadOperator(p, upper + pos, actions, &outcome);
        if (length < 0) {
            p.failedAt = pos;
            return outcome;
        }
        pos = SkipSpace(upper, pos + length);
    }
    p.failedAt = pos;
    while (p.operandDepth > 1)
        if (!Reduce(p, actions)) return ParseOutcome::kSyntax;
    return p.operatorDepth == 0 ? ParseOutcome::kOk : ParseOutcome::kLeftOver;
}

}  // namespace trawl
