// The term compiler: compiled bytes, length, type and segments of every kind
// of term, as a single-term expression.
#include <string>
#include <utility>
#include <vector>

#include "expr/term.h"
#include "expr_fixture.h"

namespace trawl {
namespace {

using Segments = std::vector<std::pair<std::string, int32_t>>;

// One row is a whole expression that must compile to exactly one item, so operator characters in
// it have to survive as text.
struct TermCase {
    const char* term;
    uint32_t flags;
    std::string pattern;  // compiled bytes; empty for an empty item
    int32_t type;
    Segments segments;  // TERM_STAR only
};

constexpr uint32_t kCase = SEARCH_OPT_CASE_SENSITIVE;
constexpr uint32_t kWhole = SEARCH_OPT_WHOLE_WORDS;
constexpr uint32_t kOem = SEARCH_OPT_OEM_TEXT;
constexpr uint32_t kUtf16 = SEARCH_OPT_UTF16_TEXT;
constexpr uint32_t kBytes = SEARCH_OPT_BYTE_TERMS;

// Builds the string byte by byte with its length kept, because UTF-16 patterns and some byte terms
// contain zeros, at which a string made from a plain literal would end.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

class TermTest : public ExprTest, public ::testing::WithParamInterface<TermCase> {};

TEST_P(TermTest, CompilesToPatternTypeAndSegments) {
    const TermCase& c = GetParam();
    ASSERT_EQ(Compile(c.term, c.flags), SEARCH_OK);
    ASSERT_EQ(Compiled().itemCount, 1);
    const SearchItem& item = Row(0);
    EXPECT_EQ(Pattern(item), c.pattern);
    EXPECT_EQ(item.length, static_cast<int32_t>(c.pattern.size()));
    EXPECT_EQ(item.type, c.type);
    EXPECT_EQ(runState.modes.hasContent, c.pattern.empty() ? 0 : 1);
    EXPECT_EQ(runState.modes.booleanMode, 0);
    // Fatal on mismatch, because the loop below indexes the segments by the expected count. Items
    // of other types have no segment array at all, so their pointer must be null.
    ASSERT_EQ(item.segmentCount, static_cast<int32_t>(c.segments.size()));
    EXPECT_EQ(item.segments != nullptr, c.type == TERM_STAR);
    for (size_t i = 0; i < c.segments.size(); ++i) {
        const SearchSegment& segment = item.segments[i];
        EXPECT_EQ(Bytes(segment.pattern, segment.length), c.segments[i].first) << "segment " << i;
        EXPECT_EQ(segment.pattern[segment.length], 0) << "segment " << i << " is zero-terminated";
        EXPECT_EQ(segment.type, c.segments[i].second) << "segment " << i;
    }
}

// A quoted ? is an ordinary character, so a"?"b loses its quotes and becomes plain a?b. If a free
// ? stands in the same term, as in a?"?"b, the quotes stay in the pattern and the type is
// TERM_ESCAPED; without them the two question marks could not be told apart.
const TermCase kTextTerms[] = {
    {"Hello", 0, "hello", TERM_PLAIN, {}},
    {"Hello", kCase, "Hello", TERM_PLAIN, {}},
    {"\xC4rger", kOem, "\x84rger", TERM_PLAIN, {}},          // lower-cased, then OEM 437
    {"\xC4rger", kOem | kCase, "\x8Erger", TERM_PLAIN, {}},  // OEM only
    {"big cat", 0, "big cat", TERM_PLAIN, {}},
    {"a?b", 0, "a?b", TERM_WILDCARD, {}},
    {"?", 0, "?", TERM_WILDCARD, {}},  // the first character is never quoted
    {"a\"?\"b", 0, "a?b", TERM_PLAIN, {}},
    {"a?\"?\"b", 0, "a?\"?\"b", TERM_ESCAPED, {}},
    {"\"*\"", 0, "*", TERM_PLAIN, {}},
    {"say \"\"\"hi\"\"\"", 0, "say \"hi\"", TERM_PLAIN, {}},
    {"\"quoted\"", 0, "quoted", TERM_PLAIN, {}},
    {"\"OR\" x OR y", 0, "or x or y", TERM_PLAIN, {}},
    {"-x", 0, "-x", TERM_PLAIN, {}},
    {"AND", 0, "and", TERM_PLAIN, {}},
    {"AND(x)", 0, "and(x)", TERM_PLAIN, {}},
    {"a+b", 0, "a+b", TERM_PLAIN, {}},
    {"(a b)", 0, "(a b)", TERM_PLAIN, {}},
    {"   ", 0, "   ", TERM_PLAIN, {}},
    {"\"\"", 0, "", TERM_PLAIN, {}},
};
INSTANTIATE_TEST_SUITE_P(Text, TermTest, ::testing::ValuesIn(kTextTerms));

// Without whole words one star is trimmed at each end, so *abc* is plain abc, while **abc keeps a
// star and splits into an empty segment and abc. Empty segments count at the front and between two
// stars, but not after the last one. The item's pattern keeps its quotes while the segment is
// cleaned: a*"*"b yields the segments a and *b.
const TermCase kStarTerms[] = {
    {"*abc*", 0, "abc", TERM_PLAIN, {}},
    {"*", 0, "", TERM_PLAIN, {}},
    {"**", 0, "", TERM_PLAIN, {}},
    {"**abc", 0, "*abc", TERM_STAR, {{"", TERM_PLAIN}, {"abc", TERM_PLAIN}}},
    {"*abc*", kWhole, "*abc*", TERM_STAR, {{"", TERM_PLAIN}, {"abc", TERM_PLAIN}}},
    {"*", kWhole, "*", TERM_STAR, {{"", TERM_PLAIN}}},
    {"a*b", 0, "a*b", TERM_STAR, {{"a", TERM_PLAIN}, {"b", TERM_PLAIN}}},
    {"a**b", 0, "a**b", TERM_STAR, {{"a", TERM_PLAIN}, {"", TERM_PLAIN}, {"b", TERM_PLAIN}}},
    {"a*\"*\"b", 0, "a*\"*\"b", TERM_STAR, {{"a", TERM_PLAIN}, {"*b", TERM_PLAIN}}},
    {"A*b?C", 0, "a*b?c", TERM_STAR, {{"a", TERM_PLAIN}, {"b?c", TERM_WILDCARD}}},
    {"x*a?\"?\"", 0, "x*a?\"?\"", TERM_STAR, {{"x", TERM_PLAIN}, {"a?\"?\"", TERM_ESCAPED}}},
    {"x*\"?\"", 0, "x*\"?\"", TERM_STAR, {{"x", TERM_PLAIN}, {"?", TERM_PLAIN}}},
    {"ab*", kWhole, "ab*", TERM_STAR, {{"ab", TERM_PLAIN}}},  // no segment after a trailing star
};
INSTANTIATE_TEST_SUITE_P(Star, TermTest, ::testing::ValuesIn(kStarTerms));

// Digits are grouped from the right, so an incomplete group lands in the first byte: ABC gives 0A
// BC, and nine binary ones give 01 FF. A B at either end selects binary, a final H selects
// hexadecimal, which is why 1B is 01 but 1BH is 1B. A marker with no digits gives an empty item.
const TermCase kByteTerms[] = {
    {"B101", kBytes, B({0x05}), TERM_PLAIN, {}},
    {"101B", kBytes, B({0x05}), TERM_PLAIN, {}},
    {"B111111111", kBytes, B({0x01, 0xFF}), TERM_PLAIN, {}},
    {"1B", kBytes, B({0x01}), TERM_PLAIN, {}},  // binary, not the byte 1B
    {"1BH", kBytes, B({0x1B}), TERM_PLAIN, {}},
    {"0B", kBytes, B({0x00}), TERM_PLAIN, {}},
    {"ABC", kBytes, B({0x0A, 0xBC}), TERM_PLAIN, {}},
    {"$ABC", kBytes, B({0x0A, 0xBC}), TERM_PLAIN, {}},
    {"0XABC", kBytes, B({0x0A, 0xBC}), TERM_PLAIN, {}},
    {"abch", kBytes, B({0x0A, 0xBC}), TERM_PLAIN, {}},
    {"0x4100", kBytes, B({0x41, 0x00}), TERM_PLAIN, {}},
    {"fbh", kBytes, B({0xFB}), TERM_PLAIN, {}},
    {"00FF", kBytes | kCase | kWhole | kOem, B({0x00, 0xFF}), TERM_PLAIN, {}},
    {"$", kBytes, "", TERM_PLAIN, {}},
    {"0X", kBytes, "", TERM_PLAIN, {}},
    {"H", kBytes, "", TERM_PLAIN, {}},
};
INSTANTIATE_TEST_SUITE_P(Bytes, TermTest, ::testing::ValuesIn(kByteTerms));

// Each character takes two bytes, low byte first; 0x80 becomes 20AC and is stored as AC 20.
// Wildcards and quotes inside the term are plain characters here, though outer stars are still
// trimmed without whole words.
const TermCase kUtf16Terms[] = {
    {"ab", kUtf16, B({0x61, 0, 0x62, 0}), TERM_PLAIN, {}},
    {"Ab", kUtf16, B({0x41, 0, 0x62, 0}), TERM_PLAIN, {}},  // never case-folded
    {"a?*\"", kUtf16, B({0x61, 0, '?', 0, '*', 0, '"', 0}), TERM_PLAIN, {}},
    {"*ab*", kUtf16, B({0x61, 0, 0x62, 0}), TERM_PLAIN, {}},
    {"*ab*", kUtf16 | kWhole, B({'*', 0, 0x61, 0, 0x62, 0, '*', 0}), TERM_PLAIN, {}},
    {"\xE9\x80", kUtf16 | kOem, B({0xE9, 0, 0xAC, 0x20}), TERM_PLAIN, {}},  // e-acute, euro sign
    {"*", kUtf16, "", TERM_PLAIN, {}},
    {"cd", kUtf16 | kBytes, B({0xCD}), TERM_PLAIN, {}},  // byte terms take precedence
};
INSTANTIATE_TEST_SUITE_P(Utf16, TermTest, ::testing::ValuesIn(kUtf16Terms));

struct FailingTerm {
    const char* term;
    uint32_t flags;
    int32_t status;
};

class FailingTermTest : public ExprTest, public ::testing::WithParamInterface<FailingTerm> {};

TEST_P(FailingTermTest, SetsTheStatusAndLeavesTheItemEmpty) {
    const FailingTerm& c = GetParam();
    EXPECT_EQ(Compile(c.term, c.flags), c.status);
    // A term that fails still occupies its one item, with length 0.
    ASSERT_EQ(Compiled().itemCount, 1);
    EXPECT_EQ(Row(0).length, 0);
}

// The binary reading wins over a hexadecimal prefix: $FB and 0XFB end in B, and F is no binary
// digit. FBH avoids this through its final H. Stars and blanks are not stripped from byte terms,
// so *41* fails as hexadecimal.
const FailingTerm kFailingTerms[] = {
    {"FB", kBytes, SEARCH_ERR_BAD_BINARY},   {"$FB", kBytes, SEARCH_ERR_BAD_BINARY},
    {"0XFB", kBytes, SEARCH_ERR_BAD_BINARY}, {"B012", kBytes, SEARCH_ERR_BAD_BINARY},
    {"XYZ", kBytes, SEARCH_ERR_BAD_HEX},     {"41 42", kBytes, SEARCH_ERR_BAD_HEX},
    {"*41*", kBytes, SEARCH_ERR_BAD_HEX},    {"0XG1", kBytes, SEARCH_ERR_BAD_HEX},
};
INSTANTIATE_TEST_SUITE_P(All, FailingTermTest, ::testing::ValuesIn(kFailingTerms));

// Terms that do not fit a buffer are rejected, never shortened.
struct SizeCase {
    std::string term;
    uint32_t flags;
    int32_t status;
};

class TermSizeTest : public ExprTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TermSizeTest, FitsOrIsRejected) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(Compile(c.term.c_str(), c.flags), c.status);
    if (c.status != SEARCH_OK) {
        EXPECT_EQ(Row(0).length, 0);
    }
}

