#include "expr/phrase.h"

#include <cstring>

#include "trawl.h"
#include "expr/operators.h"
#include "expr/scan.h"

namespace trawl {
namespace {

bool EndsToken(char c) { return c == '\0' || IsExpressionSpace(c) || c == '(' || c == ')'; }

// The `length` characters at `token` are exactly one of the joining
// operators' texts.
bool IsOperatorText(const char* token, size_t length) {
    for (const OperatorToken* row = kOperatorTokens; row->symbol != 0; ++row)
        if (IsJoiningSymbol(row->symbol) && static_cast<size_t>(row->length) == length &&
            std::strncmp(token, row->text, length) == 0)
            return true;
    return false;
}

// 1 when every quoted stretch is closed. One that is not quotes nothing: the
// reading refuses the expression for it, and the words after the quote are
// what they look like.
bool QuotesClose(const char* text) {
    bool quoted = false;
    for (size_t at = 0; text[at] != '\0'; ++at) {
        if (std::strncmp(text + at, "\"\"\"", 3) == 0) {
            at += 2;
            continue;
        }
        if (text[at] == '"') quoted = !quoted;
    }
    return !quoted;
}

}  // namespace

int HasStandaloneOperator(const char* upper) {
    const bool quotesClose = QuotesClose(upper);
    size_t at = 0;
    while (upper[at] != '\0') {
        if (EndsToken(upper[at])) {
            ++at;
            continue;
        }
        // A token: up to white space or a parenthesis outside quotes. """ is
        // a literal quote and opens nothing, as the boolean reading has it.
        const size_t start = at;
        bool quoted = false;
        bool holdsQuote = false;
        while (upper[at] != '\0' && (quoted || !EndsToken(upper[at]))) {
            if (upper[at] == '"') {
                holdsQuote = true;
                if (std::strncmp(upper + at, "\"\"\"", 3) == 0) {
                    at += 3;
                    continue;
                }
                if (quotesClose) quoted = !quoted;
            }
            ++at;
        }
        if (!holdsQuote && IsOperatorText(upper + start, at - start)) return 1;
    }
    return 0;
}

int IsReadingFailure(int32_t status) {
    switch (status) {
        case SEARCH_ERR_OPEN_QUOTE:
        case SEARCH_ERR_OPEN_PAREN:
        case SEARCH_ERR_CLOSE_PAREN:
        case SEARCH_ERR_EXPRESSION:
        case SEARCH_ERR_SYNTAX: return 1;
        default: return 0;
    }
}

}  // namespace trawl
