// Whole searches through the loaded library, the same table in the native and
// the Windows build: what a host gets back for each kind of term and expression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/search.h"
#include "support/temp_files.h"

namespace trawl_test {
namespace {

// One row of the table that the first test sends through the library: the text is written to a
// file, the expression is searched in it, and the run result and recorded hits are compared
// exactly. The name is printed with each failed check, since all rows share one test body.
struct SearchCase {
    const char* name;
    const char* expression;
    uint32_t flags;
    // A std::string with an explicit length can hold zero bytes, which the UTF-16 row needs: its
    // five bytes are 00 61 00 62 00, and the hit {1, 3} covers bytes 1 to 4. That literal is
    // written in pieces because \x00 directly followed by a would be read as the single escape
    // \x00a.
    std::string text;
    // The truth of the whole expression, 1 or 0, is independent of whether hits exist: "NOT x" on
    // "x" gives 0 with one hit, and "a OR NOT b" on "xyz" gives 1 with none.
    int32_t result;
    // Each pair is an offset and a span, where the span is the match length minus one: the seven
    // bytes of "invoice" at offset 4 are {4, 6}.
    std::vector<HitPair> hits;
};

const uint32_t kCase = SEARCH_OPT_CASE_SENSITIVE;
const uint32_t kWords = SEARCH_OPT_WHOLE_WORDS;

// Hits must be listed in the order the operands are run, not by offset: "a OR b AND c" on "c b a"
// records b at 2, then c at 0, then a at 4. Within one term the scan resumes after a match, so
// "aa" in "aaaa" gives 0 and 2 but not 1. In a whole-word search of "ab abab ab", the occurrences
// at 3 and 5 are rejected and the scan still finds the word at 8.
const SearchCase kCases[] = {
    {"boolean and not", "invoice AND NOT reminder", 0, "the Invoice and an invoice", 1, {{4, 6}, {19, 6}}},
    {"boolean and not fails", "invoice AND NOT reminder", 0, "invoice reminder", 0, {{0, 6}, {8, 7}}},
    {"hits follow the run order", "a OR b AND c", 0, "c b a", 1, {{2, 0}, {0, 0}, {4, 0}}},
    {"a NOT b with both", "a NOT b", 0, "a b", 0, {{0, 0}, {2, 0}}},
    {"a OR NOT b with neither", "a OR NOT b", 0, "xyz", 1, {}},
    {"repeated operand twice recorded", "q OR q", 0, "q", 1, {{0, 0}, {0, 0}}},
    {"German words", "x UND NICHT y", 0, "x", 1, {{0, 0}}},
    {"quoted phrase with operator words", "\"x AND y\"", 0, "x AND y", 1, {{0, 6}}},
    {"non-overlapping resume", "aa", 0, "aaaa", 1, {{0, 1}, {2, 1}}},
    {"hex term resumes the same way", "6161", SEARCH_OPT_BYTE_TERMS, "aaaa", 1, {{0, 1}, {2, 1}}},
    {"binary term", "B01100001", SEARCH_OPT_BYTE_TERMS, "xa", 1, {{1, 0}}},
    {"FBH is the byte", "FBH", SEARCH_OPT_BYTE_TERMS, "\xFB", 1, {{0, 0}}},
    {"case folded", "hello", 0, "HeLLo hello", 1, {{0, 4}, {6, 4}}},
    {"case sensitive", "Ab", kCase, "ab Ab", 1, {{3, 1}}},
    {"whole word at start", "ab", kWords, "ab c", 1, {{0, 1}}},
    {"whole word inside a word", "ab", kWords, "xab c", 0, {}},
    {"whole word at the end", "ab", kWords, "x ab", 1, {{2, 1}}},
    {"the file begins a longer word", "invoice", kWords, "Invoices due", 0, {}},
    {"no word starts at the previous hit", "ab", kWords, "abab cd", 0, {}},
    {"the file ends a longer word", "invoice", kWords, "ab xinvoice", 0, {}},
    {"a prefix of the file's first word", "Lis", kWords, "List of maintainers\n", 0, {}},
    {"rejected occurrences lose no word", "ab", kWords, "ab abab ab", 1, {{0, 1}, {8, 1}}},
    {"whole words of a boolean expression", "ab OR cd", kWords, "abab cd ab", 1, {{8, 1}, {5, 1}}},
    {"wildcard", "a?c", 0, "abc a?c ac", 1, {{0, 2}, {4, 2}}},
    {"escaped question mark", "a?\"?\"b", 0, "ax?b ay!b", 1, {{0, 3}}},
    {"star", "a*b", 0, "a-b-b", 1, {{0, 2}}},
    {"star in a word", "ab*cd", kWords, "xx abzzcd", 1, {{3, 5}}},
    {"star word ended by a blank", "ab*cd", kWords, "ab zz cd", 0, {}},
    {"UTF-16 at an odd offset", "ab", SEARCH_OPT_UTF16_TEXT, std::string("\x00" "a\x00" "b\x00", 5), 1, {{1, 3}}},
    {"OEM text folded", "\xE4", SEARCH_OPT_OEM_TEXT, "\x8E\x84\xE4", 1, {{0, 0}, {1, 0}}},
    {"single NOT term that occurs", "NOT x", 0, "x", 0, {{0, 0}}},
    {"only the non-empty operand is searched", "a AND \"\"", 0, "a", 1, {{0, 0}}},
    {"pattern longer than the file", "abcdef", 0, "abc", 0, {}},
    {"empty term matches without searching", "\"\"", 0, "abc", 1, {}},
};

TEST(SearchThroughTheLibrary, KindsOfTermsAndExpressions) {
    ScratchDir dir;
    for (const SearchCase& c : kCases) {
        const std::string file = dir.Write("text.bin", c.text);
        const RunOutcome outcome = SearchFile(LoadedEngine(), file, c.expression, c.flags);
        // A failed init ends the whole table, because the values checked below would mean nothing;
        // the later checks report their row and let the next one run.
        ASSERT_EQ(outcome.initStatus, SEARCH_OK) << c.name;
        EXPECT_EQ(outcome.runStatus, SEARCH_OK) << c.name;
        EXPECT_EQ(outcome.runResult, c.result) << c.name;
        EXPECT_EQ(outcome.hits, c.hits) << c.name;
    }
}

// The host's delimiter string replaces the default set: without the blank in
// it, a blank joins words, and the file's ends stay the only other boundary.
TEST(SearchThroughTheLibrary, WholeWordsFollowTheHostsDelimiters) {
    ScratchDir dir;
    const std::string file = dir.Write("words.txt", "ab ab,ab");
    // With only the comma as delimiter the text splits into "ab ab" and "ab". The occurrence at 0
    // is followed by a blank and the one at 3 follows a blank, so just the last, at 6, stands
    // alone.
    EXPECT_EQ(SearchFile(LoadedEngine(), file, "ab", kWords, ",").hits, (std::vector<HitPair>{{6, 1}}));
    // Now the words are "ab" and "ab,ab", so the comma joins the occurrences at 3 and 6 and only 0
    // remains.
    EXPECT_EQ(SearchFile(LoadedEngine(), file, "ab", kWords, " ").hits, (std::vector<HitPair>{{0, 1}}));
    EXPECT_EQ(SearchFile(LoadedEngine(), file, "ab", kWords).hits, (std::vector<HitPair>{{0, 1}, {3, 1}, {6, 1}}));
}

TEST(SearchThroughTheLibrary, ZeroLengthFileIsNoMatchForAnyTerm) {
    ScratchDir dir;
    const std::string file = dir.Write("empty.txt", "");
    // "NOT x" is the telling case: a term that does not occur would make it true in a file with
    // content, but an empty file gives 0 before such logic counts, and the status still reports
    // success.
    for (const char* expression : {"x", "NOT x", "a OR b"}) {
        const RunOutcome outcome = SearchFile(LoadedEngine(), file, expression);
        EXPECT_EQ(outcome.runResult, 0) << expression;
        EXPECT_EQ(outcome.runStatus, SEARCH_OK) << expression;
    }
}

TEST(SearchThroughTheLibrary, CompileErrorsAreTheResultAndLeaveTheHitListAlone) {
    // Each row pairs a malformed expression with the one status expected for it. In byte-term mode
    // "FB" is a binary error although both characters are hex digits, while "FBH" in the table
    // above is accepted as a single byte.
    struct ErrorCase {
        const char* expression;
        uint32_t flags;
        int32_t status;
    } cases[] = {
        {"(a OR b", 0, SEARCH_ERR_OPEN_PAREN},     {"a OR b)", 0, SEARCH_ERR_CLOSE_PAREN},
        {"\"a OR b", 0, SEARCH_ERR_OPEN_QUOTE},    {"hello world", 0, SEARCH_ERR_SYNTAX},
        {"a AND b OR", 0, SEARCH_ERR_EXPRESSION},  {"a AND", 0, SEARCH_ERR_EXPRESSION},
        {"FB", SEARCH_OPT_BYTE_TERMS, SEARCH_ERR_BAD_BINARY}, {"XYZ", SEARCH_OPT_BYTE_TERMS, SEARCH_ERR_BAD_HEX},
    };
    ScratchDir dir;
    SearchRunTarget target = MakeTarget(dir.Write("t.txt", "a b"));
    for (const ErrorCase& c : cases) {
        const SearchOptions options = MakeOptions(c.expression, c.flags);
        HitList hits;
        // The fill pattern shows whether init writes to the list: an untouched count reads back as
        // four bytes of 0x3C. The list's pointer holds the same pattern, so this list must not be
        // passed to FreeHitList.
        std::memset(&hits, 0x3C, sizeof hits);
        EXPECT_EQ(LoadedEngine().InitSingleSearchRun(&target, &options, &hits), c.status) << c.expression;
        EXPECT_EQ(LoadedEngine().GetSearchStatus(), c.status) << c.expression;
        EXPECT_EQ(hits.count, 0x3C3C3C3C) << c.expression;
        // Running after a failed init returns the compile error again instead of 0 or 1, so a
        // caller that ignored the init result still sees it.
        EXPECT_EQ(LoadedEngine().RunSingleSearchRun(), c.status) << c.expression;
        LoadedEngine().DoneSearchRun();
    }
}

TEST(SearchThroughTheLibrary, SecondRunAppendsTheSameHitsAgain) {
    ScratchDir dir;
    SearchRunTarget target = MakeTarget(dir.Write("t.txt", "abab"));
    const SearchOptions options = MakeOptions("ab OR b");
    HitList hits{};
    LoadedEngine().InitSingleSearchRun(&target, &options, &hits);
    ASSERT_EQ(LoadedEngine().GetSearchStatus(), SEARCH_OK);
    EXPECT_EQ(LoadedEngine().RunSingleSearchRun(), 1);
    // In "abab" the operand "ab" matches at 0 and 2 with span 1, and "b" at 1 and 3 with span 0.
    const std::vector<HitPair> once = {{0, 1}, {2, 1}, {1, 0}, {3, 0}};  // left operand first
    ASSERT_EQ(hits.count, 4);
    EXPECT_EQ(LoadedEngine().RunSingleSearchRun(), 1);
    ASSERT_EQ(hits.count, 8);
    for (int i = 0; i < 8; ++i) {
        // Entries 4 to 7 come from the second run, and i % 4 compares them with the same four
        // expected pairs.
        EXPECT_EQ(hits.hits[i].offset, once[i % 4].offset);
        EXPECT_EQ(hits.hits[i].span, once[i % 4].span);
    }
    LoadedEngine().DoneSearchRun();
    EXPECT_EQ(LoadedEngine().RunSingleSearchRun(), 0);  // no items remain after Done
    // The list belongs to the caller and is released separately from the run, after the last call
    // that could append to it.
    LoadedEngine().FreeHitList(&hits);
}

TEST(SearchThroughTheLibrary, ThousandsOfHitsKeepTheirOrderAcrossGrowth) {
    ScratchDir dir;
    const std::string file = dir.Write("many.txt", std::string(5000, 'z'));
    const RunOutcome outcome = SearchFile(LoadedEngine(), file, "z");
    ASSERT_EQ(outcome.hits.size(), 5000u);
    // The exact capacity is part of the check, so a change in how the list grows fails here even
    // when all 5000 hits are right.
    EXPECT_EQ(outcome.capacity, 5120);
    for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(outcome.hits[i].offset, i);
}

}  // namespace
}  // namespace trawl_test
