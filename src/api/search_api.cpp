// The search API (trawl_search.h): compiled expressions shared by any number
// of threads, one scanner per thread, hits to a callback or collected.
#include "trawl_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/options.h"
#include "api/run_state.h"
#include "archive/extract.h"
#include "archive/plugin.h"
#include "archive/remove.h"
#include "core/search.h"
#include "expr/compile.h"
#include "expr/unicode.h"
#include "match/prepare.h"
#include "platform/platform.h"

// Everything a search needs from the compiler. trawl_compile fills it in, and searches take it as
// const, which is what lets several threads share one; whatever changes during a search belongs in
// trawl_scanner.
struct trawl_expression {
    trawl::CompiledExpression compiled;
    trawl::RunFlags flags;
    trawl::ModeFlags modes;
    int32_t wordDelimiters[256];
    trawl::MatcherTables tables;
    // The caller's bits as given, kept beside the decoded flags because a member search passes
    // them on to the extraction.
    uint32_t optionBits;
};

// The changing half of a search. `itemScans`, `evaluationStack` and `found` have the same length,
// `rows`, and must be replaced together. The scanner owns all its pointers, except that
// `readBuffer` is lent to the open file during a file search and is null meanwhile.
struct trawl_scanner {
    trawl::ItemScan* itemScans;  // `rows` entries
    trawl::EvaluationSlot* evaluationStack;
    uint8_t* found;
    int32_t rows;
    trawl::ParserState parser;
    trawl_hit* hits;  // collected hits
    uint64_t hitCount;
    uint64_t hitCapacity;
    uint8_t* readBuffer;  // the searched file's read buffer, kept from file to file
    size_t readCapacity;
};

