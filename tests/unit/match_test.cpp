// The matching engine against the documented examples and edge cases: the
// tables, the MatchProc selection, and every finder family through its
// MatchProc, as the search driver calls it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/hit_list.h"
#include "api/run_state.h"
#include "api/search_driver.h"
#include "match/fold_table.h"
#include "match/match_loop.h"
#include "match/match_procs.h"
#include "match/prepare.h"
#include "match/shift_table.h"
#include "platform/fault_injection.h"
#include "support/match_items.h"

namespace trawl {
namespace {

using trawl_test::HitPair;
using trawl_test::ItemRun;
using trawl_test::ItemShape;
using trawl_test::MakeEscapedItem;
using trawl_test::MakePlainItem;
using trawl_test::MakeStarItem;
using trawl_test::MakeWildItem;
using trawl_test::MatchFlags;
using trawl_test::SegmentShape;

// Rows built with the default flags compare case exactly: "ab" must not match "AB". The helpers
// below set just the fields they need, so whatever they leave out keeps its MatchFlags default.
MatchFlags Cased() { return MatchFlags{}; }
MatchFlags Folded() {
    MatchFlags flags;
    flags.caseSensitive = false;
    return flags;
}
// Sets no delimiters of its own, so its rows rest on the default set of MatchFlags; the rows
// further down show that a blank and '-' both end a word there.
MatchFlags WholeWords(bool caseSensitive = true) {
    MatchFlags flags;
    flags.caseSensitive = caseSensitive;
    flags.wholeWords = true;
    return flags;
}
// Term length still matters under this flag: with the fast paths off, a one-byte term gets
// MatchBinaryByte and a longer one MatchBinary.
MatchFlags ByteTerms() {
    MatchFlags flags;
    flags.byteTerms = true;
    return flags;
}
// Patterns for this mode are written as raw byte pairs, "a\0" for 'a'. They need the std::string
// constructor that takes a length, because a plain literal would end at the first zero byte.
MatchFlags Utf16() {
    MatchFlags flags;
    flags.utf16Text = true;
    return flags;
}
// Builds on Folded so that its rows go through the fold table, which is where the two code pages
// differ: 0x8E becomes 0x84 in one and 0x9E in the other.
MatchFlags Oem() {
    MatchFlags flags = Folded();
    flags.oemText = true;
    return flags;
}

// ---- Tables ------------------------------------------------------------------

TEST(FoldTableTest, AnsiLowersLettersAndKeepsTheRest) {
    uint8_t table[256];
    // The 0 selects the ANSI mapping, and leaving out the third argument keeps folding on for
    // bytes from 0x80 up, which the 0xC4 check depends on.
    BuildFoldTableInto(table, 0);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table['A'], 'a');
    EXPECT_EQ(table['z'], 'z');
    EXPECT_EQ(table['1'], '1');
    EXPECT_EQ(table['?'], '?');
    EXPECT_EQ(table[0xC4], 0xE4);  // Ä -> ä in code page 1252
    EXPECT_EQ(table[0xE4], 0xE4);
}

TEST(FoldTableTest, OemFoldsThroughTheAnsiCounterparts) {
    uint8_t table[256];
    // With 1 the bytes count as OEM: 0x8E corresponds to ANSI 0xC4, which lowers to 0xE4, and that
    // is 0x84 back in the OEM page. Looking 0x8E up directly as an ANSI byte would give 0x9E, a
    // different letter.
    BuildFoldTableInto(table, 1);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table['A'], 'a');
    EXPECT_EQ(table[0x8E], 0x84);  // Ä -> ä in code page 437
    EXPECT_EQ(table[0x80], 0x87);  // Ç -> ç
    EXPECT_EQ(table[0x84], 0x84);
}

// UTF-8 text: only A to Z fold; every byte of a multi-byte character (0x80
// on) stays, so that Ã (0xC3, a lead byte) is not folded to ã (0xE3).
TEST(FoldTableTest, AsciiOnlyFoldsNothingButAToZ) {
    uint8_t table[256];
    BuildFoldTableInto(table, 0, 1);
    // Goes through all 256 entries, so a single stray fold in the upper half fails. 'C' expects 67
    // - 65 + 97 = 99, which is 'c'; 0xC3 expects itself.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(table[b], b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b) << b;
}

