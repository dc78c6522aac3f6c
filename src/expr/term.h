// The term compiler: one search term into one SearchItem, and its steps.
#pragma once

#include <cstdint>

#include "expr/expression_state.h"
#include "expr/search_item.h"

namespace trawl {

// The term text is copied into a buffer of this size: 1023 characters and the
// terminating zero. A longer term is rejected, never shortened.
constexpr int kTermBufferSize = 1024;

// Where the marking characters of a byte term stand.
enum class ByteMarker { kStart, kEnd, kNone };

// Compiles `termText` into items[row] (all fields zero on entry). Failures are
// reported only through cx.Fail; the item then keeps length 0 (or, when only
// the segment array cannot be allocated, TERM_STAR without segments). A byte
// term or a UTF-16 term clears caseSensitive, oemText and wholeWords in
// cx.flags for the rest of the run.
void CompileTerm(ExprContext& cx, SearchItem* items, const char* termText, int32_t row, int32_t prefixOperator,
                 int32_t operandPosition);

// Upper-cases `text` in place and converts it into bytes, which replace it:
// SEARCH_OK with their count, or SEARCH_ERR_BAD_BINARY / SEARCH_ERR_BAD_HEX.
int32_t ParseByteTerm(char* text, int32_t* outLength);
int32_t BinaryDigitsToBytes(char* text, int32_t* outLength, ByteMarker marker);
int32_t HexDigitsToBytes(char* text, int32_t* outLength, ByteMarker marker, int prefixLength);

// Removes one '*' at the start, then one at the end of what is left.
void TrimOuterStars(char* text);

constexpr int kHasFreeQuestionMark = 1;
constexpr int kHasFreeStar = 2;
// kHasFreeStar | kHasFreeQuestionMark, as they occur unquoted in `text`.
int ClassifyTerm(const char* text);
// TERM_ESCAPED, TERM_WILDCARD or TERM_PLAIN from the quoted and free '?'.
int32_t ClassifyQuestionMarks(const char* text);
// Rewrites `text` in place: """ -> ", "?" kept under TERM_ESCAPED, every
// other quote removed.
void RemoveTermQuotes(char* text, int32_t type);
// Splits `text` (a TERM_STAR term, quotes still in it) at its free '*' into
// the item's own segment array: SEARCH_OK, or SEARCH_ERR_NO_MEMORY when it
// cannot be allocated.
int32_t BuildSegments(SearchItem* item, const char* text);

// A '?' or '*' at `index` is quoted when it is the middle of "?" or "*"; the
// first character of a text is never quoted.
bool IsQuotedAt(const char* text, int index);

}  // namespace trawl