// Text is measured after compiling, with 544 bytes as the limit, and UTF-16 meets the same limit
// at 272 * 2 = 544. Byte terms are limited by their input instead: 1024 digits would also make 512
// bytes, yet they are rejected.
const SizeCase kSizes[] = {
    {std::string(544, 'a'), 0, SEARCH_OK},
    {std::string(545, 'a'), 0, SEARCH_ERR_EXPRESSION},
    {std::string(543, 'a') + "\"\"\"", 0, SEARCH_OK},  // 546 characters, 544 compiled
    {"a*" + std::string(542, 'b'), 0, SEARCH_OK},
    {"a*" + std::string(543, 'b'), 0, SEARCH_ERR_EXPRESSION},
    {std::string(272, 'a'), kUtf16, SEARCH_OK},
    {std::string(273, 'a'), kUtf16, SEARCH_ERR_EXPRESSION},
    {std::string(1023, 'A'), kBytes, SEARCH_OK},  // 512 bytes
    {std::string(1024, 'A'), kBytes, SEARCH_ERR_EXPRESSION},
};
INSTANTIATE_TEST_SUITE_P(All, TermSizeTest, ::testing::ValuesIn(kSizes));

TEST_F(ExprTest, LongestTermsFillThePatternExactly) {
    // With an odd count the first digit stands alone: one byte 0F, then 1022 / 2 = 511 bytes FF.
    ASSERT_EQ(Compile(std::string(1023, 'F').c_str(), kBytes), SEARCH_OK);
    EXPECT_EQ(Row(0).length, 512);
    EXPECT_EQ(Pattern(Row(0)), B({0x0F}) + std::string(511, '\xFF'));
    ASSERT_EQ(Compile(std::string(272, 'z').c_str(), kUtf16), SEARCH_OK);
    EXPECT_EQ(Row(0).length, 544);
}