TEST(FoldTableTest, PreparationFollowsTheOemFlag) {
    // Constructing an ItemRun, even without items, runs the preparation that fills the table in
    // the shared runState. The second run overwrites the first one's table while that object is
    // still alive, so each expectation must directly follow its own run.
    ItemRun oem(std::vector<ItemShape>{}, Oem());
    EXPECT_EQ(runState.tables.foldTable[0x8E], 0x84);
    ItemRun ansi(std::vector<ItemShape>{}, Folded());
    EXPECT_EQ(runState.tables.foldTable[0x8E], 0x9E);  // the same byte is Ž in code page 1252
}

struct ShiftCase {
    std::string pattern;
    // Distance of each byte that occurs in the pattern, counted from just past the pattern's end
    // back to the byte's last occurrence. In "abcb" the last 'b' is at index 3, so 4 - 3 = 1, and
    // 'a' at index 0 gives 4.
    std::vector<std::pair<uint8_t, int32_t>> entries;
    // Distance of the bytes that do not occur: the pattern length plus one, which moves the
    // pattern wholly past such a byte when it stands just behind the window.
    int32_t other;
    // How many bytes lie between the pattern's last byte and the previous occurrence of the same
    // byte, or the length minus one if there is none. "abcb" has 'b' at 3 and 1, so 1; "aaaa"
    // gives 0; "abcd" gives 3.
    int32_t guard;
};

// The values are checked exactly because errors differ in effect: a distance that is too large
// steps over a match, while one that is too small merely costs time.
TEST(ShiftTableTest, DistancesAndGuardOfTheExamples) {
    const ShiftCase cases[] = {
        {"abcb", {{'a', 4}, {'b', 1}, {'c', 2}}, 5, 1},
        {"aaaa", {{'a', 1}}, 5, 0},
        {"abcd", {{'a', 4}, {'b', 3}, {'c', 2}, {'d', 1}}, 5, 3},
        {"x", {{'x', 1}}, 2, 0},
        {"abab", {{'a', 2}, {'b', 1}}, 5, 1},
        {"baaa", {{'a', 1}, {'b', 4}}, 5, 0},
    };
    for (const ShiftCase& c : cases) {
        int32_t table[256];
        // Starts at a value that no case expects, so a guard left unwritten fails the comparison.
        int32_t guard = -1;
        BuildShiftTable(reinterpret_cast<const uint8_t*>(c.pattern.data()), static_cast<int32_t>(c.pattern.size()),
                        table, &guard);
        EXPECT_EQ(guard, c.guard) << c.pattern;
        for (int b = 0; b < 256; ++b) {
            // Bytes not listed in the case must hold the common distance, so the whole table is
            // covered and not just the bytes of the pattern.
            int32_t expected = c.other;
            for (auto [byte, distance] : c.entries)
                if (byte == b) expected = distance;
            ASSERT_EQ(table[b], expected) << c.pattern << " byte " << b;
        }
    }
}

// ---- Selection -----------------------------------------------------------------

struct SelectionCase {
    const char* name;
    ItemShape shape;
    MatchFlags flags;
    MatchProc expected;  // the reference selection (fast paths off)
    MatchProc fast;      // its fast twin, chosen when fast paths are on
};

