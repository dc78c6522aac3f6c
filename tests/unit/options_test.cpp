/*
 * Builds option records, runs them through DecodeSearchOptions and checks what lands in the global
 * runState: the flags, the 256-entry delimiter table and the owner window. Decode clears only the
 * flags beforehand, so the table and window carry over from one call to the next and each decode
 * has to rewrite them. DelimiterSet turns the table back into a string that can be compared with
 * an expected set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/options.h"
#include "api/run_state.h"

namespace trawl {
namespace {

SearchOptions Options(uint32_t flags, const char* delimiters = nullptr) {
    SearchOptions options;
    std::memset(&options, 0, sizeof options);
    options.flags = flags;
    options.delimiters = delimiters;
    return options;
}

// Walks the byte values upwards, so the result is in ascending order with each marked byte once;
// expected strings must be written in that order too.
std::string DelimiterSet() {
    std::string set;
    for (int b = 0; b < 256; ++b)
        if (runState.wordDelimiters[b] != 0) set.push_back(static_cast<char>(b));
    return set;
}

void Decode(const SearchOptions& options) {
    runState.flags = RunFlags{};
    DecodeSearchOptions(&options);
}

TEST(DecodeSearchOptions, DefaultDelimitersAreTheThirtyFiveBytesAndZero) {
    // The zero byte is added as a counted string because a literal beginning with it would convert
    // to an empty std::string.
    const std::string expected = std::string(1, '\0') + "\t\n\r !\"#$%'()*+,-./:;<=>?@[\\]^_{|}~\xA7";
    for (const char* delimiters : {static_cast<const char*>(nullptr), ""}) {
        Decode(Options(0, delimiters));
        EXPECT_EQ(DelimiterSet(), expected);
        EXPECT_EQ(DelimiterSet().size(), 36u);
    }
    EXPECT_EQ(runState.wordDelimiters['a'], 0);
    EXPECT_EQ(runState.wordDelimiters['0'], 0);
    EXPECT_EQ(runState.wordDelimiters[0xE4], 0);
    EXPECT_EQ(runState.wordDelimiters['&'], 0);  // not in the default set
}

TEST(DecodeSearchOptions, CallerSetReplacesTheDefaultsWithoutByteZero) {
    // The second decode below also shows that x, y and z are unmarked again when a new set
    // arrives.
    Decode(Options(0, "xyz"));
    EXPECT_EQ(DelimiterSet(), "xyz");
    Decode(Options(0, "aab\xE4\xFF"));  // repeats marked once, high bytes as unsigned indices
    EXPECT_EQ(DelimiterSet(), "ab\xE4\xFF");
}

TEST(DecodeSearchOptions, EachOptionBitSetsItsFlagOnly) {
    struct Case {
        uint32_t bit;
        int32_t RunFlags::*flag;
    } cases[] = {
        {SEARCH_OPT_CASE_SENSITIVE, &RunFlags::caseSensitive}, {SEARCH_OPT_WHOLE_WORDS, &RunFlags::wholeWords},
        {SEARCH_OPT_OEM_TEXT, &RunFlags::oemText},             {SEARCH_OPT_UTF16_TEXT, &RunFlags::utf16Text},
        {SEARCH_OPT_BYTE_TERMS, &RunFlags::byteTerms},         {SEARCH_OPT_NO_PASSWORD_PROMPT, &RunFlags::noPasswordPrompt},
    };
    for (const Case& c : cases) {
        Decode(Options(c.bit));
        // Checks all pairs: with SEARCH_OPT_OEM_TEXT decoded, oemText must be 1 and the other five
        // flags 0.
        for (const Case& other : cases) EXPECT_EQ(runState.flags.*other.flag, other.flag == c.flag ? 1 : 0) << c.bit;
    }
}

TEST(DecodeSearchOptions, UnconsultedBitsChangeNothing) {
    Decode(Options(0));
    const RunFlags plain = runState.flags;
    const std::string plainSet = DelimiterSet();
    const uint32_t unconsulted = ~(SEARCH_OPT_CASE_SENSITIVE | SEARCH_OPT_WHOLE_WORDS | SEARCH_OPT_OEM_TEXT |
                                   SEARCH_OPT_UTF16_TEXT | SEARCH_OPT_BYTE_TERMS | SEARCH_OPT_NO_PASSWORD_PROMPT);
    Decode(Options(unconsulted));
    EXPECT_EQ(std::memcmp(&plain, &runState.flags, sizeof plain), 0);
    EXPECT_EQ(DelimiterSet(), plainSet);
}

TEST(DecodeSearchOptions, RecordsTheOwnerWindow) {
    SearchOptions options = Options(0);
    // An arbitrary non-null value, compared but not dereferenced here.
    options.ownerWindow = reinterpret_cast<void*>(0x1234);
    Decode(options);
    EXPECT_EQ(runState.ownerWindow, reinterpret_cast<void*>(0x1234));
}

}  // namespace
}  // namespace trawl