// Byte and UTF-16 terms switch the three text flags off for the whole run.
struct FlagCase {
    const char* expression;
    uint32_t flags;
};

class FlagClearingTest : public ExprTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagClearingTest, TextFlagsStayOffForTheRun) {
    const FlagCase& c = GetParam();
    ASSERT_EQ(Compile(c.expression, c.flags | kCase | kWhole | kOem), SEARCH_OK);
    EXPECT_EQ(runState.flags.caseSensitive, 0);
    EXPECT_EQ(runState.flags.wholeWords, 0);
    EXPECT_EQ(runState.flags.oemText, 0);
    // With both options set the terms compile as bytes, but the UTF-16 flag stays on; just the
    // three text flags are cleared.
    EXPECT_EQ(runState.flags.utf16Text, (c.flags & kUtf16) != 0 ? 1 : 0);
    EXPECT_EQ(runState.flags.byteTerms, (c.flags & kBytes) != 0 ? 1 : 0);
    // The next run decodes its options afresh.
    ASSERT_EQ(Compile("x", kCase | kWhole | kOem), SEARCH_OK);
    EXPECT_EQ(runState.flags.caseSensitive + runState.flags.wholeWords + runState.flags.oemText, 3);
}

const FlagCase kFlagCases[] = {
    {"41", kBytes}, {"ab", kUtf16}, {"41 OR 42", kBytes}, {"a OR b", kUtf16}, {"41", kBytes | kUtf16},
};
INSTANTIATE_TEST_SUITE_P(All, FlagClearingTest, ::testing::ValuesIn(kFlagCases));

