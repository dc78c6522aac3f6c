// Character-level reading of a boolean expression: the balance check and the
// token scanner.
#pragma once

#include <cstdint>

namespace trawl {

// The token buffer holds 271 characters and the terminating zero.
constexpr int kTokenBufferSize = 272;

// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsExpressionSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Counts parentheses outside quoted stretches: SEARCH_OK, or
// SEARCH_ERR_OPEN_QUOTE, SEARCH_ERR_OPEN_PAREN or SEARCH_ERR_CLOSE_PAREN with
// the position of the unmatched quote or parenthesis in *position.
int32_t CheckQuotesAndParentheses(const char* upper, int32_t* position);

// Reads one token: characters from `text`, operator lookups in `upper` (the
// same position of the upper-cased copy). Writes it zero-terminated into
// `token` (kTokenBufferSize bytes) and returns the number of characters it
// consumed, or -1 when the token does not fit.
int32_t ScanOperand(const char* text, const char* upper, char* token);

}  // namespace trawl
