// The operator symbols and words of a boolean expression, in lookup order.
#pragma once

#include <cstdint>

namespace trawl {

struct OperatorToken {
    int32_t symbol;      // the operator character the parser works with
    const char* text;    // as written (upper case for the words)
    int32_t length;      // characters of `text`
    int32_t precedence;  // OR 2 < AND 3 < NOT 4; '(' 0, ')' 99
};

// Looked up from the first row, so "|" wins over "OR" and "OR" over "ODER"
// only where both could match; the zero row ends the table.
inline constexpr OperatorToken kOperatorTokens[] = {
    {'|', "|", 1, 2},     {'+', "+", 1, 3},    {'-', "-", 1, 4},   {'(', "(", 1, 0},
    {')', ")", 1, 99},    {'|', "OR", 2, 2},   {'+', "AND", 3, 3}, {'-', "NOT", 3, 4},
    {'|', "ODER", 4, 2},  {'+', "UND", 3, 3},  {'-', "NICHT", 5, 4}, {0, nullptr, 0, 0},
};

// The first row whose text `text` begins with (exactly `length` characters,
// case-sensitive: callers pass the upper-cased copy), or null.
constexpr const OperatorToken* FindOperatorToken(const char* text) {
    for (const OperatorToken* row = kOperatorTokens; row->symbol != 0; ++row) {
        int32_t i = 0;
        while (i < row->length && text[i] == row->text[i]) ++i;
        if (i == row->length) return row;
    }
    return nullptr;
}

// Precedence of the first row with `symbol`; 0 when there is none.
constexpr int32_t PrecedenceOf(int32_t symbol) {
    for (const OperatorToken* row = kOperatorTokens; row->symbol != 0; ++row)
        if (row->symbol == symbol) return row->precedence;
    return 0;
}

constexpr bool IsJoiningSymbol(int32_t symbol) { return symbol == '+' || symbol == '-' || symbol == '|'; }

static_assert(sizeof kOperatorTokens / sizeof kOperatorTokens[0] == 12, "11 rows and the end row");
static_assert(PrecedenceOf('|') < PrecedenceOf('+') && PrecedenceOf('+') < PrecedenceOf('-'),
              "OR binds weakest, then AND, then NOT");
static_assert(FindOperatorToken("ORDER")->length == 2, "a word matches as a prefix");

}  // namespace trawl