// The MatchProc is fixed when ItemRun prepares the item, so each row is prepared twice, with the
// switch set beforehand. Some rows pin precedence: UTF-16 text gives MatchExact even when case is
// ignored, and a plain one-byte term gives MatchByte with or without folding. An empty plain term
// keeps MatchExact in both modes, and an item of type 3 gets a null pointer.
TEST(SelectionTest, FirstMatchingRowDecidesAndTheFastTwinReplacesIt) {
    const SelectionCase cases[] = {
        {"hex one byte", MakePlainItem("\x01"), ByteTerms(), MatchBinaryByte, MatchLiteralFast},
        {"hex bytes", MakePlainItem("\x01\x02"), ByteTerms(), MatchBinary, MatchLiteralFast},
        {"utf16 one char", MakePlainItem(std::string("a\0", 2)), Utf16(), MatchExact, MatchLiteralFast},
        {"utf16 folded flags", MakePlainItem(std::string("a\0", 2)), [] { auto f = Utf16(); f.caseSensitive = false; return f; }(), MatchExact, MatchLiteralFast},
        {"one byte cased", MakePlainItem("a"), Cased(), MatchByte, MatchByteFast},
        {"one byte folded", MakePlainItem("a"), Folded(), MatchByte, MatchByteFast},
        {"plain cased", MakePlainItem("ab"), Cased(), MatchExact, MatchLiteralFast},
        {"wild cased", MakeWildItem("a?"), Cased(), MatchWild, MatchElementsFast},
        {"one ? cased", MakeWildItem("?"), Cased(), MatchWild, MatchElementsFast},
        {"escaped cased", MakeEscapedItem("a\"?\"?"), Cased(), MatchEscaped, MatchElementsFast},
        {"star cased", MakeStarItem({"a", "b"}), Cased(), MatchStar, MatchStarFast},
        {"plain folded", MakePlainItem("ab"), Folded(), MatchFolded, MatchLiteralFast},
        {"wild folded", MakeWildItem("a?"), Folded(), MatchWildFolded, MatchElementsFast},
        {"one ? folded", MakeWildItem("?"), Folded(), MatchWildFolded, MatchElementsFast},
        {"escaped folded", MakeEscapedItem("a\"?\"?"), Folded(), MatchEscapedFolded, MatchElementsFast},
        {"star folded", MakeStarItem({"a", "b"}), Folded(), MatchStarFolded, MatchStarFast},
        {"empty plain keeps the reference", MakePlainItem(""), Cased(), MatchExact, MatchExact},
        {"unknown type", trawl_test::MakeItem("ab", 3), Cased(), nullptr, nullptr},
    };
    for (const SelectionCase& c : cases) {
        SetFastPathsEnabled(false);
        {
            // The inner block ends this run before the fast one is prepared, so the two, which
            // share runState, do not overlap.
            ItemRun run(c.shape, c.flags);
            EXPECT_EQ(run.item().matchProc, c.expected) << c.name;
        }
        SetFastPathsEnabled(true);
        ItemRun run(c.shape, c.flags);
        EXPECT_EQ(run.item().matchProc, c.fast) << c.name;
    }
}

TEST(PrepareTest, StarItemsHaveNoTableOfTheirOwnButTheirPlainSegmentsDo) {
    // Three kinds of segment in one item: an empty one, a plain one that gets a shift table and
    // guard, and a wildcard one that gets an element plan. The search data belongs to the
    // segments, so the item's own table must stay zero.
    ItemRun run(MakeStarItem({"", "abcb", "a?"}), Cased());
    const SearchItem& item = run.item();
    for (int32_t entry : item.shiftTable) ASSERT_EQ(entry, 0);
    // The same numbers as for a plain "abcb": 4 for 'a' at index 0, and 4 + 1 = 5 for 'z', which
    // does not occur.
    EXPECT_EQ(item.segments[1].shiftTable['a'], 4);
    EXPECT_EQ(item.segments[1].shiftTable['z'], 5);
    EXPECT_EQ(item.segments[1].shiftGuard, 1);
    EXPECT_EQ(item.segments[2].plan.elements.count, 2);
    // An empty segment has no bytes to derive distances from, so its table stays zero like the
    // item's.
    for (int32_t entry : item.segments[0].shiftTable) ASSERT_EQ(entry, 0);
}

TEST(PrepareTest, EscapeElementsAreParsedOncePerItem) {
    // Parsed from the back: `"?"` at the end is one literal '?', the free '?'
    // a wildcard; a quote at position 0 or 1 stays a literal quote.
    ItemRun run({MakeEscapedItem("a?\"?\""), MakeEscapedItem("\"?\"?"), MakeEscapedItem("\"x?")}, Cased());
    // The pattern has five characters but three elements: 'a', a wildcard and a literal '?'. Mask
    // 0xFF compares the whole byte, and mask 0 accepts any byte, so the value beside a zero mask
    // is not checked here.
    const ElementPlan& first = run.item(0).plan.elements;
    ASSERT_EQ(first.count, 3);
    EXPECT_EQ(first.value[0], 'a');
    EXPECT_EQ(first.mask[0], 0xFF);
    EXPECT_EQ(first.mask[1], 0);
    EXPECT_EQ(first.value[2], '?');
    EXPECT_EQ(first.mask[2], 0xFF);
    const ElementPlan& second = run.item(1).plan.elements;
    ASSERT_EQ(second.count, 2);
    EXPECT_EQ(second.value[0], '?');
    EXPECT_EQ(second.mask[0], 0xFF);
    EXPECT_EQ(second.mask[1], 0);
    // This quote has no partner, so it forms no escape and counts as an element itself: the quote,
    // 'x' and the wildcard make three.
    const ElementPlan& third = run.item(2).plan.elements;
    ASSERT_EQ(third.count, 3);
    EXPECT_EQ(third.value[0], '"');
    EXPECT_EQ(third.mask[0], 0xFF);
}