// The first UTF-16 term compiled switches whole words off for the run. *cd* was read while the
// flag was still set and keeps its stars; *ab* comes after it, finds the flag cleared and is
// trimmed to ab.
TEST_F(ExprTest, OnlyTheFirstCompiledUtf16TermKeepsItsStarsWithWholeWords) {
    // Rows compile right first: `*cd*` is compiled before `*ab*`.
    ASSERT_EQ(Compile("*ab* OR *cd*", kUtf16 | kWhole), SEARCH_OK);
    ASSERT_EQ(Compiled().itemCount, 2);
    EXPECT_EQ(Pattern(Row(0)), B({'*', 0, 'c', 0, 'd', 0, '*', 0}));
    EXPECT_EQ(Pattern(Row(1)), B({'a', 0, 'b', 0}));
}

// The steps on their own, where the whole-expression view hides them.
TEST(TermSteps, TrimOuterStars) {
    const std::pair<const char*, const char*> cases[] = {
        {"*abc*", "abc"}, {"**abc", "*abc"}, {"abc**", "abc*"}, {"*", ""}, {"", ""}, {"**", ""}, {"\"*\"", "\"*\""},
    };
    // The trimming works in place, hence the writable copy. A lone star must be removed once, not
    // once for each end.
    for (const auto& [in, out] : cases) {
        char text[16];
        std::strcpy(text, in);
        TrimOuterStars(text);
        EXPECT_STREQ(text, out) << in;
    }
}

