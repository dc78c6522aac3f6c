// The wildcard and escape filter against a naive element matcher that tries
// every start: every instruction set, exact and folded with both code pages.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match/fast/wild_filter.h"
#include "support/fast_search_reference.h"

namespace trawl {
namespace {

using fast::FindWildCandidate;
using fast::SimdPath;
using fast::WildPlan;
using trawl_test::AvailableSimdPaths;
using trawl_test::FoldTable;
using trawl_test::SimdPathName;

// The bytes go through std::string, so a pattern given as a C string ends at its first zero byte.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One element as the naive matcher sees it: any byte, or one literal byte.
struct Element {
    // When any is set, byte still holds the '?' it came from, but it is not compared.
    bool any;
    uint8_t byte;
};

// The element parse, written out plainly: from the last pattern byte to the
// first; quote, '?', quote (read backwards: a quote preceded by '?' and a
// quote) is a literal '?'; an escape-free '?' is any byte (always, in a
// wildcard pattern).
std::vector<Element> NaiveElements(const std::vector<uint8_t>& pattern, bool escaped) {
    // Elements are collected last to first, and the reverse iterators at the return put them back
    // in pattern order.
    std::vector<Element> reversed;
    int64_t at = static_cast<int64_t>(pattern.size()) - 1;
    while (at >= 0) {
        // The at >= 2 test comes before the indexing, so the look back stays inside the pattern.
        // Direction matters where escapes overlap: in "?"?" the last three bytes form the escape,
        // and the quote and '?' left over become a literal quote and an any-byte element. A
        // forward parse would give a literal '?', an any-byte element and a quote instead.
        if (escaped && at >= 2 && pattern[at] == '"' && pattern[at - 1] == '?' &&
            pattern[at - 2] == '"') {
            reversed.push_back({false, '?'});
            at -= 3;
        } else {
            // In a wildcard pattern this branch takes every byte, so quotes are ordinary literals
            // there and elements and bytes are equal in number.
            reversed.push_back({pattern[at] == '?', pattern[at]});
            at -= 1;
        }
    }
    return std::vector<Element>(reversed.rbegin(), reversed.rend());
}

// next[p]: the leftmost start >= p with the whole window below limit at which
// every element matches, or -1; next has limit + 1 entries.
std::vector<int64_t> NaiveNextMatches(const std::vector<uint8_t>& text, int64_t limit,
                                      const std::vector<Element>& elements, const uint8_t* fold) {
    const int64_t k = static_cast<int64_t>(elements.size());
    // Everything starts at -1, which is already the final answer for starts above limit - k, where
    // the window no longer fits. If the pattern is longer than limit, the loop below does not run
    // and all entries stay -1.
    std::vector<int64_t> next(static_cast<size_t>(limit + 1), -1);
    for (int64_t w = limit - k; w >= 0; --w) {
        bool all = true;
        for (int64_t j = 0; j < k && all; ++j) {
            // Only the text byte is folded here. The caller has to supply elements whose literals
            // are already folded, or folded comparisons would miss.
            const uint8_t t = fold != nullptr ? fold[text[w + j]] : text[w + j];
            all = elements[j].any || t == elements[j].byte;
        }
        // Working from right to left lets a failed start take over the answer of its right
        // neighbour. With matches at 3 and 7 only, entries 0 to 3 hold 3, entries 4 to 7 hold 7
        // and the rest hold -1.
        next[w] = all ? w : next[w + 1];
    }
    return next;
}

// Picks the builder that fits the pattern kind and passes its result through: the tests expect 1
// for a usable plan and 0 for a refused pattern.
int Build(const std::vector<uint8_t>& pattern, bool escaped, const uint8_t* fold, WildPlan* plan) {
    const int32_t n = static_cast<int32_t>(pattern.size());
    return escaped ? fast::BuildEscapedPlan(pattern.data(), n, fold, plan)
                   : fast::BuildWildcardPlan(pattern.data(), n, fold, plan);
}

// ------------------------------------------------------------- plan shape

TEST(FastWild, ChoosesTheLongestLiteralRunRarestFirst) {
    // elements, runStart and runLength count elements, not pattern bytes. The six bytes ab"?"c
    // make four elements when escaped, all literal, so the run is 0 to 3. As a wildcard term they
    // make six, and the '?' at index 3 cuts the run down to the first three.
    struct Case {
        const char* pattern;
        bool escaped;
        int32_t elements, runStart, runLength;
    } cases[] = {
        {"ab?cde", false, 6, 3, 3},
        {"str?cpy", false, 7, 4, 3},    // equal runs: cpy is rarer than str
        {"??", false, 2, 0, 0},         // no literal at all
        {"ab\"?\"c", true, 4, 0, 4},    // the escape is a literal '?' inside the run
        {"ab\"?\"c", false, 6, 0, 3},   // in a wildcard term the ? is any byte
        {"\"?x", true, 3, 2, 1},        // quote first: a lone literal quote
        {"?\"", true, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        WildPlan plan;
        ASSERT_EQ(Build(Bytes(c.pattern), c.escaped, nullptr, &plan), 1);
        EXPECT_EQ(plan.elementCount, c.elements);
        EXPECT_EQ(plan.runStart, c.runStart);
        EXPECT_EQ(plan.runLength, c.runLength);
    }
    WildPlan plan;
    // One byte over the limit, and since no byte is a '?' or a quote, also one element over it.
    // The empty pattern is tried on the wildcard builder and the overlong one on the escaped
    // builder; both must be refused with 0.
    std::vector<uint8_t> big(fast::kMaxWildElements + 1, 'x');
    EXPECT_EQ(fast::BuildWildcardPlan(big.data(), 0, nullptr, &plan), 0);
    EXPECT_EQ(fast::BuildEscapedPlan(big.data(), fast::kMaxWildElements + 1, nullptr, &plan), 0);
}

TEST(FastWild, DesignExamples) {
    trawl_test::SimdPathGuard guard;
    const FoldTable ansi = trawl_test::AnsiFoldTable();
    // The words start at offsets 0, 3, 7, 11, 15, 19 and 23, and the text is 26 bytes long. The
    // hit lists below are these offsets, except for the pattern that starts at the '?' at 8.
    const std::vector<uint8_t> text = Bytes("ac abc a?c aXc ABC x?y x!y");
    const int64_t size = static_cast<int64_t>(text.size());
    // Collects hits without overlap by moving on a whole window after each one: a?c found at 3
    // continues from 6 and finds 7. A plan has at least one element, so the loop always advances.
    // The checks inside use EXPECT because ASSERT cannot return from a lambda that yields a value.
    auto all = [&](const char* pattern, bool escaped, const uint8_t* fold) {
        WildPlan plan;
        EXPECT_EQ(Build(Bytes(pattern), escaped, fold, &plan), 1);
        std::vector<int64_t> hits;
        for (int64_t from = 0;;) {
            const int64_t hit = FindWildCandidate(plan, text.data(), size, from);
            if (hit < 0) break;
            hits.push_back(hit);
            from = hit + plan.elementCount;
        }
        return hits;
    };
    using Hits = std::vector<int64_t>;
    for (SimdPath path : AvailableSimdPaths()) {
        SCOPED_TRACE(SimdPathName(path));
        fast::ForceSimdPath(path);
        EXPECT_EQ(all("a?c", false, nullptr), (Hits{3, 7, 11}));
        // With the fold table ABC at 15 matches as well, which the exact search above must not
        // report.
        EXPECT_EQ(all("a?c", false, ansi.data()), (Hits{3, 7, 11, 15}));
        EXPECT_EQ(all("x\"?\"y", true, nullptr), (Hits{19}));      // only the real '?'
        EXPECT_EQ(all("x\"?\"y", true, ansi.data()), (Hits{19}));
        EXPECT_EQ(all("\"?\"c", true, nullptr), (Hits{8}));
        EXPECT_EQ(all("?", false, nullptr).size(), text.size());  // every byte
        EXPECT_EQ(all("ac ", true, nullptr), (Hits{0}));            // at the very start
        EXPECT_EQ(all("x?y", false, nullptr), (Hits{19, 23}));      // at the very end
        // The limit ends the text for the matcher: x!y no longer fits.
        WildPlan plan;
        ASSERT_EQ(Build(Bytes("x?y"), false, nullptr, &plan), 1);
        // With the limit at 25 the window at 23 would need byte 25, and the match at 19 lies
        // before the start of 20, so nothing is left.
        EXPECT_EQ(FindWildCandidate(plan, text.data(), size - 1, 20), -1);
        // A negative start counts as 0, and a start equal to the limit, as on the next line, finds
        // nothing.
        EXPECT_EQ(FindWildCandidate(plan, text.data(), size, -4), 19);
        EXPECT_EQ(FindWildCandidate(plan, text.data(), size, size), -1);
    }
}

// ------------------------------------------------------------ differential

const std::vector<uint8_t> kAlphabets[] = {
    {'a', 'A', '?', '"'},
    {'a', 'b', 'A', 'B', '?', '"', ' ', 0xC4, 0xE4},
    {'e', 'E', 0xEE, '-', 0xC4, '+', 0xB7, '?', 'x', 'y', 'z', 0x9A, 0x8A, '"'},
};

// Puts up to 119 random bytes between two runs of dots, each 0 to 520 long, so that the
// interesting part falls at many offsets and distances from the end. No alphabet contains a dot.
// All three parts can be empty, so callers must cope with a text of size 0.
std::vector<uint8_t> RandomText(std::mt19937& rng, int64_t* coreStart) {
    const std::vector<uint8_t>& alphabet = kAlphabets[rng() % 3];
    const int64_t left = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 521);
    const int64_t right = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 521);
    std::vector<uint8_t> text(static_cast<size_t>(left), '.');
    *coreStart = left;
    const int64_t core = static_cast<int64_t>(rng() % 120);
    for (int64_t i = 0; i < core; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    text.insert(text.end(), static_cast<size_t>(right), '.');
    return text;
}

// A piece of the text with some bytes turned into wildcards, and in escape
// patterns its '?' bytes written as escapes and now and then a stray quote.
std::vector<uint8_t> RandomPattern(std::mt19937& rng, const std::vector<uint8_t>& text,
                                   int64_t coreStart, bool escaped, const uint8_t* fold) {
    const int64_t size = static_cast<int64_t>(text.size());
    // Half of the patterns come from pieces of up to 6 bytes, the other half from pieces of up to
    // 40.
    int64_t length = 1 + static_cast<int64_t>(rng() % (rng() % 2 ? 40 : 6));
    if (length > size) length = size;
    std::vector<uint8_t> piece;
    if (length > 0) {
        // The piece starts at or after the core if enough text follows, otherwise anywhere. With
        // size 100, coreStart 90 and length 20 only 10 bytes follow, so lo is 0 and at runs from 0
        // to 80. Either way the modulus below is at least 1.
        const int64_t lo = size - coreStart >= length ? coreStart : 0;
        const int64_t at = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(size - length - lo + 1));
        piece.assign(text.begin() + at, text.begin() + at + length);
    } else {
        // An empty text has no piece to offer, and an empty pattern would be refused by the
        // builder, so a single wildcard stands in.
        piece.push_back('?');
    }
    std::vector<uint8_t> pattern;
    for (uint8_t b : piece) {
        // Folding comes first, because the naive matcher compares these bytes with folded text.
        if (fold != nullptr) b = fold[b];
        if (rng() % 5 == 0) {
            pattern.push_back('?');
        } else if (escaped && b == '?') {
            pattern.insert(pattern.end(), {'"', '?', '"'});
        } else {
            pattern.push_back(b);
        }
        // A stray quote can join its neighbours into an escape that was not planned. That is why
        // the elements are parsed from the finished pattern and not recorded while it is being
        // built.
        if (escaped && rng() % 12 == 0) pattern.push_back('"');
    }
    // The cut may split an escape, which does no harm: the naive parse and the builder both read
    // the shortened bytes.
    if (static_cast<int32_t>(pattern.size()) > fast::kMaxWildElements) pattern.resize(fast::kMaxWildElements);
    return pattern;
}

// Compares the filter with the naive table on 100 texts with four patterns each. It returns void
// because the ASSERT macros leave the function with a plain return.
void RunDifferential(bool escaped, const uint8_t* fold, uint32_t seed) {
    trawl_test::SimdPathGuard guard;
    const std::vector<SimdPath> paths = AvailableSimdPaths();
    std::mt19937 rng(seed);
    for (int round = 0; round < 100; ++round) {
        int64_t coreStart = 0;
        const std::vector<uint8_t> text = RandomText(rng, &coreStart);
        const int64_t size = static_cast<int64_t>(text.size());
        for (int k = 0; k < 4; ++k) {
            const std::vector<uint8_t> pattern = RandomPattern(rng, text, coreStart, escaped, fold);
            const std::vector<Element> elements = NaiveElements(pattern, escaped);
            const int64_t n = static_cast<int64_t>(elements.size());
            // Half of the time the limit falls somewhere from 0 to size, so real text follows it
            // and a window reaching past it must not be reported. It may also be shorter than the
            // pattern, and then every answer is -1.
            const int64_t limit = rng() % 2 ? size : static_cast<int64_t>(rng() % static_cast<uint64_t>(size + 1));
            SCOPED_TRACE(::testing::Message() << "round " << round << " pattern "
                                              << std::string(pattern.begin(), pattern.end())
                                              << " size " << size << " limit " << limit);
            const std::vector<int64_t> next = NaiveNextMatches(text, limit, elements, fold);
            // States the expected answer for any start: negative counts as 0, and past the limit
            // there is none. The second check also keeps the index inside the limit + 1 entries of
            // the table.
            auto expected = [&](int64_t from) {
                if (from < 0) from = 0;
                return from > limit ? -1 : next[from];
            };
            // The last two are the final start whose window still fits and the first that does
            // not. Both can be negative for a long pattern, which then counts as 0.
            std::vector<int64_t> starts = {-1, 0, coreStart, coreStart + 1, limit - n, limit - n + 1};
            for (int i = 0; i < 12; ++i) starts.push_back(static_cast<int64_t>(rng() % static_cast<uint64_t>(size + 2)));
            for (SimdPath path : paths) {
                SCOPED_TRACE(SimdPathName(path));
                fast::ForceSimdPath(path);
                WildPlan plan;
                ASSERT_EQ(Build(pattern, escaped, fold, &plan), 1);
                // Checked before any search, since a different element count means the two parses
                // disagree and the offsets could not be compared.
                ASSERT_EQ(plan.elementCount, n);
                for (int64_t from : starts) {
                    ASSERT_EQ(FindWildCandidate(plan, text.data(), limit, from), expected(from))
                        << "from " << from;
                }
                // Moves on by one byte, not by a window, so overlapping matches are visited too
                // and each match start is confirmed in order. The closing -1 is compared as well.
                for (int64_t from = 0;;) {
                    const int64_t hit = FindWildCandidate(plan, text.data(), limit, from);
                    ASSERT_EQ(hit, expected(from)) << "from " << from;
                    if (hit < 0) break;
                    from = hit + 1;
                }
            }
        }
    }
}

// The seeds are fixed, so a failing round comes up again under the same round number.
TEST(FastWildDifferential, WildcardExact) { RunDifferential(false, nullptr, 8001); }
TEST(FastWildDifferential, EscapedExact) { RunDifferential(true, nullptr, 8002); }

// A failed ASSERT leaves only its own RunDifferential call, so the escaped run still takes place
// after a failure in the wildcard run.
TEST(FastWildDifferential, FoldedAnsi) {
    const FoldTable ansi = trawl_test::AnsiFoldTable();
    RunDifferential(false, ansi.data(), 8003);
    RunDifferential(true, ansi.data(), 8004);
}

TEST(FastWildDifferential, FoldedOem) {
    const FoldTable oem = trawl_test::OemFoldTable();
    RunDifferential(false, oem.data(), 8005);
    RunDifferential(true, oem.data(), 8006);
}

}  // namespace
}  // namespace trawl