namespace trawl {
namespace {

// trawl_compile refuses any bit outside this mask, so a new option has to be added here before a
// caller can use it.
constexpr uint32_t kKnownOptions = TRAWL_CASE_SENSITIVE | TRAWL_WHOLE_WORDS | TRAWL_OEM_TEXT | TRAWL_UTF16_TEXT |
                                   TRAWL_BYTE_TERMS | TRAWL_NO_PASSWORD_PROMPT | TRAWL_UTF8_TEXT;
// DecodeOptionBits and the archive code are handed TRAWL_* bits but test for SEARCH_OPT_* ones;
// this equality is what makes that work.
static_assert(TRAWL_CASE_SENSITIVE == SEARCH_OPT_CASE_SENSITIVE && TRAWL_WHOLE_WORDS == SEARCH_OPT_WHOLE_WORDS &&
                  TRAWL_OEM_TEXT == SEARCH_OPT_OEM_TEXT && TRAWL_UTF16_TEXT == SEARCH_OPT_UTF16_TEXT &&
                  TRAWL_BYTE_TERMS == SEARCH_OPT_BYTE_TERMS && TRAWL_NO_PASSWORD_PROMPT == SEARCH_OPT_NO_PASSWORD_PROMPT,
              "the option bits are the ten exports' bits");
// An overlap would make DecodeOptionBits switch on another option for UTF-8 text. trawl_compile
// decodes this bit itself.
static_assert((TRAWL_UTF8_TEXT & (SEARCH_OPT_CASE_SENSITIVE | SEARCH_OPT_WHOLE_WORDS | SEARCH_OPT_OEM_TEXT |
                                  SEARCH_OPT_UTF16_TEXT | SEARCH_OPT_BYTE_TERMS | SEARCH_OPT_NO_PASSWORD_PROMPT)) == 0,
              "UTF-8 text is the search API's own bit");

struct CodeText {
    int32_t code;
    const char* name;
    const char* words;
};
// FindCode returns the first entry with a given code. A code without an entry still works but is
// reported as "unknown error" and named "unknown".
constexpr CodeText kCodes[] = {
    {TRAWL_OK, "TRAWL_OK", "no error"},
    {TRAWL_ERR_INVALID, "TRAWL_ERR_INVALID", "a required argument is missing or out of range"},
    {TRAWL_ERR_NOT_FOUND, "TRAWL_ERR_NOT_FOUND", "no such file"},
    {TRAWL_ERR_OPEN, "TRAWL_ERR_OPEN", "the file cannot be opened"},
    {TRAWL_ERR_NOT_REGULAR, "TRAWL_ERR_NOT_REGULAR", "not a regular file"},
    {TRAWL_ERR_READ, "TRAWL_ERR_READ", "the file could not be read"},
    {TRAWL_ERR_NO_MEMORY, "TRAWL_ERR_NO_MEMORY", "out of memory"},
    {TRAWL_ERR_STOPPED, "TRAWL_ERR_STOPPED", "stopped by the hit callback"},
    {TRAWL_ERR_BAD_BINARY, "TRAWL_ERR_BAD_BINARY", "a binary term holds a digit other than 0 and 1"},
    {TRAWL_ERR_BAD_HEX, "TRAWL_ERR_BAD_HEX", "a hexadecimal term holds a character that is not a hex digit"},
    {TRAWL_ERR_OPEN_QUOTE, "TRAWL_ERR_OPEN_QUOTE", "this double quote is never closed"},
    {TRAWL_ERR_OPEN_PAREN, "TRAWL_ERR_OPEN_PAREN", "this ( is never closed"},
    {TRAWL_ERR_CLOSE_PAREN, "TRAWL_ERR_CLOSE_PAREN", "this ) closes nothing"},
    {TRAWL_ERR_EXPRESSION, "TRAWL_ERR_EXPRESSION",
     "the expression ends with an operator, or a term or the nesting is too long"},
    {TRAWL_ERR_SYNTAX, "TRAWL_ERR_SYNTAX", "an operator is missing here, or lacks an operand"},
    {TRAWL_ERR_ARCHIVE, "TRAWL_ERR_ARCHIVE", "the member could not be extracted"},
    {TRAWL_ERR_ENCODING, "TRAWL_ERR_ENCODING",
     "not valid UTF-8, or a character the searched code page cannot represent"},
    {TRAWL_ERR_NO_MEMBER, "TRAWL_ERR_NO_MEMBER", "the archive has no such member"},
    {TRAWL_ERR_NO_PLUGIN, "TRAWL_ERR_NO_PLUGIN", "no plug-in reads this archive"},
    {TRAWL_ERR_DAMAGED, "TRAWL_ERR_DAMAGED", "the archive is damaged"},
    {TRAWL_ERR_PASSWORD, "TRAWL_ERR_PASSWORD", "the member is encrypted and no right password was given"},
    {TRAWL_ERR_UNSAFE_NAME, "TRAWL_ERR_UNSAFE_NAME", "the member's name would leave the extraction directory"},
};

const CodeText* FindCode(int32_t code) {
    for (const CodeText& entry : kCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

// Returns `code` unchanged, so that a failing function can report and return in one statement. A
// null `error` is allowed and loses just the text. The message is the code's words, followed by ":
// " and the detail if there is one; snprintf cuts a long one to fit and still terminates it.
int32_t Report(trawl_error* error, int32_t code, int64_t position, const char* detail = nullptr) {
    if (error == nullptr) return code;
    error->code = code;
    error->position = position;
    const CodeText* text = FindCode(code);
    const char* words = text != nullptr ? text->words : "unknown error";
    if (detail != nullptr && detail[0] != '\0')
        std::snprintf(error->message, sizeof error->message, "%s: %s", words, detail);
    else
        std::snprintf(error->message, sizeof error->message, "%s", words);
    return code;
}

// ---- Compiling ---------------------------------------------------------------

// The UTF-8 expression in the code page of 8-bit searches (Windows-1252),
// with the UTF-8 position of every converted byte; false with the position
// of the first character that cannot be converted.
bool ToWindows1252(const char* expression, char* out, int64_t* positions, int64_t* badAt) {
    // Each character consumes at least one input byte and writes one, so `out` and `positions`
    // need no more than strlen + 1 entries. For "é b", which is four UTF-8 bytes, three bytes are
    // written and `positions` becomes 0, 2, 3, with 4 for the terminator.
    size_t written = 0;
    for (size_t at = 0; expression[at] != '\0';) {
        const size_t start = at;
        const int32_t codePoint = DecodeUtf8(expression, &at);
        const int32_t byte = codePoint < 0 ? -1 : Windows1252Byte(codePoint);
        // Zero is refused along with the failures because a zero byte would end the converted text
        // early.
        if (byte <= 0) {
            *badAt = static_cast<int64_t>(start);
            return false;
        }
        positions[written] = static_cast<int64_t>(start);
        out[written++] = static_cast<char>(byte);
    }
    out[written] = '\0';
    // The terminator gets a position too, so an error found at the end of the converted text maps
    // to the end of the original.
    positions[written] = static_cast<int64_t>(std::strlen(expression));
    return true;
}

// A NOT before a group right after another operator ("a AND NOT (b OR c)")
// is not an operand prefix: the language writes it "a NOT (b OR c)".
bool IsNotBeforeGroupAfterOperator(const char* upper, int64_t at) {
    // Tests only what starts at `at`; that an operator comes before it is for the caller to
    // establish. The words are in upper case, so the text must be as well.
    static const char* const kNot[] = {"NOT", "NICHT", "-"};
    const char* here = upper + at;
    for (const char* word : kNot) {
        const size_t length = std::strlen(word);
        if (std::strncmp(here, word, length) != 0) continue;
        // Blanks are optional, so "NOT(" matches just like "NOT (". In "NOTE (" the character
        // after NOT is E, which is no parenthesis, and the word is passed over.
        const char* next = here + length;
        while (*next == ' ' || (*next >= '\t' && *next <= '\r')) ++next;
        if (*next == '(') return true;
    }
    return false;
}

int64_t PreviousTokenStart(const char* upper, int64_t at) {
    // Steps back over the blanks before `at`, then over the token before them. In "a AND NOT (b"
    // with `at` 6, `end` moves to 5 and `start` to 2, the A of AND. With nothing but blanks before
    // `at` the result is 0.
    int64_t end = at;
    while (end > 0 && (upper[end - 1] == ' ' || (upper[end - 1] >= '\t' && upper[end - 1] <= '\r'))) --end;
    int64_t start = end;
    while (start > 0 && upper[start - 1] != ' ' && !(upper[start - 1] >= '\t' && upper[start - 1] <= '\r')) --start;
    return start;
}

// Where a NOT before a group follows another operator ("a AND NOT (b OR c)"),
// the position of the NOT; -1 when the expression has none.
int64_t NotBeforeGroupAfterOperator(const char* upper) {
    static const char* const kJoining[] = {"AND", "UND", "+", "OR", "ODER", "|", "NOT", "NICHT", "-"};
    for (int64_t at = 0; upper[at] != '\0'; ++at) {
        // Looks only at positions where a token starts, that is at the beginning or after a blank,
        // so a NOT at the end of a longer word is not taken for the operator.
        if (at > 0 && upper[at - 1] != ' ' && !(upper[at - 1] >= '\t' && upper[at - 1] <= '\r')) continue;
        if (!IsNotBeforeGroupAfterOperator(upper, at)) continue;
        const int64_t previous = PreviousTokenStart(upper, at);
        for (const char* word : kJoining) {
            const size_t length = std::strlen(word);
            // With `at` 0 the previous start is 0 as well, and a leading NOT would match itself;
            // `previous < at` rules that out. The blank required after the word keeps ORDER from
            // counting as OR. In "a NOT (b OR c)" the previous token is a, which is not in the
            // list, so the correct spelling is not reported.
            if (previous < at && std::strncmp(upper + previous, word, length) == 0 &&
                (upper[previous + length] == ' ' || (upper[previous + length] >= '\t' && upper[previous + length] <= '\r')))
                return at;
        }
    }
    return -1;
}

constexpr const char* kNotGroupHint =
    "NOT before a group cannot follow another operator; write \"a NOT (b OR c)\", not \"a AND NOT (b OR c)\"";

// The compiled parts hang off the expression's own block and go first. `expression` must not be
// null; trawl_expression_free tests for that.
void FreeExpression(trawl_expression* expression) {
    ReleaseCompiledExpression(expression->compiled);
    platform::Release(expression);
}

}  // namespace
}  // namespace trawl

using namespace trawl;

extern "C" TRAWL_API const char* trawl_version(void) { return TRAWL_VERSION_STRING; }

// The name is a string constant that the caller must not free.
extern "C" TRAWL_API const char* trawl_code_name(int32_t code) {
    const CodeText* text = FindCode(code);
    return text != nullptr ? text->name : "unknown";
}

extern "C" TRAWL_API int32_t trawl_compile(const char* expression, const trawl_options* options,
                                           trawl_expression** out, trawl_error* error) {
    // Cleared before any check, so every failure leaves the caller a null expression if `out` was
    // given. It is set only at the very end.
    if (out != nullptr) *out = nullptr;
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (expression == nullptr || out == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    // Declared at function level because `options` may point to it until the function returns.
    const trawl_options none{};
    if (options == nullptr) options = &none;
    if ((options->flags & ~kKnownOptions) != 0) return Report(error, TRAWL_ERR_INVALID, -1, "unknown option bits");
    if ((options->flags & TRAWL_UTF8_TEXT) != 0 && (options->flags & TRAWL_OEM_TEXT) != 0)
        return Report(error, TRAWL_ERR_INVALID, -1, "UTF-8 text and OEM text exclude each other");
    const size_t length = std::strlen(expression);
    if (length == 0) return Report(error, TRAWL_ERR_SYNTAX, 0, "the expression is empty");
    // The limit is 16,777,216 bytes. It keeps the largest request below, (length + 1) * 8 for the
    // positions, near 134 million bytes, which even a 32-bit size_t can hold.
    if (length > (1u << 24)) return Report(error, TRAWL_ERR_EXPRESSION, -1, "the expression is too long");

    auto* compiled = static_cast<trawl_expression*>(platform::AllocateZeroed(sizeof(trawl_expression)));
    auto* positions = static_cast<int64_t*>(platform::AllocateZeroed((length + 1) * sizeof(int64_t)));
    auto* converted = static_cast<char*>(platform::AllocateZeroed(length + 1));
    // Releases just the two temporary buffers. The expression is left out because it outlives this
    // function on success.
    auto release = [&] {
        platform::Release(positions);
        platform::Release(converted);
    };
    // The three requests are judged together. The expression goes through Release rather than
    // FreeExpression because it may itself be the null one, and nothing has been compiled into it
    // yet.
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
    // Text compiled as given needs no conversion, and its error offsets are already offsets in the
    // caller's string. Byte terms override UTF-16 here: with both options set the expression is
    // converted to Windows-1252, unless the UTF-8 option is set too.
    const bool asGiven = utf16 || (options->flags & TRAWL_UTF8_TEXT) != 0;
    // Set by hand because DecodeOptionBits has no entry for this bit.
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
    // Parser state and status are local, not those of runState, so compilations on different
    // threads do not disturb each other or a run of the exports.
    ParserState parser{};
    int32_t status = SEARCH_OK;
    ExprContext cx{&compiled->compiled, &parser, &compiled->flags, &compiled->modes, &status, -1, utf16 ? 1 : 0};
    CompileExpression(cx, text);
    // -1 is a marker used only in this function: the expression compiled without an error but
    // holds nothing to search for. It becomes TRAWL_ERR_SYNTAX below.
    if (status == SEARCH_OK && compiled->modes.hasContent != 1) status = -1;
    if (status != SEARCH_OK) {
        int64_t at = cx.errorAt;
        const char* hint = nullptr;
        // The general message would not tell the user how to rewrite this form, so the compiler's
        // upper-case copy is checked for it and, if found, its position replaces the compiler's.
        // This has to happen before FreeExpression releases the copy; the hint is a constant and
        // outlives it.
        if ((status == SEARCH_ERR_SYNTAX || status == SEARCH_ERR_EXPRESSION) && compiled->compiled.operatorCopy != nullptr) {
            const int64_t notAt = NotBeforeGroupAfterOperator(compiled->compiled.operatorCopy);
            if (notAt >= 0) {
                at = notAt;
                hint = kNotGroupHint;
            }
        }
        // Maps an offset in the converted text back to the caller's UTF-8. For "é AND", offset 2
        // in the converted text is the A, which is offset 3 in the original. The upper bound is
        // inclusive because the terminator has a position. `positions` and `converted` must still
        // be allocated here.
        if (!asGiven && at >= 0 && static_cast<size_t>(at) <= std::strlen(converted)) at = positions[at];
        FreeExpression(compiled);
        release();
        if (status == -1) return Report(error, TRAWL_ERR_SYNTAX, 0, "the expression has no term to search for");
        // Apart from the encoding status, the compiler's codes are passed on unchanged, so they
        // have to keep the values of the TRAWL_ERR_* codes.
        return Report(error, status == kStatusEncoding ? TRAWL_ERR_ENCODING : status, at, hint);
    }
    release();
    // Needs the finished expression and flags. The tables are filled once here and then read by
    // each search through ContextFor.
    PrepareMatchers(compiled->compiled, compiled->flags, compiled->tables);
    *out = compiled;
    return TRAWL_OK;
}

extern "C" TRAWL_API void trawl_expression_free(trawl_expression* expression) {
    if (expression != nullptr) FreeExpression(expression);
}

// The same number a search reports as `item_count`, available before any search so that a caller
// can prepare for that many items.
extern "C" TRAWL_API uint32_t trawl_expression_items(const trawl_expression* expression) {
    return expression != nullptr ? static_cast<uint32_t>(expression->compiled.itemCount) : 0;
}

// ---- Scanners --------------------------------------------------------------

extern "C" TRAWL_API trawl_scanner* trawl_scanner_new(void) {
    // No working memory is allocated yet; the zero `rows` and capacities make the first search do
    // that.
    return static_cast<trawl_scanner*>(platform::AllocateZeroed(sizeof(trawl_scanner)));
}

extern "C" TRAWL_API void trawl_scanner_free(trawl_scanner* scanner) {
    if (scanner == nullptr) return;
    platform::Release(scanner->itemScans);
    platform::Release(scanner->evaluationStack);
    platform::Release(scanner->found);
    platform::Release(scanner->hits);
    platform::Release(scanner->readBuffer);
    platform::Release(scanner);
}

// The array belongs to the scanner. A later search without a callback overwrites it from the start
// and may move it while growing, so copy the hits before using the scanner again.
extern "C" TRAWL_API const trawl_hit* trawl_scanner_hits(const trawl_scanner* scanner, uint64_t* count) {
    if (count != nullptr) *count = scanner != nullptr ? scanner->hitCount : 0;
    return scanner != nullptr ? scanner->hits : nullptr;
}

namespace trawl {
namespace {

// Room for an expression of `rows` rows; nothing is allocated when the
// scanner already has it (the steady state of a tree search).
bool FitScanner(trawl_scanner& scanner, int32_t rows) {
    // After an expression with 40 rows, one with 10 uses the same arrays; one with 41 replaces
    // them.
    if (rows <= scanner.rows) return true;
    auto* scans = static_cast<ItemScan*>(platform::AllocateZeroed(static_cast<size_t>(rows) * sizeof(ItemScan)));
    auto* stack =
        static_cast<EvaluationSlot*>(platform::AllocateZeroed(static_cast<size_t>(rows) * sizeof(EvaluationSlot)));
    auto* found = static_cast<uint8_t*>(platform::AllocateZeroed(static_cast<size_t>(rows)));
    // Nothing in the scanner has been touched yet, so after a failure it can still serve the
    // expressions that fitted before.
    if (scans == nullptr || stack == nullptr || found == nullptr) {
        platform::Release(scans);
        platform::Release(stack);
        platform::Release(found);
        return false;
    }
    platform::Release(scanner.itemScans);
    platform::Release(scanner.evaluationStack);
    platform::Release(scanner.found);
    scanner.itemScans = scans;
    scanner.evaluationStack = stack;
    scanner.found = found;
    // Changes together with the three pointers: BeginSearch clears `rows` bytes of `found`, and a
    // count larger than the array would write past its end.
    scanner.rows = rows;
    return true;
}

// One call's arguments in the form TakeHit needs them. It holds references and lives on the
// caller's stack, so it must outlast the ScanContext that points to it. `outOfMemory` tells a
// failed collection from a callback's stop, since TakeHit answers both with StopSearch.
struct Search {
    trawl_scanner& scanner;
    const trawl_expression& expression;
    trawl_hit_callback callback;
    void* context;
    uint32_t mode;
    bool outOfMemory;
};

// Collected hits grow by doubling.
bool Collect(trawl_scanner& scanner, const trawl_hit& hit) {
    // Capacities run 256, 512, 1024 and so on. The array is kept between searches, and BeginSearch
    // resets only the count, so later searches fill the room already there.
    if (scanner.hitCount == scanner.hitCapacity) {
        const uint64_t capacity = scanner.hitCapacity == 0 ? 256 : scanner.hitCapacity * 2;
        // Without this check the byte count could wrap around and yield a block far smaller than
        // the new capacity.
        if (capacity > SIZE_MAX / sizeof(trawl_hit)) return false;
        auto* grown =
            static_cast<trawl_hit*>(platform::Reallocate(scanner.hits, static_cast<size_t>(capacity) * sizeof(trawl_hit)));
        // The old pointer is still in the scanner at this point, so the hits collected so far are
        // not lost or leaked.
        if (grown == nullptr) return false;
        scanner.hits = grown;
        scanner.hitCapacity = capacity;
    }
    scanner.hits[scanner.hitCount++] = hit;
    return true;
}

// Receives each match through the context's HitSink; `argument` is the Search that ContextFor
// stored there. Its answer decides whether scanning goes on, ends for this item, or ends
// altogether.
HitAnswer TakeHit(void* argument, int32_t item, Position first, Position last) {
    Search& search = *static_cast<Search*>(argument);
    trawl_scanner& scanner = search.scanner;
    // Marked before the mode is looked at, so a value-only search also reports which items were
    // found.
    scanner.found[item] = 1;
    // One match settles an item's truth value, so the rest of its matches are not needed; nothing
    // is counted or stored in this mode.
    if (search.mode == TRAWL_SEARCH_VALUE_ONLY) return HitAnswer::StopItem;
    // `last` is the final byte of the match, not the one after it: 10 to 14 is a length of 5.
    const trawl_hit hit{static_cast<uint64_t>(first), static_cast<uint64_t>(last - first + 1),
                        static_cast<uint32_t>(item)};
    if (search.callback != nullptr) {
        // Counted before the callback answers, so the hit on which it stops the search is included
        // in `hit_count`. The hit itself is not stored.
        ++scanner.hitCount;
        return search.callback(search.context, &hit) == 0 ? HitAnswer::Continue : HitAnswer::StopSearch;
    }
    if (Collect(scanner, hit)) return HitAnswer::Continue;
    search.outOfMemory = true;
    return HitAnswer::StopSearch;
}

// The context holds pointers into the scanner and the expression, so it must be built after
// BeginSearch has fitted the arrays and must not outlive either object. It names no text source: a
// buffer search adds its own.
ScanContext ContextFor(Search& search) {
    const trawl_expression& expression = search.expression;
    trawl_scanner& scanner = search.scanner;
    ScanContext context{};
    context.compiled = &expression.compiled;
    context.settings = MatchSettings{&expression.flags, expression.wordDelimiters, expression.tables.foldTable};
    context.sink = HitSink{TakeHit, &search};
    context.itemScans = scanner.itemScans;
    context.evaluationStack = scanner.evaluationStack;
    context.parser = &scanner.parser;
    context.firstMatchOnly = search.mode == TRAWL_SEARCH_VALUE_ONLY ? 1 : 0;
    return context;
}

// The common start of every search. It resets the outputs before checking the arguments, so a
// refused call leaves no results of an earlier one behind.
int32_t BeginSearch(trawl_scanner* scanner, const trawl_expression* expression, uint32_t mode, trawl_result* result,
                    trawl_error* error) {
    if (result != nullptr) *result = trawl_result{};
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    // `mode` is unsigned, so one upper bound covers its range.
    if (scanner == nullptr || expression == nullptr || result == nullptr || mode > TRAWL_SEARCH_VALUE_ONLY)
        return Report(error, TRAWL_ERR_INVALID, -1);
    // Sized by the expression's capacity, not by its item count.
    if (!FitScanner(*scanner, expression->compiled.itemCapacity)) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    scanner->hitCount = 0;
    // Clears the whole array, not just this expression's items, so marks from an earlier, larger
    // expression cannot show through.
    std::memset(scanner->found, 0, static_cast<size_t>(scanner->rows));
    return TRAWL_OK;
}

int32_t FinishSearch(const Search& search, const ScanContext& context, int32_t value, uint64_t bytes,
                     trawl_result* result, trawl_error* error) {
    // Filled in before the checks for a stop, so an interrupted search still reports the hits it
    // had. `value` is left at the zero from BeginSearch in that case, because an unfinished scan
    // has no valid result.
    result->item_count = static_cast<uint32_t>(search.expression.compiled.itemCount);
    // Points into the scanner: the next search with that scanner clears or replaces the array.
    result->found = search.scanner.found;
    result->bytes_searched = bytes;
    result->hit_count = search.scanner.hitCount;
    // Tested before `stopped`, because running out of memory also ends the scan through StopSearch
    // and would otherwise be blamed on the callback.
    if (search.outOfMemory) return Report(error, TRAWL_ERR_NO_MEMORY, -1, "the collected hits do not fit");
    if (context.stopped) return Report(error, TRAWL_ERR_STOPPED, -1);
    result->value = value;
    return TRAWL_OK;
}

int32_t OpenProblemCode(platform::OpenProblem problem) {
    switch (problem) {
        case platform::OpenProblem::NotFound: return TRAWL_ERR_NOT_FOUND;
        case platform::OpenProblem::NotRegular: return TRAWL_ERR_NOT_REGULAR;
        default: return TRAWL_ERR_OPEN;
    }
}

// Searches an opened file, reusing the scanner's read buffer.
int32_t SearchOpened(Search& search, platform::SearchFile& file, trawl_result* result, trawl_error* error) {
    trawl_scanner& scanner = search.scanner;
    // Afterwards the file holds exactly one buffer: the scanner's, lent to it, or its own. In the
    // second case the scanner's old one is released, since the file's takes its place after the
    // search.
    if (file.buffer == nullptr) {  // a file whose size read 0 came read, in a buffer of its own
        file.buffer = scanner.readBuffer;
        file.capacity = scanner.readCapacity;
    } else {
        platform::Release(scanner.readBuffer);
    }
    // While the file has the buffer the scanner must not point to it as well, or the block would
    // have two owners.
    scanner.readBuffer = nullptr;
    scanner.readCapacity = 0;
    ScanContext context = ContextFor(search);
    int32_t value = 0;
    bool faulted = false;
    uint64_t searched = file.size;
    // An empty file is not scanned: its value is 0 and no item is marked.
    if (file.size > 0) {
        const FileSearchOutcome outcome = SearchOpenFile(context, search.expression.modes, file);
        value = outcome.value;
        faulted = !outcome.completed;
    }
    // Taken back from the file rather than assumed unchanged, so a buffer replaced or enlarged
    // during the search is the one that is kept. Clearing the file's pointer keeps CloseSearchFile
    // from seeing it.
    scanner.readBuffer = file.buffer;
    scanner.readCapacity = file.capacity;
    file.buffer = nullptr;
    file.capacity = 0;
    // Copied out before the file is closed.
    const platform::ReadShortfall shortfall = file.shortfall;
    platform::CloseSearchFile(&file);
    // These returns skip FinishSearch, so `result` stays zeroed after a read error even though a
    // callback may already have received hits.
    if (shortfall == platform::ReadShortfall::ReadFailed)
        return Report(error, TRAWL_ERR_READ, -1, "reading the file failed");
    if (faulted || shortfall == platform::ReadShortfall::FileShrank)
        return Report(error, TRAWL_ERR_READ, -1, "the file shrank while it was searched");
    return FinishSearch(search, context, value, searched, result, error);
}

std::mutex& ExtractionLock() {
    // Created on first use; C++ guarantees that this happens once even when several threads arrive
    // together.
    static std::mutex lock;
    return lock;
}

// Several reasons share one API code, so the distinction between them ends here. A reason without
// a case becomes the general archive error.
int32_t ExtractionCode(int32_t why) {
    switch (why) {
        case kExtractNoPlugin: return TRAWL_ERR_NO_PLUGIN;
        case 0x304: return TRAWL_ERR_NO_MEMBER;
        case 0x301:
        case 0x302:
        case 0x205: return TRAWL_ERR_PASSWORD;
        case 0x401: return TRAWL_ERR_UNSAFE_NAME;
        case 0x202:
        case 0x203:
        case 0x206: return TRAWL_ERR_DAMAGED;
        case 0x303: return TRAWL_ERR_STOPPED;
        default: return TRAWL_ERR_ARCHIVE;
    }
}

// Extracts `member` ("" for every member) into a fresh directory (the
// platform's encoding, kPathBufferSize bytes). The plug-ins' callbacks and
// the prompts carry no context: one extraction at a time in the process.
int32_t Extract(const char* archive, const char* member, uint32_t flags, char* directory, int32_t* passwordUsed,
                trawl_error* error) {
    // The names are converted before the lock is taken, since this touches only local buffers. An
    // empty `member` is not converted: it asks for every member, and its buffer simply stays
    // empty.
    char nativeArchive[kPathBufferSize] = {};
    char nativeMember[kPathBufferSize] = {};
    if (platform::Utf8ToAnsiName(archive, nativeArchive, sizeof nativeArchive) == 0 ||
        (member[0] != '\0' && platform::Utf8ToAnsiName(member, nativeMember, sizeof nativeMember) == 0))
        return Report(error, TRAWL_ERR_OPEN, -1,
                      "the name is too long for the archive plug-ins, or has a character their code page lacks");
    // Held until the function returns, so the exchange of runState.status below cannot overlap
    // with another extraction's.
    std::lock_guard<std::mutex> hold(ExtractionLock());
    if (!FindModuleDirectory()) return Report(error, TRAWL_ERR_NO_PLUGIN, -1, "the engine's directory is unknown");
    SearchOptions options{};
    options.flags = flags;
    int32_t why = 0;
    // The plug-in's callbacks stop an extraction once the process-wide status
    // is an error: whatever status a run of the ten exports left stays theirs
    // (only their next InitSingleSearchRun clears it) and must not stop this.
    const int32_t exportsStatus = runState.status;
    runState.status = SEARCH_OK;
    const int extracted = ExtractArchiveMemberWhy(nativeArchive, nativeMember, &options, directory, passwordUsed, &why);
    // Put back before the outcome is examined, so that both the failing and the successful return
    // restore it.
    runState.status = exportsStatus;
    // A named member is added to the message, as in "the archive has no such member: a.txt". With
    // an empty name there is no detail.
    if (!extracted) return Report(error, ExtractionCode(why), -1, member[0] != '\0' ? member : nullptr);
    return TRAWL_OK;
}

// Removes an extraction directory, wiping its files when a password was used.
void RemoveExtraction(const char* directory, int32_t passwordUsed) {
    // The mutex is not recursive, so a caller must not hold it here. Extract has already let go of
    // it when it returns.
    std::lock_guard<std::mutex> hold(ExtractionLock());
    // RemoveDirTree takes no such argument; it learns about the password through this process-wide
    // field. The field is set and cleared under the lock so that one removal's value cannot reach
    // another's.
    runState.archive.passwordUsed = passwordUsed;
    RemoveDirTree(directory, "*.*");
    runState.archive.passwordUsed = 0;
}

// One listed member: its name in the archive and its extracted file, UTF-8.
struct MemberEntry {
    char* name;
    char* path;
};

}  // namespace
}  // namespace trawl

extern "C" TRAWL_API int32_t trawl_search_buffer(trawl_scanner* scanner, const trawl_expression* expression,
                                                 const void* data, size_t size, uint32_t mode,
                                                 trawl_hit_callback callback, void* context, trawl_result* result,
                                                 trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    // A null pointer is accepted with size 0, so an empty buffer needs no dummy address.
    if (data == nullptr && size > 0) return Report(error, TRAWL_ERR_INVALID, -1);
    Search search{*scanner, *expression, callback, context, mode, false};
    // `source` is a local that the context points to, so it has to stay alive until SearchText
    // returns. The data is read in place and must not change meanwhile.
    TextSource source = WholeTextSource(static_cast<const uint8_t*>(data), static_cast<Position>(size));
    ScanContext scan = ContextFor(search);
    scan.source = &source;
    // An empty buffer gets the value 0 without a scan, just as an empty file does.
    const int32_t value = size > 0 ? SearchText(scan, expression->modes) : 0;
    return FinishSearch(search, scan, value, size, result, error);
}

extern "C" TRAWL_API int32_t trawl_search_file(trawl_scanner* scanner, const trawl_expression* expression,
                                               const char* path, uint32_t mode, trawl_hit_callback callback,
                                               void* context, trawl_result* result, trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    // Checked after BeginSearch so that `result` is already cleared when this fails.
    if (path == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    platform::SearchFile file;
    platform::OpenFailure failure;
    if (!platform::OpenSearchFileUtf8(path, &file, &failure))
        return Report(error, OpenProblemCode(failure.problem), -1, failure.reason);
    // From here SearchOpened is responsible for the file and closes it on each of its paths.
    Search search{*scanner, *expression, callback, context, mode, false};
    return SearchOpened(search, file, result, error);
}

extern "C" TRAWL_API int32_t trawl_search_descriptor(trawl_scanner* scanner, const trawl_expression* expression,
                                                     intptr_t descriptor, uint32_t mode,
                                                     trawl_hit_callback callback, void* context,
                                                     trawl_result* result, trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    platform::SearchFile file;
    platform::OpenFailure failure;
    // Only the way the file is obtained differs from trawl_search_file; failures use the same
    // codes, with the platform's reason as the detail.
    if (!platform::AdoptSearchFile(descriptor, &file, &failure))
        return Report(error, OpenProblemCode(failure.problem), -1, failure.reason);
    Search search{*scanner, *expression, callback, context, mode, false};
    return SearchOpened(search, file, result, error);
}

extern "C" TRAWL_API int32_t trawl_search_member(trawl_scanner* scanner, const trawl_expression* expression,
                                                 const char* archive, const char* member, uint32_t mode,
                                                 trawl_hit_callback callback, void* context, trawl_result* result,
                                                 trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    // An empty name must be refused here, because Extract would take it as a request for the whole
    // archive.
    if (archive == nullptr || member == nullptr || member[0] == '\0') return Report(error, TRAWL_ERR_INVALID, -1);
    char directory[kPathBufferSize] = {};
    int32_t passwordUsed = 0;
    if (const int32_t code = Extract(archive, member, expression->optionBits, directory, &passwordUsed, error))
        return code;
    char native[kPathBufferSize] = {};
    // The result needs no check: Extract has already converted the same name into a buffer of the
    // same size and would have failed otherwise.
    platform::Utf8ToAnsiName(member, native, sizeof native);
    // Large enough for the longest case: two names of kPathBufferSize - 1 bytes, a separator and
    // the terminator make exactly twice kPathBufferSize.
    char path[kPathBufferSize * 2] = {};
    std::snprintf(path, sizeof path, "%s%c%s", directory, platform::kPathSeparator, native);
    char utf8Path[sizeof path * 3] = {};
    // The code for a failed conversion; the other branch overwrites it with the search's own
    // result.
    int32_t code = TRAWL_ERR_OPEN;
    if (platform::AnsiToUtf8Name(path, utf8Path, sizeof utf8Path) == 0)
        Report(error, code, -1, "the extracted file's name cannot be converted");
    else
        code = trawl_search_file(scanner, expression, utf8Path, mode, callback, context, result, error);
    // Both branches arrive here, so the directory is removed after a failed search too. Hits and
    // found marks live in the scanner and survive the removal.
    RemoveExtraction(directory, passwordUsed);
    return code;
}

// ---- Listing -----------------------------------------------------------------

struct trawl_members {
    // Kept in both encodings: this one is what the removal needs, the UTF-8 one is what callers
    // see and what the members' paths are built from.
    char directory[kPathBufferSize];  // the extraction directory, in the platform's encoding
    char directoryUtf8[kPathBufferSize * 3];
    // Remembered from the extraction until trawl_members_free, which needs it to decide on wiping.
    int32_t passwordUsed;
    trawl::MemberEntry* entries;
    uint64_t count;
    uint64_t capacity;
};

namespace trawl {
namespace {

// Releases the strings before the array that holds their pointers, and leaves an empty list
// behind.
void FreeEntries(trawl_members& members) {
    for (uint64_t i = 0; i < members.count; ++i) {
        platform::Release(members.entries[i].name);
        platform::Release(members.entries[i].path);
    }
    platform::Release(members.entries);
    members.entries = nullptr;
    members.count = members.capacity = 0;
}

// `relative` (the platform's encoding and separator) as a member: its name
// with '/' and its full path, both UTF-8.
int32_t AddMember(trawl_members& members, const char* relative, trawl_error* error) {
    // Capacities run 16, 32, 64 and so on. If growing fails, the entries so far stay in `members`
    // and are released by its owner.
    if (members.count == members.capacity) {
        const uint64_t capacity = members.capacity == 0 ? 16 : members.capacity * 2;
        if (capacity > SIZE_MAX / sizeof(MemberEntry)) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
        auto* grown = static_cast<MemberEntry*>(
            platform::Reallocate(members.entries, static_cast<size_t>(capacity) * sizeof(MemberEntry)));
        if (grown == nullptr) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
        members.entries = grown;
        members.capacity = capacity;
    }
    // A UTF-8 character takes at most three bytes per ANSI byte.
    const size_t room = std::strlen(relative) * 3 + 1;
    char* name = static_cast<char*>(platform::AllocateZeroed(room));
    // Room for the directory, one separator and the name with its terminator, which `room` already
    // includes.
    char* path = static_cast<char*>(platform::AllocateZeroed(std::strlen(members.directoryUtf8) + 1 + room));
    if (name == nullptr || path == nullptr) {
        platform::Release(name);
        platform::Release(path);
        return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    }
    if (relative[0] != '\0' && platform::AnsiToUtf8Name(relative, name, room) == 0) {
        platform::Release(name);
        platform::Release(path);
        return Report(error, TRAWL_ERR_ARCHIVE, -1, "a member's name cannot be converted to UTF-8");
    }
    // Built before the separators in `name` are changed: on Windows, sub\a.txt gives the name
    // sub/a.txt, while the path keeps its backslashes and can be opened.
    std::snprintf(path, std::strlen(members.directoryUtf8) + 1 + room, "%s%c%s", members.directoryUtf8,
                  platform::kPathSeparator, name);
    for (char* c = name; *c != '\0'; ++c)
        if (*c == platform::kPathSeparator) *c = '/';
    // The entry now owns both strings; FreeEntries releases them.
    members.entries[members.count++] = MemberEntry{name, path};
    return TRAWL_OK;
}

// Matches exactly "." and "..", not names such as ".a" or "...". Following either one would make
// the walk revisit a directory or climb out of it.
bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists the files under `directory` (kRemovePathSize bytes, ending with the
// separator, `rootLength` bytes of it the extraction directory's). The
// removal spells paths in the same buffer size, so a path that would not fit
// fails the listing rather than leave a file nobody can name.
int32_t ListFiles(trawl_members& members, char* directory, size_t rootLength, trawl_error* error) {
    platform::DirectoryListing listing;
    if (!platform::OpenListing(directory, "*", &listing)) return TRAWL_OK;  // empty on Win32: nothing matched
    // Marks where this directory's own path ends. Each entry's name is written at that point and
    // cut off again, so one buffer serves the whole recursion.
    const size_t length = std::strlen(directory);
    int32_t code = TRAWL_OK;
    platform::DirectoryEntry entry;
    while (code == TRAWL_OK && platform::NextListingEntry(&listing, &entry)) {
        if (IsDotOrDotDot(entry.name)) continue;
        // Entries of other kinds are neither listed nor entered.
        if (entry.kind != platform::EntryKind::Directory && entry.kind != platform::EntryKind::File) continue;
        const size_t nameLength = std::strlen(entry.name);
        // The 2 covers the separator a directory gets and the terminator. With a path of 20 and a
        // name of 5 bytes the last byte written is at index 26, so 27 bytes are needed.
        if (length + nameLength + 2 > static_cast<size_t>(kRemovePathSize)) {
            code = Report(error, TRAWL_ERR_ARCHIVE, -1, "a member's path is too long");
            break;
        }
        std::memcpy(directory + length, entry.name, nameLength + 1);
        if (entry.kind == platform::EntryKind::File) {
            // Skipping the root leaves the name as the archive has it: for the root /tmp/x/,
            // `rootLength` is 7 and /tmp/x/sub/a.txt becomes sub/a.txt.
            code = AddMember(members, directory + rootLength, error);
        } else {
            directory[length + nameLength] = platform::kPathSeparator;
            directory[length + nameLength + 1] = '\0';
            code = ListFiles(members, directory, rootLength, error);
        }
        // Removes the name, and whatever the recursion left after it, before the next entry is
        // appended.
        directory[length] = '\0';
    }
    // Reached after errors as well, so a failure deep in the tree closes the listing on each level
    // as the calls return.
    platform::CloseListing(&listing);
    return code;
}

// Plain byte order of the UTF-8 names, independent of locale: upper-case ASCII letters sort before
// lower-case ones.
bool NameBefore(const MemberEntry& left, const MemberEntry& right) { return std::strcmp(left.name, right.name) < 0; }

}  // namespace
}  // namespace trawl

extern "C" TRAWL_API int32_t trawl_list_members(const char* archive, const char* member, uint32_t flags,
                                                trawl_members** out, trawl_error* error) {
    if (out != nullptr) *out = nullptr;
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    // Null means every member; an empty string is refused rather than treated the same. The prompt
    // option is the one flag that concerns an extraction, so others are errors.
    if (archive == nullptr || out == nullptr || (flags & ~TRAWL_NO_PASSWORD_PROMPT) != 0 ||
        (member != nullptr && member[0] == '\0'))
        return Report(error, TRAWL_ERR_INVALID, -1);
    auto* members = static_cast<trawl_members*>(platform::AllocateZeroed(sizeof(trawl_members)));
    if (members == nullptr) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    if (const int32_t code =
            Extract(archive, member != nullptr ? member : "", flags, members->directory, &members->passwordUsed, error)) {
        // There is no extraction to remove on this path, so the block is released directly instead
        // of through trawl_members_free.
        platform::Release(members);
        return code;
    }
    char walked[kRemovePathSize] = {};
    // Counts the separator that is appended below; the check adds one more byte for the
    // terminator.
    const size_t rootLength = std::strlen(members->directory) + 1;
    int32_t code = TRAWL_OK;
    if (platform::AnsiToUtf8Name(members->directory, members->directoryUtf8, sizeof members->directoryUtf8) == 0 ||
        rootLength + 1 > sizeof walked) {
        code = Report(error, TRAWL_ERR_ARCHIVE, -1, "the temporary directory's name cannot be converted");
    } else {
        std::snprintf(walked, sizeof walked, "%s%c", members->directory, platform::kPathSeparator);
        code = ListFiles(*members, walked, rootLength, error);
    }
    if (code != TRAWL_OK) {
        // A keep of 0 removes the extracted files together with the partial list. `error` is not
        // touched by it and still describes the failure.
        trawl_members_free(members, 0);
        return code;
    }
    // Directory listings have no dependable order, so sorting is what makes an index mean the same
    // for the same archive. With no members the range is empty and nothing happens.
    std::sort(members->entries, members->entries + members->count, NameBefore);
    *out = members;
    return TRAWL_OK;
}

extern "C" TRAWL_API uint64_t trawl_members_count(const trawl_members* members) {
    return members != nullptr ? members->count : 0;
}

// An index past the end gives null rather than an error. The string belongs to the list and is
// valid until trawl_members_free.
extern "C" TRAWL_API const char* trawl_members_name(const trawl_members* members, uint64_t index) {
    return members != nullptr && index < members->count ? members->entries[index].name : nullptr;
}

extern "C" TRAWL_API const char* trawl_members_path(const trawl_members* members, uint64_t index) {
    return members != nullptr && index < members->count ? members->entries[index].path : nullptr;
}

extern "C" TRAWL_API const char* trawl_members_directory(const trawl_members* members) {
    return members != nullptr ? members->directoryUtf8 : nullptr;
}

// Useful to a caller who keeps the files: wiping them is then no longer done here.
extern "C" TRAWL_API int32_t trawl_members_password_used(const trawl_members* members) {
    return members != nullptr ? members->passwordUsed : 0;
}

extern "C" TRAWL_API void trawl_members_free(trawl_members* members, int32_t keep) {
    if (members == nullptr) return;
    // Must run before the block is released, since the directory's name is stored in it. With a
    // nonzero `keep` the files stay on disk and become the caller's to delete, so the directory's
    // name should be copied before this call.
    if (keep == 0) RemoveExtraction(members->directory, members->passwordUsed);
    FreeEntries(*members);
    platform::Release(members);
}