TEST(PrepareTest, NoItemsLeavesOnlyAFreshFoldTable) {
    // Fills the table with a byte that neither expectation below accepts, so a table left over
    // from an earlier run cannot pass for a fresh one.
    std::memset(runState.tables.foldTable, 0xEE, sizeof runState.tables.foldTable);
    ItemRun run(std::vector<ItemShape>{}, Folded());
    EXPECT_EQ(runState.tables.foldTable['A'], 'a');
    EXPECT_EQ(runState.tables.foldTable[0], 0);
}

// ---- Finders, through their MatchProcs -------------------------------------------

struct FindCase {
    const char* name;
    ItemShape shape;
    MatchFlags flags;
    std::string text;
    // Each hit is a start offset and a span, where the span is the last offset minus the first,
    // one less than the match length. "ab" found at 2 is {2, 1}, and a single byte has span 0.
    std::vector<HitPair> hits;
};

// Through the reference finders and through their fast twins.
void ExpectFinds(const FindCase& c) {
    // Both passes are held to the same expected list, so the fast twins are checked against fixed
    // answers and not merely against the reference finders.
    for (const bool fast : {false, true}) {
        SetFastPathsEnabled(fast);
        ItemRun run(c.shape, c.flags);
        const trawl_test::MatchOutcome outcome = run.Run(c.text);
        // The result tells only whether there was a hit: 1 for one or more, 0 for none. EXPECT
        // lets the fast pass and the remaining rows run after a mismatch.
        EXPECT_EQ(outcome.result, c.hits.empty() ? 0 : 1) << c.name << (fast ? " (fast)" : "");
        EXPECT_EQ(outcome.hits, c.hits) << c.name << (fast ? " (fast)" : "");
    }
    SetFastPathsEnabled(true);
}

TEST(ExactFindersTest, DocumentedCases) {
    // Scanning resumes behind a hit, so "aa" in "aaaa" gives 0 and 2 but not 1. In "abcbcbabcb"
    // the window at 4, "cbab", ends in the pattern's last byte yet fails, and the skip that
    // follows must not pass the hit at 6. UTF-16 terms are compared as bytes with no alignment,
    // hence the hit at offset 1. Folded rows give the pattern in lower case and vary just the
    // text.
    const FindCase cases[] = {
        {"aa in aaaa resumes after each hit", MakePlainItem("aa"), Cased(), "aaaa", {{0, 1}, {2, 1}}},
        {"hex aa in aaaa", MakePlainItem("aa"), ByteTerms(), "aaaa", {{0, 1}, {2, 1}}},
        {"one byte, every occurrence", MakePlainItem("a"), Cased(), "abca", {{0, 0}, {3, 0}}},
        {"one hex byte", MakePlainItem("\xFF"), ByteTerms(), "\xFF\x01\xFF", {{0, 0}, {2, 0}}},
        {"match at the last byte", MakePlainItem("ab"), Cased(), "xxab", {{2, 1}}},
        {"pattern longer than the file", MakePlainItem("abcde"), Cased(), "abcd", {}},
        {"pattern as long as the file", MakePlainItem("abcd"), Cased(), "abcd", {{0, 3}}},
        {"guard skip keeps later match", MakePlainItem("abcb"), Cased(), "abcbcbabcb", {{0, 3}, {6, 3}}},
        {"partial match then match", MakePlainItem("aab"), Cased(), "aaab", {{1, 2}}},
        {"case differs", MakePlainItem("ab"), Cased(), "AB aB", {}},
        {"folded any case", MakePlainItem("ab"), Folded(), "AB aB Ab ab", {{0, 1}, {3, 1}, {6, 1}, {9, 1}}},
        {"folded one byte", MakePlainItem("a"), Folded(), "aAb", {{0, 0}, {1, 0}}},
        {"folded ANSI upper half", MakePlainItem("\xE4x"), Folded(), "\xC4X \xE4x", {{0, 1}, {3, 1}}},
        {"OEM folding", MakePlainItem("\x84x"), Oem(), "\x8EX \x84x", {{0, 1}, {3, 1}}},
        {"OEM one byte", MakePlainItem("\x87"), Oem(), "\x80\x87", {{0, 0}, {1, 0}}},
        {"UTF-16 at an odd offset", MakePlainItem(std::string("a\0b\0", 4)), Utf16(), std::string("xa\0b\0", 5),
         {{1, 3}}},
        {"UTF-16 is never folded", MakePlainItem(std::string("a\0", 2)), Utf16(), std::string("A\0a\0", 4), {{2, 1}}},
        {"empty pattern", MakePlainItem(""), Cased(), "abc", {}},
        {"empty pattern folded", MakePlainItem(""), Folded(), "abc", {}},
        {"empty byte term", MakePlainItem(""), ByteTerms(), "abc", {}},
    };
    for (const FindCase& c : cases) ExpectFinds(c);
}

