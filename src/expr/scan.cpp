/*
 * Reads boolean expressions character by character, in two independent passes that keep no state
 * between calls. One walks the whole text and reports the first imbalance it can place; the other
 * cuts a single token for the parser, which moves on by the returned length and skips white space
 * itself. Both treat """ as a literal quote that opens nothing, and copied tokens keep their
 * quotes so that term compilation can still tell quoted wildcards from free ones.
 */
#include "expr/scan.h"

#include <cstring>

#include "trawl.h"
#include "expr/operators.h"

namespace trawl {
namespace {

// Stops at the first mismatch, so it never reads past the terminating zero.
bool IsTripleQuote(const char* at) { return at[0] == '"' && at[1] == '"' && at[2] == '"'; }

// Appends `count` characters of `from` to the token; 0 when they do not fit.
bool Append(char* token, int32_t* used, const char* from, int32_t count) {
    if (*used + count > kTokenBufferSize - 1) return false;
    std::memcpy(token + *used, from, static_cast<size_t>(count));
    *used += count;
    return true;
}

}  // namespace

int32_t CheckQuotesAndParentheses(const char* upper, int32_t* position) {
    int32_t opening = 0;
    int32_t closing = 0;
    // Where the unmatched one stands: the first ')' with no '(' before it, or
    // the last '(' that nothing closes.
    int32_t firstExtraClose = -1;
    int32_t openStack[64];
    int32_t openDepth = 0;
    int32_t lostOpen = -1;
    const char* at = upper;
    while (*at != '\0') {
        // Tested before the single quote, or """ would read as an empty quoted stretch followed by
        // an open quote.
        if (IsTripleQuote(at)) {
            at += 3;
        } else if (*at == '"') {
            const char* close = std::strchr(at + 1, '"');
            if (close == nullptr) {
                *position = static_cast<int32_t>(at - upper);
                return SEARCH_ERR_OPEN_QUOTE;
            }
            at = close + 1;
        } else {
            const int32_t here = static_cast<int32_t>(at - upper);
            if (*at == '(') {
                ++opening;
                // Depth keeps counting past 64 although positions are no longer stored.
                if (openDepth < 64) openStack[openDepth] = here;
                else if (lostOpen < 0) lostOpen = here;
                ++openDepth;
            }
            if (*at == ')') {
                ++closing;
                if (openDepth > 0) --openDepth;
                else if (firstExtraClose < 0) firstExtraClose = here;
            }
            ++at;
        }
    }
    // Only totals are compared: `a)(b` passes here and fails later in CloseGroup.
    if (opening > closing) {
        *position = openDepth <= 64 ? openStack[openDepth - 1] : lostOpen;
        return SEARCH_ERR_OPEN_PAREN;
    }
    if (closing > opening) {
        *position = firstExtraClose;
        return SEARCH_ERR_CLOSE_PAREN;
    }
    return SEARCH_OK;
}

int32_t ScanOperand(const char* text, const char* upper, char* token) {
    int32_t used = 0;
    int32_t i = 0;
    bool quoted = false;
    while (text[i] != '\0') {
        if (IsTripleQuote(text + i)) {
            if (!Append(token, &used, text + i, 3)) return -1;
            i += 3;
            // The quote right after """ is an ordinary character.
            if (text[i] == '"') {
                if (!Append(token, &used, text + i, 1)) return -1;
                ++i;
            }
            continue;
        }
        // The quote is still copied below; inside the stretch neither spaces nor operators end the
        // token.
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (IsExpressionSpace(text[i])) break;
            const OperatorToken* op = FindOperatorToken(upper + i);
            // `a+b` yields `a` and leaves the '+' for the next read.
            if (op != nullptr && op->length == 1) {
                // A symbol is a token of its own, and ends an operand before it.
                if (i == 0 && !Append(token, &used, text, 1)) return -1;
                if (i == 0) ++i;
                break;
            }
            // `NOT(` fails this test, but the loop stops at '(' with length 3, which ReadOperand
            // still takes as the operator; `ORDER` stays an operand.
            if (op != nullptr && i == 0 && IsExpressionSpace(upper[op->length])) {
                if (!Append(token, &used, op->text, op->length)) return -1;
                i = op->length;
                break;
            }
        }
        if (!Append(token, &used, text + i, 1)) return -1;
        ++i;
    }
    token[used] = '\0';
    return i;
}

}  // namespace trawl
