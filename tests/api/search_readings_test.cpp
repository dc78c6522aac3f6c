// The search API's own readings of an expression, which the ten exports never
// use: phrases (TRAWL_PHRASES), fixed strings (TRAWL_FIXED_STRINGS), and one
// expression for UTF-16 texts with the byte-order mark and 8-bit ones
// (TRAWL_UTF16_BOM).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_support.h"
#include "plugins/archive_builders.h"
#include "support/temp_files.h"
#include "trawl_search.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace trawl_test {
namespace {

// What one compile and one search of a buffer gave.
struct Outcome {
    // A compile that fails leaves the fields below at these starting values, so two outcomes that
    // failed with the same code compare equal.
    int32_t compileCode = -1;
    uint32_t items = 0;
    int32_t searchCode = -1;
    int32_t value = -1;
    std::vector<std::vector<uint64_t>> hits;  // offset, length, item

    // Every field takes part, so one EXPECT_EQ of two outcomes covers the codes, the value and
    // each hit in the order it was reported.
    bool operator==(const Outcome& other) const {
        return compileCode == other.compileCode && items == other.items && searchCode == other.searchCode &&
               value == other.value && hits == other.hits;
    }
};

// gtest finds this operator through the namespace of Outcome and prints a failed comparison with
// it. Each hit must hold three numbers, as Searched stores them: {4, 11, 0} prints as 4+11#0.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << "compile " << outcome.compileCode << ", " << outcome.items << " items, search " << outcome.searchCode
        << ", value " << outcome.value << ", hits";
    for (const auto& hit : outcome.hits) out << " " << hit[0] << "+" << hit[1] << "#" << hit[2];
    return out;
}

// How `expression` is searched: a buffer (`text`), a file or a descriptor
// (`path`, when not empty).
enum class Through { Buffer, File, Descriptor };

// Compiles, searches by the chosen route and copies the hits out, so that a test compares plain
// values and has nothing to free. With Through::Buffer `path` is ignored; with the two others
// `text` is.
Outcome Searched(const std::string& expression, uint32_t flags, const std::string& text,
                 Through through = Through::Buffer, const std::string& path = std::string()) {
    Outcome outcome;
    trawl_expression* compiled = nullptr;
    // The first field tells the library how large the caller's structure is.
    const trawl_options options{sizeof options, flags, nullptr};
    outcome.compileCode = trawl_compile(expression.c_str(), &options, &compiled, nullptr);
    // Nothing was searched, so `items` stays 0 and `searchCode` -1. The scanner is made after this
    // point, which leaves none to free here.
    if (outcome.compileCode != TRAWL_OK) return outcome;
    outcome.items = trawl_expression_items(compiled);
    trawl_scanner* scanner = trawl_scanner_new();
    // Zeroed, so that `value` below is defined even when a search fails before it fills in the
    // result.
    trawl_result result{};
    switch (through) {
        case Through::Buffer:
            // The size goes along with the pointer because UTF-16 texts hold zero bytes, which
            // would end a C string early.
            outcome.searchCode = trawl_search_buffer(scanner, compiled, text.data(), text.size(), TRAWL_SEARCH_ALL_HITS,
                                                     nullptr, nullptr, &result, nullptr);
            break;
        case Through::File:
            outcome.searchCode = trawl_search_file(scanner, compiled, path.c_str(), TRAWL_SEARCH_ALL_HITS, nullptr,
                                                   nullptr, &result, nullptr);
            break;
        case Through::Descriptor: {
#if defined(_WIN32)
            // On Windows the descriptor is a HANDLE passed as an intptr_t; elsewhere it is the
            // number that open gives.
            HANDLE handle =
                CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            outcome.searchCode = trawl_search_descriptor(scanner, compiled, reinterpret_cast<intptr_t>(handle),
                                                         TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, nullptr);
            // The handle was opened here and is closed here, once the search has returned.
            CloseHandle(handle);
#else
            const int fd = open(path.c_str(), O_RDONLY);
            outcome.searchCode = trawl_search_descriptor(scanner, compiled, fd, TRAWL_SEARCH_ALL_HITS, nullptr,
                                                         nullptr, &result, nullptr);
            close(fd);
#endif
            break;
        }
    }
    outcome.value = result.value;
    uint64_t count = 0;
    // The hits are reached through the scanner, so they are copied into the outcome before the
    // scanner is freed.
    const trawl_hit* hits = trawl_scanner_hits(scanner, &count);
    for (uint64_t i = 0; i < count; ++i) outcome.hits.push_back({hits[i].offset, hits[i].length, hits[i].item});
    trawl_scanner_free(scanner);
    trawl_expression_free(compiled);
    return outcome;
}

