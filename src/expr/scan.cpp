#include "expr/scan.h"

#include <cstring>

#include "api/run_state.h"
#include "expr/operators.h"

namespace trawl {
namespace {

bool IsTripleQuote(const char* at) { return at[0] == '"' && at[1] == '"' && at[2] == '"'; }

// Appends `count` characters of `from` to the token; 0 when they do not fit.
bool Append(char* token, int32_t* used, const char* from, int32_t count) {
    if (*used + count > kTokenBufferSize - 1) return false;
    std::memcpy(token + *used, from, static_cast<size_t>(count));
    *used += count;
    return true;
}

}  // namespace

int CheckQuotesAndParentheses(const char* upper) {
    int32_t opening = 0;
    int32_t closing = 0;
    const char* at = upper;
    while (*at != '\0') {
        if (IsTripleQuote(at)) {
            at += 3;
        } else if (*at == '"') {
            const char* close = std::strchr(at + 1, '"');
            if (close == nullptr) {
                SetStatus(SEARCH_ERR_OPEN_QUOTE);
                return 0;
            }
            at = close + 1;
        } else {
            if (*at == '(') ++opening;
            if (*at == ')') ++closing;
            ++at;
        }
    }
    if (opening > closing) {
        SetStatus(SEARCH_ERR_OPEN_PAREN);
        return 0;
    }
    if (closing > opening) {
        SetStatus(SEARCH_ERR_CLOSE_PAREN);
        return 0;
    }
    return 1;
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
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (IsExpressionSpace(text[i])) break;
            const OperatorToken* op = FindOperatorToken(upper + i);
            if (op != nullptr && op->length == 1) {
                // A symbol is a token of its own, and ends an operand before it.
                if (i == 0 && !Append(token, &used, text, 1)) return -1;
                if (i == 0) ++i;
                break;
            }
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