TEST(WildFindersTest, DocumentedCases) {
    const FindCase cases[] = {
        {"a?c", MakeWildItem("a?c"), Cased(), "abc a?c aXc ac", {{0, 2}, {4, 2}, {8, 2}}},
        {"only ? reports every byte", MakeWildItem("?"), Cased(), "ab\xFF", {{0, 0}, {1, 0}, {2, 0}}},
        {"?? resumes after a hit", MakeWildItem("??"), Cased(), "abcde", {{0, 1}, {2, 1}}},
        {"folded a?c matches ABC", MakeWildItem("a?c"), Folded(), "ABC", {{0, 2}}},
        {"longer than the text", MakeWildItem("a??"), Cased(), "ab", {}},
        {"whole word skips a rejected candidate", MakeWildItem("a?c"), WholeWords(), "xabc abc", {{5, 2}}},
        {"whole word many rejected", MakeWildItem("a?"), WholeWords(), "xaaaa ab", {{6, 1}}},
        {"escape: literal ? and a wildcard", MakeEscapedItem("a\"?\"?"), Cased(), "a?x a!x a??", {{0, 2}, {8, 2}}},
        {"escape at the start", MakeEscapedItem("\"?\"?b"), Cased(), "?xb---", {{0, 2}}},
        {"escape at the end", MakeEscapedItem("?\"?\""), Cased(), "----x?", {{4, 1}}},
        {"escape needs the question mark", MakeEscapedItem("?\"?\""), Cased(), "xy", {}},
        {"escape folded keeps ?", MakeEscapedItem("a\"?\"?"), Folded(), "A?X A!X", {{0, 2}}},
        {"lone quote is literal", MakeEscapedItem("\"?"), Cased(), "\"a a\"b", {{0, 1}, {4, 1}}},
        {"escape shorter than the text", MakeEscapedItem("\"?\"\"?\""), Cased(), "?", {}},
        {"empty wildcard item", MakeWildItem(""), Cased(), "abc", {}},
        {"empty escape item", MakeEscapedItem(""), Folded(), "abc", {}},
    };
    for (const FindCase& c : cases) ExpectFinds(c);
}