// The expressions whose reading the language fixes (quotes, operator words in
// any case, symbols, groups, empty operands, words that begin with an
// operator's text) keep it with phrases on; only those the boolean reading
// refuses and in which no operator stands on its own become the phrase.
TEST(SearchReadings, EveryExpressionTheBooleanReadingAcceptsKeepsItsMeaning) {
    // The code expected from the same expression with and without TRAWL_PHRASES.
    struct Case {
        const char* expression;
        int32_t withoutPhrases;
        int32_t withPhrases;
    };
    // The first three rows are the ones whose codes differ: a syntax error turns into a phrase.
    // "big cat" looks like them but compiles without the flag too, so it must keep the outcome it
    // had.
    const Case cases[] = {
        {"hello world", TRAWL_ERR_SYNTAX, TRAWL_OK},
        {"brand new", TRAWL_ERR_SYNTAX, TRAWL_OK},
        {"NOTE x", TRAWL_ERR_SYNTAX, TRAWL_OK},
        {"\"hello world\"", TRAWL_OK, TRAWL_OK},
        {"\"brand new\"", TRAWL_OK, TRAWL_OK},
        {"a and b", TRAWL_OK, TRAWL_OK},
        {"a AND b", TRAWL_OK, TRAWL_OK},
        {"a UND b", TRAWL_OK, TRAWL_OK},
        {"a + b", TRAWL_OK, TRAWL_OK},
        {"a oder b", TRAWL_OK, TRAWL_OK},
        {"a nicht b", TRAWL_OK, TRAWL_OK},
        {"a OR b AND c", TRAWL_OK, TRAWL_OK},
        {"a - b - c", TRAWL_OK, TRAWL_OK},
        {"a - b + c", TRAWL_OK, TRAWL_OK},
        {"AND OR", TRAWL_ERR_EXPRESSION, TRAWL_ERR_EXPRESSION},
        {"NOT NOT a", TRAWL_ERR_EXPRESSION, TRAWL_ERR_EXPRESSION},
        {"a AND b OR", TRAWL_ERR_EXPRESSION, TRAWL_ERR_EXPRESSION},
        {"a (b) OR c", TRAWL_ERR_SYNTAX, TRAWL_ERR_SYNTAX},
        {"a ) OR ( b", TRAWL_ERR_SYNTAX, TRAWL_ERR_SYNTAX},
        {"(a OR b", TRAWL_ERR_OPEN_PAREN, TRAWL_ERR_OPEN_PAREN},
        {"a OR b)", TRAWL_ERR_CLOSE_PAREN, TRAWL_ERR_CLOSE_PAREN},
        {"\"a OR b", TRAWL_ERR_OPEN_QUOTE, TRAWL_ERR_OPEN_QUOTE},
        {"(\"a b\") OR c", TRAWL_OK, TRAWL_OK},
        {"(a", TRAWL_OK, TRAWL_OK},
        {"a AND \"\"", TRAWL_OK, TRAWL_OK},
        {"\"\" AND a", TRAWL_OK, TRAWL_OK},
        {"x NOTE", TRAWL_OK, TRAWL_OK},
        {"a ANDb", TRAWL_OK, TRAWL_OK},
        {"AND(x)", TRAWL_OK, TRAWL_OK},
        {"NOT x", TRAWL_OK, TRAWL_OK},
        {"- x", TRAWL_OK, TRAWL_OK},
        {"\"x AND y\"", TRAWL_OK, TRAWL_OK},
        {"big cat", TRAWL_OK, TRAWL_OK},
        {"hello,world", TRAWL_OK, TRAWL_OK},
        {"a+b", TRAWL_OK, TRAWL_OK},
        {"(a b)", TRAWL_OK, TRAWL_OK},
        {"a (b)", TRAWL_OK, TRAWL_OK},
        {"\"OR\" x OR y", TRAWL_OK, TRAWL_OK},
        {"   ", TRAWL_OK, TRAWL_OK},
        {"AND", TRAWL_OK, TRAWL_OK},
        {"+", TRAWL_OK, TRAWL_OK},
        {"-x", TRAWL_OK, TRAWL_OK},
        {"a NOT b", TRAWL_OK, TRAWL_OK},
        {"a AND NOT b", TRAWL_OK, TRAWL_OK},
        {"a OR NOT b", TRAWL_OK, TRAWL_OK},
        {"a AND (b)", TRAWL_OK, TRAWL_OK},
        {"a NOT (b OR c)", TRAWL_OK, TRAWL_OK},
        {"(a OR b) NOT (c OR d)", TRAWL_OK, TRAWL_OK},
        {"a OR a", TRAWL_OK, TRAWL_OK},
        {"e-mail AND x", TRAWL_OK, TRAWL_OK},
        {"*", TRAWL_ERR_SYNTAX, TRAWL_ERR_SYNTAX},  // no term to search for
    };
    // Texts with and without the operands, the phrases and the single terms.
    const std::string texts[] = {
        "a b c d x y e mail big cat hello,world a+b (a b) a (b) -x and + OR x AND y   NOTE x hello world brand new",
        "a c x note y",
        "",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // Each expression is read as 8-bit, UTF-8 and UTF-16 text. The samples stay 8-bit in all
        // three, which is enough here, since the two readings are compared with each other and not
        // with listed hits.
        for (const uint32_t text : {0u, TRAWL_UTF8_TEXT, TRAWL_UTF16_TEXT}) {
            for (const std::string& sample : texts) {
                const Outcome off = Searched(c.expression, text, sample);
                const Outcome on = Searched(c.expression, text | TRAWL_PHRASES, sample);
                EXPECT_EQ(off.compileCode, c.withoutPhrases);
                EXPECT_EQ(on.compileCode, c.withPhrases);
                // Where the codes differ, the run without phrases never got as far as a search, so
                // there is nothing to compare. Rows refused both ways still pass through here and
                // match by their starting values.
                if (c.withoutPhrases == c.withPhrases) {
                    EXPECT_EQ(on, off) << "text flags " << text;
                }
            }
        }
    }
}