TEST(TermSteps, ClassifyTermAndQuestionMarks) {
    struct Case {
        const char* text;
        int kinds;
        int32_t type;
    };
    // The question mark type ignores stars, so a*c is still TERM_PLAIN. A character counts as
    // quoted when a quote stands directly on both sides, and TERM_ESCAPED needs a free and a
    // quoted ? in the same text.
    const Case cases[] = {
        {"abc", 0, TERM_PLAIN},
        {"a?c", kHasFreeQuestionMark, TERM_WILDCARD},
        {"a*c", kHasFreeStar, TERM_PLAIN},
        {"a\"*\"c", 0, TERM_PLAIN},
        {"a\"?\"c", 0, TERM_PLAIN},
        {"?\"", kHasFreeQuestionMark, TERM_WILDCARD},  // first position: never quoted
        {"\"?", kHasFreeQuestionMark, TERM_WILDCARD},  // no quote after it
        {"*?\"?\"", kHasFreeStar | kHasFreeQuestionMark, TERM_ESCAPED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyTerm(c.text), c.kinds) << c.text;
        EXPECT_EQ(ClassifyQuestionMarks(c.text), c.type) << c.text;
    }
}

TEST(TermSteps, RemoveTermQuotes) {
    struct Case {
        const char* in;
        int32_t type;
        const char* out;
    };
    // TERM_ESCAPED protects the quotes around ? but not those around *. Three quotes collapse into
    // one literal quote, so of four the last is dropped as an ordinary one.
    const Case cases[] = {
        {"\"quoted\"", TERM_PLAIN, "quoted"},       {"a\"?\"b", TERM_PLAIN, "a?b"},
        {"a\"?\"b", TERM_ESCAPED, "a\"?\"b"},       {"a\"*\"b", TERM_ESCAPED, "a*b"},
        {"\"\"\"hi\"\"\"", TERM_PLAIN, "\"hi\""},  {"\"\"\"\"", TERM_PLAIN, "\""},
        {"\"", TERM_PLAIN, ""},                     {"\"\"", TERM_WILDCARD, ""},
    };
    for (const Case& c : cases) {
        char text[32];
        std::strcpy(text, c.in);
        RemoveTermQuotes(text, c.type);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(TermSteps, ByteConvertersWorkPerByte) {
    struct Case {
        const char* in;
        std::string bytes;
    };
    const Case cases[] = {
        {"B101", B({0x05})},           {"b11111111", B({0xFF})},         {"B", ""},
        {"B0000000011111111", B({0x00, 0xFF})}, {"123", B({0x01, 0x23})}, {"$0", B({0x00})},
    };
    for (const Case& c : cases) {
        char text[64];
        std::strcpy(text, c.in);
        int32_t length = -1;
        ASSERT_EQ(ParseByteTerm(text, &length), SEARCH_OK) << c.in;
        // The bytes replace the text in the same buffer and may include zeros, so the returned
        // length decides where they end. Leading zeros count: sixteen binary digits give two
        // bytes, 00 FF.
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.bytes) << c.in;
    }
}

}  // namespace
}  // namespace trawl