TEST(StarFindersTest, DocumentedCases) {
    // A match runs from the first segment to the nearest place where the later ones fit, so a*b in
    // "a-b-b" ends at 2, not 4. With whole words, the start must lie at a word start and no
    // delimiter may come between the segments, but the end may fall inside a word: "ab", "c" in
    // "abcd" is a hit. If a later segment fails, as in "ab abcd", the search goes on to the start
    // at 3. Items with nothing but empty segments find nothing.
    const FindCase cases[] = {
        {"a*b ends at the first b", MakeStarItem({"a", "b"}), Cased(), "a-b-b", {{0, 2}}},
        {"a*b without a b", MakeStarItem({"a", "b"}), Cased(), "a-a-a", {}},
        {"a*b twice", MakeStarItem({"a", "b"}), Cased(), "ab xaxb", {{0, 1}, {4, 2}}},
        {"a**b like a*b", MakeStarItem({"a", "", "b"}), Cased(), "a-b-b", {{0, 2}}},
        {"leading empty segment", MakeStarItem({"", "ab"}), Cased(), "xab", {{1, 1}}},
        {"star term folded", MakeStarItem({"ab", "cd"}), Folded(), "xAbzzCD", {{1, 5}}},
        {"wildcard and escape segments", MakeStarItem({"a?", "\"?\"?"}), Cased(), "axx?y", {{0, 4}}},
        {"ww abzzcd word", MakeStarItem({"ab", "cd"}), WholeWords(), "xx abzzcd", {{3, 5}}},
        {"ww abzzcd word then blank", MakeStarItem({"ab", "cd"}), WholeWords(), "xx abzzcd ", {{3, 5}}},
        {"ww blank ends the word", MakeStarItem({"ab", "cd"}), WholeWords(), "ab zz cd", {}},
        {"ww need not end at a word end", MakeStarItem({"ab", "c"}), WholeWords(), "abcd", {{0, 2}}},
        {"ww abc* at word starts", MakeStarItem({"abc"}), WholeWords(), "abcx abcy xabc", {{0, 2}, {5, 2}}},
        {"ww *abc only at word starts", MakeStarItem({"", "abc"}), WholeWords(), "abc xabc abc", {{0, 2}, {9, 2}}},
        {"ww anchor inside a word skipped", MakeStarItem({"ab", "cd"}), WholeWords(), "xabcd abcd", {{6, 3}}},
        {"ww ab* not right after a passed-over ab", MakeStarItem({"ab", ""}), WholeWords(), "xabab", {}},
        {"ww ab* after a delimiter", MakeStarItem({"ab", ""}), WholeWords(), "xab-ab", {{4, 1}}},
        {"ww folded, delimiters on own bytes", MakeStarItem({"ab", "cd"}), WholeWords(false), "AbzCD ABxcd",
         {{0, 4}, {6, 4}}},
        {"ww escape segment keeps to the word", MakeStarItem({"ab", "\"?\"x"}), WholeWords(), "ab z?x", {}},
        {"ww escape segment inside the word", MakeStarItem({"ab", "\"?\"x"}), WholeWords(), "ab?x", {{0, 3}}},
        {"ww wildcard segment keeps to the word", MakeStarItem({"ab", "?x"}), WholeWords(), "ab zx", {}},
        {"ww later segment fails, next word", MakeStarItem({"ab", "cd"}), WholeWords(), "ab abcd", {{3, 3}}},
        {"only empty segments", MakeStarItem({""}), WholeWords(), "abc", {}},
        {"only empty segments, no whole words", MakeStarItem({"", ""}), Folded(), "abc", {}},
        {"no segments", MakeStarItem({}), Cased(), "abc", {}},
    };
    for (const FindCase& c : cases) ExpectFinds(c);
}

TEST(StarFindersTest, WholeWordsFlagOfTheRunIsLeftAsItWas) {
    ItemRun run(MakeStarItem({"ab", "cd"}), WholeWords());
    // The occurrence at 6 follows an 'x', so the hit at 0 is the only one.
    EXPECT_EQ(run.Run("abcd xabcd").hits, (std::vector<HitPair>{{0, 3}}));
    EXPECT_EQ(runState.flags.wholeWords, 1);
    // A second scan with the same item confirms that the whole-word rule still applies: without
    // it, "abcd" at offset 1 would be a hit.
    EXPECT_EQ(run.Run("xabcd").hits, std::vector<HitPair>{});
}