// The phrase is one term, searched with the term rules: case folded, ? and *
// wildcards, quotes removed; the flags the failed boolean attempt cleared
// (a UTF-16 term clears whole words) are as they were.
TEST(SearchReadings, APhraseIsOneTermWithTheTermRules) {
    // `hits` lists offset, length and item for every hit, so an extra hit fails a row as much as a
    // missing one.
    struct Case {
        const char* expression;
        uint32_t flags;
        const char* text;
        std::vector<std::vector<uint64_t>> hits;
    };
    // The length is given because the constructor would otherwise stop at the first zero byte: 11
    // characters of two bytes make 22.
    const std::string wide = std::string("h\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0", 22);
    // The lengths show what became part of the term. The quotes around "world" are dropped, so the
    // hit spans 12 bytes, while the parentheses of "(hello world)" are kept, so it spans 13 and
    // the bare words after it are no hit. With whole words, "hello worlds, " takes 14 bytes and is
    // passed over because of its s, which puts the hit at 14.
    const Case cases[] = {
        {"Hello World", 0, "say hello world", {{4, 11, 0}}},
        {"hello w?rld", 0, "hello wOrld", {{0, 11, 0}}},
        {"brand n*w", 0, "a brand new", {{2, 9, 0}}},
        {"e-mail \"world\"", 0, "e-mail world", {{0, 12, 0}}},
        {"(hello world)", 0, "(hello world) hello world", {{0, 13, 0}}},
        {"hello world", TRAWL_CASE_SENSITIVE, "Hello world hello world", {{12, 11, 0}}},
        {"hello world", TRAWL_WHOLE_WORDS, "hello worlds, hello world.", {{14, 11, 0}}},
        {"*hello world*", TRAWL_WHOLE_WORDS | TRAWL_UTF16_TEXT, wide.c_str(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // `c.text` is a C string and would end after the h of the UTF-16 text, so those rows take
        // `wide` itself with all 22 bytes.
        const std::string text = c.flags & TRAWL_UTF16_TEXT ? wide : std::string(c.text);
        const Outcome outcome = Searched(c.expression, c.flags | TRAWL_PHRASES, text);
        EXPECT_EQ(outcome.compileCode, TRAWL_OK);
        // Two words still make a single item: the phrase was not split into terms joined by an
        // operator.
        EXPECT_EQ(outcome.items, 1u);
        EXPECT_EQ(outcome.hits, c.hits);
    }
}

// With TRAWL_FIXED_STRINGS the operators, quotes and wildcards lose their meaning, while the case,
// whole-word and encoding flags still apply to the term.
TEST(SearchReadings, FixedStringsAreOneLiteralTerm) {
    // The text is a std::string here, since the UTF-16 row holds zero bytes.
    struct Case {
        const char* expression;
        uint32_t flags;
        std::string text;
        std::vector<std::vector<uint64_t>> hits;
    };
    // In the first row the 13 characters match at offset 2 and "axxbyc" does not, as * and ? stand
    // for themselves. "xa-b a-b" gives just offset 5, because the x before the first a-b spoils
    // the whole word. Lengths count bytes: the u-umlaut takes two in UTF-8, so the last row's 11
    // characters give 12.
    const Case cases[] = {
        {"a*b?\"c\" AND d", 0, "x a*b?\"c\" AND d axxbyc", {{2, 13, 0}}},
        {"*pay*", 0, "pay *pay* x", {{4, 5, 0}}},
        {"\"\"\"", 0, "\" \"\"\"", {{2, 3, 0}}},
        {"AND", 0, "and", {{0, 3, 0}}},
        {"AND", TRAWL_CASE_SENSITIVE, "and", {}},
        {"a-b", TRAWL_WHOLE_WORDS, "xa-b a-b", {{5, 3, 0}}},
        {"?*", TRAWL_UTF16_TEXT, std::string("?\0*\0", 4), {{0, 4, 0}}},
        {"M\xC3\xBCller OR x", TRAWL_UTF8_TEXT, "m\xC3\xBCller or x", {{0, 12, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Outcome outcome = Searched(c.expression, c.flags | TRAWL_FIXED_STRINGS, c.text);
        EXPECT_EQ(outcome.compileCode, TRAWL_OK);
        EXPECT_EQ(outcome.items, 1u);
        // A term that is absent is not an error: the search gives the value 0 and no hits.
        EXPECT_EQ(outcome.value, c.hits.empty() ? 0 : 1);
        EXPECT_EQ(outcome.hits, c.hits);
    }
    // Literal text and byte terms are two readings of the same expression, so asking for both is
    // refused at compile time.
    EXPECT_EQ(Searched("1b", TRAWL_FIXED_STRINGS | TRAWL_BYTE_TERMS, "").compileCode, TRAWL_ERR_INVALID);
}

// Little-endian UTF-16 for ASCII: each character is followed by a zero byte, so "x" becomes 78 00.
// No byte-order mark is added; callers put FF FE in front themselves.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
}

// One compiled expression: UTF-16 for a text that starts with FF FE, 8-bit
// for any other, through a buffer, a file (read whole, or mapped) and a
// descriptor; the item numbers are the same in both.
TEST(SearchReadings, TheByteOrderMarkChoosesUtf16) {
    // Two bytes of mark and 11 characters of two bytes, 24 bytes in all.
    const std::string marked = "\xFF\xFE" + Utf16("x Mueller y");
    const std::string plain = "x Mueller y";
    // A file larger than what is read whole, so that its start is mapped.
    const std::string large = "\xFF\xFE" + Utf16(std::string(1 << 20, ' ') + "Mueller");
    struct Case {
        const char* expression;
        uint32_t flags;
        // A reference, so the large text of about 2 MiB is not copied into its row. The temporary
        // in the "\xFF" row lives as long as `cases`, because brace initialisation extends the
        // life of what a reference member binds to.
        const std::string& text;
        int32_t value;
        std::vector<std::vector<uint64_t>> hits;
    };
    // Offsets count from the start of the text with its mark: 2 bytes of mark and 4 for "x " put
    // the marked hit at 6, and 7 letters make 14 bytes. In the large text 2^20 spaces come first,
    // hence 2^21 + 2. A lone FF is no mark, so that text is read as 8-bit. Without the flag the
    // zero bytes between the letters keep the term from matching.
    const Case cases[] = {
        {"Mueller OR zzz", TRAWL_UTF16_BOM, marked, 1, {{6, 14, 1}}},
        {"Mueller OR zzz", TRAWL_UTF16_BOM, plain, 1, {{2, 7, 1}}},
        {"Mueller OR zzz", TRAWL_UTF16_BOM | TRAWL_UTF8_TEXT, marked, 1, {{6, 14, 1}}},
        {"Mueller OR zzz", 0, marked, 0, {}},
        {"mueller", TRAWL_UTF16_BOM, marked, 0, {}},  // UTF-16 terms match exactly
        {"mueller", TRAWL_UTF16_BOM, plain, 1, {{2, 7, 0}}},
        {"Mueller", TRAWL_UTF16_BOM, std::string("\xFF"), 0, {}},
        {"Mueller", TRAWL_UTF16_BOM, large, 1, {{(1u << 21) + 2, 14, 0}}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " over " + std::to_string(c.text.size()) + " bytes");
        const std::string path = dir.Write("text", c.text);
        // The same bytes go through all three routes and must give the same hits, wherever the
        // route gets the start of the text from.
        for (const Through through : {Through::Buffer, Through::File, Through::Descriptor}) {
            const Outcome outcome = Searched(c.expression, c.flags, c.text, through, path);
            EXPECT_EQ(outcome.compileCode, TRAWL_OK);
            EXPECT_EQ(outcome.searchCode, TRAWL_OK);
            EXPECT_EQ(outcome.value, c.value);
            EXPECT_EQ(outcome.hits, c.hits);
        }
    }
    // The flag lets the text choose its encoding, so it cannot be joined with one that fixes
    // UTF-16, nor with byte terms.
    EXPECT_EQ(Searched("x", TRAWL_UTF16_BOM | TRAWL_UTF16_TEXT, "").compileCode, TRAWL_ERR_INVALID);
    EXPECT_EQ(Searched("1b", TRAWL_UTF16_BOM | TRAWL_BYTE_TERMS, "").compileCode, TRAWL_ERR_INVALID);
    // A term too long for UTF-16 (544 bytes hold 272 units) searches marked
    // texts as 8-bit ones.
    const std::string longTerm(300, 'q');
    // As UTF-16 the term would need 600 bytes, more than the 544 there are. The text after the
    // mark is 8-bit, so the hit at offset 2 shows that the 8-bit term was used in spite of the
    // mark.
    const Outcome longOne = Searched(longTerm, TRAWL_UTF16_BOM, "\xFF\xFE" + longTerm);
    EXPECT_EQ(longOne.compileCode, TRAWL_OK);
    EXPECT_EQ(longOne.hits, (std::vector<std::vector<uint64_t>>{{2, 300, 0}}));
}

// A member read from its archive's stream is chosen by its start as well.
TEST(SearchReadings, TheByteOrderMarkChoosesUtf16InAnArchivesStream) {
    ScratchDir dir;
    // The archive holds a marked member and an unmarked one, so the choice has to be made anew for
    // each member.
    const std::string path =
        dir.Write("mixed.tar", plugin_test::TarEntry("wide.txt", "\xFF\xFE" + Utf16("x Mueller")) +
                                   plugin_test::TarEntry("plain.txt", "Mueller") + plugin_test::TarEnd());
    Compiled compiled("Mueller", TRAWL_UTF16_BOM);
    ASSERT_EQ(compiled.code, TRAWL_OK);
    Scanner scanner;
    trawl_archive* archive = nullptr;
    ASSERT_EQ(trawl_archive_open(path.c_str(), nullptr, &archive, nullptr), TRAWL_OK);
    std::vector<std::vector<std::vector<uint64_t>>> hits;
    trawl_member member{};
    // The loop ends at the first code that is not TRAWL_OK, whether that is the end of the archive
    // or an error. The check of both members' hits below would show a walk that ended early.
    while (trawl_archive_next(archive, &member, nullptr) == TRAWL_OK) {
        trawl_result result{};
        trawl_error error{};
        // Searches the member that trawl_archive_next has just moved to.
        const int32_t code = trawl_archive_search(scanner.scanner, compiled.expression, archive,
                                                  TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, &error);
        EXPECT_EQ(code, TRAWL_OK) << error.message;
        hits.push_back(Collected(scanner.scanner, code, result, error).hits);
    }
    trawl_archive_close(archive);
    // One list for each member, in archive order: 2 + 4 bytes before the marked hit of 14 bytes,
    // then the 8-bit hit at 0. The scanner is shared, so this also shows that the first member's
    // hits do not stay for the second.
    EXPECT_EQ(hits, (std::vector<std::vector<std::vector<uint64_t>>>{{{6, 14, 0}}, {{0, 7, 0}}}));
}

}  // namespace
}  // namespace trawl_test
