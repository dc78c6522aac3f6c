// Compiling an expression for the search API.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "api/options.h"
#include "api/search_api.h"
#include "expr/operators.h"
#include "expr/scan.h"
#include "platform/platform.h"

namespace trawl {
namespace {

constexpr uint32_t kKnownOptions = TRAWL_CASE_SENSITIVE | TRAWL_WHOLE_WORDS | TRAWL_OEM_TEXT | TRAWL_UTF16_TEXT |
                                   TRAWL_BYTE_TERMS | TRAWL_NO_PASSWORD_PROMPT | TRAWL_UTF8_TEXT | TRAWL_PHRASES |
                                   TRAWL_FIXED_STRINGS | TRAWL_UTF16_BOM;
static_assert(TRAWL_CASE_SENSITIVE == SEARCH_OPT_CASE_SENSITIVE && TRAWL_WHOLE_WORDS == SEARCH_OPT_WHOLE_WORDS &&
                  TRAWL_OEM_TEXT == SEARCH_OPT_OEM_TEXT && TRAWL_UTF16_TEXT == SEARCH_OPT_UTF16_TEXT &&
                  TRAWL_BYTE_TERMS == SEARCH_OPT_BYTE_TERMS && TRAWL_NO_PASSWORD_PROMPT == SEARCH_OPT_NO_PASSWORD_PROMPT,
              "the option bits are the ten exports' bits");
static_assert((TRAWL_UTF8_TEXT & (SEARCH_OPT_CASE_SENSITIVE | SEARCH_OPT_WHOLE_WORDS | SEARCH_OPT_OEM_TEXT |
                                  SEARCH_OPT_UTF16_TEXT | SEARCH_OPT_BYTE_TERMS | SEARCH_OPT_NO_PASSWORD_PROMPT)) == 0,
              "UTF-8 text is the search API's own bit");
static_assert(((TRAWL_PHRASES | TRAWL_FIXED_STRINGS | TRAWL_UTF16_BOM) &
               (SEARCH_OPT_CASE_SENSITIVE | SEARCH_OPT_WHOLE_WORDS | SEARCH_OPT_OEM_TEXT | SEARCH_OPT_UTF16_TEXT |
                SEARCH_OPT_BYTE_TERMS | SEARCH_OPT_NO_PASSWORD_PROMPT | TRAWL_UTF8_TEXT)) == 0,
              "the readings and the byte-order mark are the search API's own bits");

// Whether `text` starts with the word of an operator of `symbol` (0: any
// joining operator; the language's words and signs alike) and `follows` holds
// for what comes after that word.
template <typename Follows>
bool OperatorWordAt(const char* text, int32_t symbol, Follows follows) {
    for (const OperatorToken* row = kOperatorTokens; row->symbol != 0; ++row) {
        if (symbol != 0 ? row->symbol != symbol : !IsJoiningSymbol(row->symbol)) continue;
        if (std::strncmp(text, row->text, static_cast<size_t>(row->length)) == 0 && follows(text + row->length))
            return true;
    }
    return false;
}

// A NOT before a group right after another operator ("a AND NOT (b OR c)")
// is not an operand prefix: the language writes it "a NOT (b OR c)".
bool IsNotBeforeGroupAfterOperator(const char* upper, int64_t at) {
    return OperatorWordAt(upper + at, '-', [](const char* next) {
        while (IsExpressionSpace(*next)) ++next;
        return *next == '(';
    });
}

int64_t PreviousTokenStart(const char* upper, int64_t at) {
    int64_t end = at;
    while (end > 0 && IsExpressionSpace(upper[end - 1])) --end;
    int64_t start = end;
    while (start > 0 && !IsExpressionSpace(upper[start - 1])) --start;
    return start;
}

// Where a NOT before a group follows another operator ("a AND NOT (b OR c)"),
// the position of the NOT; -1 when the expression has none.
int64_t NotBeforeGroupAfterOperator(const char* upper) {
    for (int64_t at = 0; upper[at] != '\0'; ++at) {
        if (at > 0 && !IsExpressionSpace(upper[at - 1])) continue;
        if (!IsNotBeforeGroupAfterOperator(upper, at)) continue;
        const int64_t previous = PreviousTokenStart(upper, at);
        if (previous < at &&
            OperatorWordAt(upper + previous, 0, [](const char* next) { return IsExpressionSpace(*next); }))
            return at;
    }
    return -1;
}

// The one cause of a parse that ran to the end of the text and failed there,
// read from what the parse left: a group after an operand with no operator
// between them, an empty group, or an operator left without its operand
// (a NOT before a group where NOT can only join two operands among them).
// `at` is a position in the compiled text; false when none of these is it.
struct ParseCause {
    int64_t at;
    const char* words;
};

bool FindParseCause(const ParserState& p, const char* upper, ParseCause* cause) {
    if (p.groupAfterOperandAt > 0) {
        *cause = {p.groupAfterOperandAt - 1, "an operator is missing before this group"};
        return true;
    }
    for (int32_t depth = p.operatorDepth - 1; depth >= 0; --depth) {
        if (p.operatorStack[depth] != ')') continue;
        const bool opened = depth > 0 && p.operatorStack[depth - 1] == '(';
        *cause = {p.operatorAt[opened ? depth - 1 : depth], "this group is empty"};
        return true;
    }
    if (p.expectOperator == 0 && p.lastOperatorAt > 0) {
        *cause = {p.lastOperatorAt - 1, "this operator has no operand after it: the expression ends"};
        return true;
    }
    if (p.operatorDepth == 0) return false;
    const int32_t depth = p.operatorDepth - 1;
    const int64_t at = p.operatorAt[depth];
    if (p.operatorStack[depth] == '-' && IsNotBeforeGroupAfterOperator(upper, at)) {
        *cause = {at, "NOT before a group joins two operands: write \"a NOT (b OR c)\"; a group cannot be negated "
                      "alone"};
        return true;
    }
    *cause = {at, "this operator has no operand: another operator follows it"};
    return true;
}

// Rows are two per operator, and each takes about 2.5 KiB (an item's
// pattern, shift tables and plan): the limit keeps an expression within about
// 330 MiB, which a 32-bit host can still have (10^6 terms took 5 GB and 6 s
// to compile).
constexpr int32_t kMaxRows = 2 * TRAWL_MAX_TERMS;

constexpr const char* kNotGroupHint =
    "NOT before a group cannot follow another operator; write \"a NOT (b OR c)\", not \"a AND NOT (b OR c)\"";

void FreeExpression(trawl_expression* expression) {
    if (expression->marked != nullptr) FreeExpression(expression->marked);
    ReleaseCompiledExpression(expression->compiled);
    platform::Release(expression->terms);
    platform::Release(expression->termText);
    platform::Release(expression);
}

// Keeps each item's term as written: its span in the compiled text mapped to
// the UTF-8 expression through `positions` (null when the text compiled is
// the expression itself), and a copy. False when no memory.
bool KeepItemTerms(trawl_expression& compiled, const char* expression, const int64_t* positions) {
    const CompiledExpression& items = compiled.compiled;
    if (items.itemCount <= 0) return true;
    compiled.terms = static_cast<ItemTerm*>(
        platform::AllocateZeroed(static_cast<size_t>(items.itemCount) * sizeof(ItemTerm)));
    if (compiled.terms == nullptr) return false;
    size_t total = 0;
    for (int32_t row = 0; row < items.itemCount; ++row) {
        const SearchItem& item = items.items[row];
        const int64_t first = item.termStart;
        const int64_t past = static_cast<int64_t>(item.termStart) + item.termLength;
        ItemTerm& term = compiled.terms[row];
        term.start = positions != nullptr ? positions[first] : first;
        term.end = positions != nullptr ? positions[past] : past;
        term.textOffset = total;
        total += static_cast<size_t>(term.end - term.start) + 1;
    }
    compiled.termText = static_cast<char*>(platform::AllocateZeroed(total));
    if (compiled.termText == nullptr) return false;
    for (int32_t row = 0; row < items.itemCount; ++row) {
        const ItemTerm& term = compiled.terms[row];
        std::memcpy(compiled.termText + term.textOffset, expression + term.start,
                    static_cast<size_t>(term.end - term.start));
    }
    return true;
}

// Compiles one form of the expression, its options checked.
int32_t CompileForm(const char* expression, const trawl_options* options, trawl_expression** out,
                    trawl_error* error) {
    const size_t length = std::strlen(expression);
    if (length == 0) return Report(error, TRAWL_ERR_SYNTAX, 0, "the expression is empty");

    auto* compiled = static_cast<trawl_expression*>(platform::AllocateZeroed(sizeof(trawl_expression)));
    auto* positions = static_cast<int64_t*>(platform::AllocateZeroed((length + 1) * sizeof(int64_t)));
    auto* converted = static_cast<char*>(platform::AllocateZeroed(length + 1));
    auto release = [&] {
        platform::Release(positions);
        platform::Release(converted);
    };
    if (compiled == nullptr || positions == nullptr || converted == nullptr) {
        platform::Release(compiled);
        release();
        return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    }
    compiled->optionBits = options->flags;
    DecodeOptionBits(options->flags, compiled->flags);
    FillDelimiterTable(options->delimiters, compiled->wordDelimiters);
    // UTF-16 searches decode their terms from the UTF-8 text itself; 8-bit
    // searches take the text in Windows-1252, as the ten exports do, unless
    // the text searched is UTF-8 too.
    const bool utf16 = compiled->flags.utf16Text != 0 && compiled->flags.byteTerms == 0;
    const bool asGiven = utf16 || (options->flags & TRAWL_UTF8_TEXT) != 0;
    compiled->flags.utf8Text = (options->flags & TRAWL_UTF8_TEXT) != 0 ? 1 : 0;
    int64_t badAt = -1;
    const char* text = expression;
    if (!asGiven) {
        if (!ToWindows1252(expression, converted, positions, &badAt)) {
            FreeExpression(compiled);
            release();
            return Report(error, TRAWL_ERR_ENCODING, badAt);
        }
        text = converted;
    }
    ParserState parser{};
    int32_t status = SEARCH_OK;
    ExprContext cx{&compiled->compiled, &parser, &compiled->flags, &compiled->modes, &status, -1, utf16 ? 1 : 0, 0,
                   kMaxRows, 0};
    cx.phrases = (options->flags & TRAWL_PHRASES) != 0 ? 1 : 0;
    cx.literal = (options->flags & TRAWL_FIXED_STRINGS) != 0 ? 1 : 0;
    CompileExpression(cx, text);
    if (status == SEARCH_OK && compiled->modes.hasContent != 1) status = -1;
    if (status != SEARCH_OK) {
        int64_t at = cx.errorAt;
        const char* hint = nullptr;
        if ((status == SEARCH_ERR_SYNTAX || status == SEARCH_ERR_EXPRESSION) && compiled->compiled.operatorCopy != nullptr) {
            const int64_t notAt = NotBeforeGroupAfterOperator(compiled->compiled.operatorCopy);
            if (notAt >= 0) {
                at = notAt;
                hint = kNotGroupHint;
            }
        }
        ParseCause cause{-1, nullptr};
        const bool endedBadly = (status == SEARCH_ERR_SYNTAX || status == SEARCH_ERR_EXPRESSION) && hint == nullptr &&
                                cx.rowsCounted == 0 && compiled->compiled.operatorCopy != nullptr &&
                                parser.failedAt == static_cast<int32_t>(std::strlen(text));
        if (endedBadly && FindParseCause(parser, compiled->compiled.operatorCopy, &cause)) at = cause.at;
        if (!asGiven && at >= 0 && static_cast<size_t>(at) <= std::strlen(converted)) at = positions[at];
        FreeExpression(compiled);
        release();
        if (status == -1) return Report(error, TRAWL_ERR_SYNTAX, 0, "the expression has no term to search for");
        if (cx.rowsCounted > 0) {
            char detail[96];
            std::snprintf(detail, sizeof detail, "it has %d operators, and at most %d are compiled",
                          cx.rowsCounted / 2, TRAWL_MAX_TERMS);
            return Report(error, TRAWL_ERR_EXPRESSION, -1, detail);
        }
        if (cause.words != nullptr) return ReportSaying(error, status, at, cause.words);
        // The code of the failure the position points to, not of a later one.
        const int32_t code = hint == nullptr && cx.firstFailure != 0 ? cx.firstFailure : status;
        return Report(error, code == kStatusEncoding ? TRAWL_ERR_ENCODING : code, at, hint);
    }
    const bool kept = KeepItemTerms(*compiled, expression, asGiven ? nullptr : positions);
    release();
    if (!kept) {
        FreeExpression(compiled);
        return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    }
    PrepareMatchers(compiled->compiled, compiled->flags, compiled->tables);
    *out = compiled;
    return TRAWL_OK;
}

}  // namespace
}  // namespace trawl