// A whole word needs a boundary on both sides: the start or the end of the
// text, or a delimiter byte of the run's table. Where the previous hit ended
// is no boundary, and a rejected occurrence is passed over one byte at a time.
TEST(WholeWordTest, BothSidesMustBeBoundaries) {
    // The given string replaces the default delimiters instead of adding to them. With "-" alone,
    // a blank joins words, so "ab ab-ab" has its one hit at 6.
    const auto words = [](const char* delimiters, bool caseSensitive = true) {
        MatchFlags flags = WholeWords(caseSensitive);
        flags.delimiters = delimiters;
        return flags;
    };
    MatchFlags oem = words(" ", false);
    oem.oemText = true;
    // Shows that boundaries are tested on unfolded text. The occurrence at 3 is a hit because a
    // raw 0x8E stands on each side. The one at 6 is rejected: the byte after it is 0x84, which is
    // what 0x8E folds to but is not itself a delimiter.
    MatchFlags oemOwnBytes = words("\x8E", false);  // 0x8E is A umlaut in code page 437, folded 0x84
    oemOwnBytes.oemText = true;
    // In "abab cd" the first "ab" is followed by a letter and the second preceded by one, so
    // neither counts, although they touch each other. The star rows need a boundary at the start
    // alone: "ab" with an empty last segment matches at 0 in "abab ab", where a plain "ab" would
    // be rejected.
    const FindCase cases[] = {
        {"start of the text, a delimiter after", MakePlainItem("ab"), WholeWords(), "ab c", {{0, 1}}},
        {"start of the text, a letter after", MakePlainItem("ab"), WholeWords(), "abc", {}},
        {"the whole text is the word", MakePlainItem("ab"), WholeWords(), "ab", {{0, 1}}},
        {"end of the text, a letter before", MakePlainItem("ab"), WholeWords(), "xab", {}},
        {"end of the text, a delimiter before", MakePlainItem("ab"), WholeWords(), "x ab", {{2, 1}}},
        {"inside a longer word", MakePlainItem("ab"), WholeWords(), "xab c", {}},
        {"right after the previous hit", MakePlainItem("ab"), WholeWords(), "abab cd", {}},
        {"repeated word ending the text", MakePlainItem("ab"), WholeWords(), "ababx", {}},
        {"rejected candidates lose no word", MakePlainItem("ab"), WholeWords(), "ab abab ab", {{0, 1}, {8, 1}}},
        {"words one delimiter apart", MakePlainItem("ab"), WholeWords(), "ab-ab ab", {{0, 1}, {3, 1}, {6, 1}}},
        {"between delimiters", MakePlainItem("ab"), WholeWords(), "xab ab-ab", {{4, 1}, {7, 1}}},
        {"one byte, a letter after at the start", MakePlainItem("a"), WholeWords(), "ab a", {{3, 0}}},
        {"one byte, a letter before at the end", MakePlainItem("a"), WholeWords(), "a-ba", {{0, 0}}},
        {"one byte, adjacent", MakePlainItem("a"), WholeWords(), "aa a-a", {{3, 0}, {5, 0}}},
        {"without the blank, a blank joins words", MakePlainItem("ab"), words("-"), "ab ab-ab", {{6, 1}}},
        {"a comma as the only delimiter", MakePlainItem("ab"), words(","), "ab,ab ab", {{0, 1}}},
        {"no delimiters: only the whole text", MakePlainItem("ab"), words(""), "ab", {{0, 1}}},
        {"folded, start of the text", MakePlainItem("invoice"), WholeWords(false), "Invoices due", {}},
        {"folded, end of the text", MakePlainItem("invoice"), WholeWords(false), "ab xINVOICE", {}},
        {"folded, whole words", MakePlainItem("ab"), WholeWords(false), "xAB AB Ab", {{4, 1}, {7, 1}}},
        {"OEM folded, a letter after", MakePlainItem("\x84x"), oem, "\x8EXy \x84X", {{4, 1}}},
        {"OEM, delimiters on the text's own bytes", MakePlainItem("\x84x"), oemOwnBytes,
         "\x84x\x8E\x8Ex\x8E\x84x\x84\x84x", {{0, 1}, {3, 1}}},
        {"wildcard, start of the text", MakeWildItem("a?c"), WholeWords(), "abcd a-c", {{5, 2}}},
        {"wildcard, right after the previous hit", MakeWildItem("a?"), WholeWords(), "axay a", {}},
        {"escape, end of the text", MakeEscapedItem("a\"?\""), WholeWords(), "a?b xa?", {}},
        {"escape, whole words", MakeEscapedItem("a\"?\""), WholeWords(), "a?b a? a?", {{4, 1}, {7, 1}}},
        {"star begins at the start of the text", MakeStarItem({"ab", ""}), WholeWords(), "abab ab", {{0, 1}, {5, 1}}},
        {"star not right after the previous hit", MakeStarItem({"ab", "c"}), WholeWords(), "abcabc abc",
         {{0, 2}, {7, 2}}},
        {"star ends inside the word", MakeStarItem({"", "ab", "d"}), WholeWords(), "xab abcde", {{4, 3}}},
    };
    for (const FindCase& c : cases) ExpectFinds(c);
}

TEST(MatchByteTest, DecidesTheCaseAtEachCall) {
    ItemRun run(MakePlainItem("a"), Folded());
    EXPECT_EQ(run.Run("aA").hits, (std::vector<HitPair>{{0, 0}, {1, 0}}));
    // Changes the flag after preparation, on the same item. The second scan must drop the hit on
    // 'A', so case sensitivity has to be read from runState during the scan and not stored with
    // the item.
    runState.flags.caseSensitive = 1;
    EXPECT_EQ(run.Run("aA").hits, (std::vector<HitPair>{{0, 0}}));
}