using namespace trawl;

static_assert(offsetof(trawl_options, size) == 0 && offsetof(trawl_options, flags) == 4 &&
                  offsetof(trawl_options, delimiters) == 8 && sizeof(trawl_options) == 8 + sizeof(void*),
              "trawl_options: size, flags, then the delimiters pointer");
static_assert(offsetof(trawl_member_options, size) == 0 && offsetof(trawl_member_options, flags) == 4 &&
                  offsetof(trawl_member_options, password) == 8 &&
                  offsetof(trawl_member_options, password_context) == 8 + sizeof(void*),
              "trawl_member_options: size, flags, then two pointers");
static_assert(offsetof(trawl_item, size) == 0 && offsetof(trawl_item, item) == 4 && offsetof(trawl_item, term) == 8 &&
                  offsetof(trawl_item, start) == 8 + ((sizeof(void*) + 7) & ~size_t{7}),
              "trawl_item: size, item, the term, then 64-bit offsets");

extern "C" TRAWL_API int32_t trawl_compile(const char* expression, const trawl_options* options,
                                           trawl_expression** out, trawl_error* error) {
    if (out != nullptr) *out = nullptr;
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (expression == nullptr || out == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    trawl_options taken{};
    if (options != nullptr) {
        if (options->size < sizeof taken)
            return Report(error, TRAWL_ERR_INVALID, -1, "set the options' size to sizeof(trawl_options)");
        std::memcpy(&taken, options, sizeof taken);
    }
    taken.size = sizeof taken;
    options = &taken;
    const uint32_t flags = options->flags;
    if ((flags & ~kKnownOptions) != 0) return Report(error, TRAWL_ERR_INVALID, -1, "unknown option bits");
    if ((flags & TRAWL_UTF8_TEXT) != 0 && (flags & TRAWL_OEM_TEXT) != 0)
        return Report(error, TRAWL_ERR_INVALID, -1, "UTF-8 text and OEM text exclude each other");
    if ((flags & TRAWL_FIXED_STRINGS) != 0 && (flags & TRAWL_BYTE_TERMS) != 0)
        return Report(error, TRAWL_ERR_INVALID, -1, "fixed strings and byte terms exclude each other");
    if ((flags & TRAWL_UTF16_BOM) != 0 && (flags & (TRAWL_UTF16_TEXT | TRAWL_BYTE_TERMS)) != 0)
        return Report(error, TRAWL_ERR_INVALID, -1, "the byte-order mark chooses UTF-16 only for 8-bit text");
    if (std::strlen(expression) > (1u << 24))
        return Report(error, TRAWL_ERR_EXPRESSION, -1, "the expression is too long");
    const trawl_options plain{sizeof plain, flags & ~TRAWL_UTF16_BOM, options->delimiters};
    if (const int32_t code = CompileForm(expression, &plain, out, error)) return code;
    if ((flags & TRAWL_UTF16_BOM) == 0) return TRAWL_OK;
    // The UTF-16 form for marked texts; an expression that has none (a term
    // too long for UTF-16) searches them as 8-bit text, as documented.
    const trawl_options wide{sizeof wide,
                             (flags & ~(TRAWL_UTF16_BOM | TRAWL_UTF8_TEXT | TRAWL_OEM_TEXT)) | TRAWL_UTF16_TEXT,
                             options->delimiters};
    trawl_error ignored{};
    if (CompileForm(expression, &wide, &(*out)->marked, &ignored) != TRAWL_OK) (*out)->marked = nullptr;
    return TRAWL_OK;
}

extern "C" TRAWL_API void trawl_expression_free(trawl_expression* expression) {
    if (expression != nullptr) FreeExpression(expression);
}

extern "C" TRAWL_API uint32_t trawl_expression_items(const trawl_expression* expression) {
    return expression != nullptr ? static_cast<uint32_t>(expression->compiled.itemCount) : 0;
}

extern "C" TRAWL_API int32_t trawl_expression_item(const trawl_expression* expression, uint32_t index,
                                                   trawl_item* out) {
    if (expression == nullptr || out == nullptr || out->size < sizeof(trawl_item) ||
        index >= static_cast<uint32_t>(expression->compiled.itemCount) || expression->terms == nullptr)
        return TRAWL_ERR_INVALID;
    const SearchItem& item = expression->compiled.items[index];
    const ItemTerm& term = expression->terms[index];
    trawl_item filled{};
    filled.size = sizeof filled;
    filled.item = index;
    filled.term = expression->termText + term.textOffset;
    filled.start = term.start;
    filled.end = term.end;
    filled.joined_by = item.joiningOperator;
    filled.prefix = item.prefixOperator;
    *out = filled;
    return TRAWL_OK;
}