// ---- The loop: failed AppendHit, hits that do not fit ---------------------------------

struct FullListCase {
    const char* name;
    ItemShape shape;
    // The units are chosen so that matches neither overlap nor span two units; hit number n,
    // counted from 0, therefore starts at n times the unit's length.
    std::string unit;  // repeated to make the text; one hit per unit
};

TEST(MatchLoopTest, FailedAppendHitEndsTheScanAndKeepsTheHits) {
    const FullListCase cases[] = {
        {"byte", MakePlainItem("a"), "a"},
        {"exact", MakePlainItem("ab"), "ab-"},
        {"wild", MakeWildItem("a?"), "ab"},
        {"star", MakeStarItem({"a", "b"}), "a-b"},
    };
    for (const FullListCase& c : cases) {
        std::string text;
        // 2000 units would give 2000 hits, well beyond the 1024 after which the list has to grow.
        for (int i = 0; i < 2000; ++i) text += c.unit;
        ItemRun run(c.shape, Cased());
        HitList list;
        // The list is allocated and the item prepared before the failure is armed, so the failing
        // allocation is the one made during the scan.
        ASSERT_EQ(AllocateHitList(&list), 1);
        runState.current.currentHitList = &list;
        platform::fault::FailNth(platform::fault::Call::Allocate, 1);  // the growth after 1024 hits
        const int result = run.RunInto(reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<uint32_t>(text.size()));
        // Disarms the injection before anything is checked, so that it cannot affect later
        // allocations.
        platform::fault::Reset();
        // The scan stopped early but had found something, so the result is still 1; a full list is
        // not reported as "no match".
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(list.count, 1024) << c.name;
        // The last kept hit must be the 1024th in order, with no gap before it: for "ab-" that is
        // 1023 * 3 = 3069.
        EXPECT_EQ(list.hits[1023].offset, static_cast<int32_t>(1023 * c.unit.size())) << c.name;
        // The shared pointer is cleared before the list is freed, so that runState is not left
        // pointing at released memory.
        runState.current.currentHitList = nullptr;
        FreeHitList(&list);
    }
}

TEST(MatchLoopTest, AMatchBeyondTheSigned32BitRangeIsNotRecorded) {
    HitList list;
    ASSERT_EQ(AllocateHitList(&list), 1);
    runState.current.currentHitList = &list;
    // Calls the sink directly with made-up positions, which tests the 32-bit limit without a text
    // of more than 2 GiB.
    const HitSink sink = RunScanContext().sink;
    // The largest start that still fits: the first and last offsets are equal, so the hit is
    // stored with span 0.
    EXPECT_EQ(sink.take(sink.context, 0, INT32_MAX, INT32_MAX), HitAnswer::Continue);
    // Here the start itself is out of range. The sum is formed in int64_t because INT32_MAX + 1
    // would overflow an int.
    EXPECT_EQ(sink.take(sink.context, 0, int64_t{INT32_MAX} + 1, int64_t{INT32_MAX} + 2), HitAnswer::StopItem);
    // The start fits but the last offset does not, so checking the start alone would let this one
    // through. The count of 1 below confirms that neither refused match was stored.
    EXPECT_EQ(sink.take(sink.context, 0, 0, int64_t{INT32_MAX} + 1), HitAnswer::StopItem);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.hits[0].offset, INT32_MAX);
    EXPECT_EQ(list.hits[0].span, 0);
    runState.current.currentHitList = nullptr;
    FreeHitList(&list);
}

TEST(MatchLoopTest, NothingMappedFindsNothing) {
    ItemRun run(MakePlainItem("ab"), Cased());
    // A null pointer with size 0 stands for an empty file; the search must end without reading
    // through it.
    EXPECT_EQ(run.Run(nullptr, 0).result, 0);
    const uint8_t one = 'a';
    ItemRun single(MakePlainItem("a"), Cased());
    // The byte behind the pointer would match, but the size says there is nothing to read, so a
    // finder that looked at it before checking the size would return 1.
    EXPECT_EQ(single.Run(&one, 0).result, 0);
}

}  // namespace
}  // namespace trawl
