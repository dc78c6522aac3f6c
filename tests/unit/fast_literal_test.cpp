// The fast literal search against a naive search: every instruction set, exact
// and folded with both code pages, on random texts padded so that every
// 16- and 32-byte boundary falls everywhere in and around the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match/fast/literal_search.h"
#include "match/fast/rare_bytes.h"
#include "support/fast_search_reference.h"

namespace trawl {
namespace {

using fast::BuildLiteralPlan;
using fast::FindLiteral;
using fast::LiteralPlan;
using fast::SimdPath;
using trawl_test::AvailableSimdPaths;
using trawl_test::FoldTable;
using trawl_test::NaiveFind;
using trawl_test::SimdPathName;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---------------------------------------------------------------- chooser

TEST(FastRareBytes, FoldedWeightSumsEveryByteThatFoldsToThePatternByte) {
    const FoldTable ansi = trawl_test::AnsiFoldTable();
    EXPECT_EQ(fast::PositionWeight('e', ansi.data()),
              uint64_t{fast::kByteFrequency['e']} + fast::kByteFrequency['E']);
    EXPECT_EQ(fast::PositionWeight('e', nullptr), uint64_t{fast::kByteFrequency['e']});
    // Nothing folds to an upper-case letter: it can never match.
    EXPECT_EQ(fast::PositionWeight('E', ansi.data()), 0u);
    // 22 OEM box-drawing bytes fold to '+': too many for the filter.
    const FoldTable oem = trawl_test::OemFoldTable();
    EXPECT_EQ(fast::PositionWeight('+', oem.data()), fast::kUnusableWeight);
}

TEST(FastRareBytes, ChoosesTheRarestPositionsWithFirstAndLastAsTheFallback) {
    const FoldTable oem = trawl_test::OemFoldTable();
    struct Case {
        const char* pattern;
        const uint8_t* fold;
        int32_t offset1, offset2;
    } cases[] = {
        {"int", nullptr, 0, 1},                 // n and i are rarer than t
        {"\x81\x83\x85\x8d", nullptr, 0, 3},    // all equally rare: first and last
        {"aaab", nullptr, 0, 3},                // b, then the other byte value a
        {"kmalloc", nullptr, 0, 1},             // k, then m
        {"+a+", oem.data(), 1, 1},              // '+' unusable: one position left
        {"++", oem.data(), 0, 1},               // none usable: first and last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::vector<uint8_t> p = Bytes(c.pattern);
        const fast::RareOffsets rare =
            fast::ChooseRareOffsets(p.data(), static_cast<int32_t>(p.size()), c.fold);
        EXPECT_EQ(rare.offset1, c.offset1);
        EXPECT_EQ(rare.offset2, c.offset2);
    }
}

TEST(FastRareBytes, ThirdPositionPrefersAThirdByteValue) {
    struct Case {
        const char* pattern;
        int32_t offset1, offset2, third;
    } cases[] = {
        {"int", 0, 1, 2},
        {"ab", 0, 1, -1},        // no position left
        {"aab", 0, 2, 1},        // only a repeated value left: still a filter
        {"kmalloc", 0, 1, 4},    // l: the rarest value other than k and m
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::vector<uint8_t> p = Bytes(c.pattern);
        EXPECT_EQ(fast::ChooseThirdOffset(p.data(), static_cast<int32_t>(p.size()), nullptr,
                                          c.offset1, c.offset2),
                  c.third);
    }
}

// In UTF-16 text NUL is every other byte: a pattern full of NULs must not
// filter on one, exact or folded (the table rates NUL 2 %, rarer than l or c).
TEST(FastRareBytes, WidePatternsFilterOnNoNul) {
    const FoldTable ansi = trawl_test::AnsiFoldTable();
    const std::string wide("k\0m\0a\0l\0l\0o\0c\0", 14);
    const std::vector<uint8_t> p(wide.begin(), wide.end());
    for (const uint8_t* fold : {static_cast<const uint8_t*>(nullptr), ansi.data()}) {
        fast::LiteralPlan plan;
        ASSERT_EQ(fast::BuildLiteralPlan(p.data(), 14, fold, &plan), 1);
        EXPECT_NE(p[plan.offset1], 0);
        EXPECT_NE(p[plan.offset2], 0);
        if (plan.offset3 >= 0) {
            EXPECT_NE(p[plan.offset3], 0);
        }
    }
    // One NUL in a long pattern is still rare text.
    const std::vector<uint8_t> single = {'a', 'e', 0, 't', 'e', 'e'};
    EXPECT_FALSE(fast::NulIsCommonFor(single.data(), 6));
    EXPECT_TRUE(fast::NulIsCommonFor(p.data(), 14));
}

TEST(FastRareBytes, ThirdPositionOnlyWhereThePairPassesTooMuch) {
    struct Case {
        const char* pattern;
        int32_t offset3;
    } cases[] = {
        {"int", 2},                           // i and n: common letters
        {"pthread_mutexattr_setrobust", -1},  // x and b: the pair is enough
        {"\x81\x83\x85", -1},                 // never seen bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::vector<uint8_t> p = Bytes(c.pattern);
        LiteralPlan plan;
        ASSERT_EQ(BuildLiteralPlan(p.data(), static_cast<int32_t>(p.size()), nullptr, &plan), 1);
        EXPECT_EQ(plan.offset3, c.offset3);
    }
}

// ------------------------------------------------------- plan and bounds

TEST(FastLiteral, RejectsEmptyAndOverlongPatterns) {
    std::vector<uint8_t> big(fast::kMaxLiteralLength + 1, 'x');
    LiteralPlan plan;
    EXPECT_EQ(BuildLiteralPlan(big.data(), 0, nullptr, &plan), 0);
    EXPECT_EQ(BuildLiteralPlan(big.data(), fast::kMaxLiteralLength + 1, nullptr, &plan), 0);
    ASSERT_EQ(BuildLiteralPlan(big.data(), fast::kMaxLiteralLength, nullptr, &plan), 1);
    EXPECT_EQ(FindLiteral(plan, big.data(), static_cast<int64_t>(big.size()), 0), 0);
    EXPECT_EQ(FindLiteral(plan, big.data(), static_cast<int64_t>(big.size()), 1), 1);
    EXPECT_EQ(FindLiteral(plan, big.data(), static_cast<int64_t>(big.size()), 2), -1);
}

#if defined(__i386__) || defined(__x86_64__)
// Every x86 machine the engine runs on has SSE2, so the vector kernels, and not
// only the scalar loop, are what the differential tests compare here.
TEST(FastLiteral, Sse2IsAvailableOnX86) {
    trawl_test::SimdPathGuard guard;
    ASSERT_EQ(fast::ForceSimdPath(SimdPath::Auto), 1);
    EXPECT_NE(fast::ActiveSimdPath(), SimdPath::Scalar);
    EXPECT_EQ(fast::ForceSimdPath(SimdPath::Sse2), 1);
}
#endif

TEST(FastLiteral, ForcingAPathChangesTheKernel) {
    trawl_test::SimdPathGuard guard;
    const std::vector<uint8_t> p = Bytes("ab");
    std::vector<fast::LiteralSearchFn> kernels;
    for (SimdPath path : AvailableSimdPaths()) {
        ASSERT_EQ(fast::ForceSimdPath(path), 1);
        EXPECT_EQ(fast::ActiveSimdPath(), path);
        LiteralPlan plan;
        ASSERT_EQ(BuildLiteralPlan(p.data(), 2, nullptr, &plan), 1);
        for (fast::LiteralSearchFn other : kernels) EXPECT_NE(plan.search, other);
        kernels.push_back(plan.search);
    }
    ASSERT_EQ(fast::ForceSimdPath(SimdPath::Auto), 1);
    EXPECT_NE(fast::ActiveSimdPath(), SimdPath::Auto);
}

TEST(FastLiteral, StartLimitAndSizeEdges) {
    trawl_test::SimdPathGuard guard;
    const FoldTable ansi = trawl_test::AnsiFoldTable();
    // 100 bytes so that the vector kernels, not only the scalar one, run.
    std::vector<uint8_t> text(100, '.');
    text[40] = 'A', text[41] = 'b';
    text[98] = 'a', text[99] = 'B';
    const std::vector<uint8_t> ab = Bytes("ab");
    const std::vector<uint8_t> upper = Bytes("Ab");
    for (SimdPath path : AvailableSimdPaths()) {
        SCOPED_TRACE(SimdPathName(path));
        fast::ForceSimdPath(path);
        LiteralPlan exact, folded, never;
        ASSERT_EQ(BuildLiteralPlan(upper.data(), 2, nullptr, &exact), 1);
        ASSERT_EQ(BuildLiteralPlan(ab.data(), 2, ansi.data(), &folded), 1);
        ASSERT_EQ(BuildLiteralPlan(upper.data(), 2, ansi.data(), &never), 1);
        const uint8_t* t = text.data();
        EXPECT_EQ(FindLiteral(exact, t, 100, -7), 40);
        EXPECT_EQ(FindLiteral(exact, t, 100, 41), -1);
        EXPECT_EQ(FindLiteral(folded, t, 100, 0), 40);
        EXPECT_EQ(FindLiteral(folded, t, 100, 41), 98);   // ends at the last byte
        EXPECT_EQ(FindLiteral(folded, t, 99, 41), -1);    // the limit cuts it off
        EXPECT_EQ(FindLiteral(folded, t, 100, 99), -1);   // no window from the last byte
        EXPECT_EQ(FindLiteral(folded, t, 100, 1000), -1);
        EXPECT_EQ(FindLiteral(folded, t, 1, 0), -1);      // text shorter than the pattern
        EXPECT_EQ(FindLiteral(folded, t, 0, 0), -1);
        EXPECT_EQ(FindLiteral(never, t, 100, 0), -1);     // 'A' is no fold of anything
    }
}

// ------------------------------------------------------------ differential

struct Haystack {
    std::vector<uint8_t> bytes;
    int64_t coreStart;
};

// Small alphabets give many candidates and overlapping occurrences; each mixes
// case, delimiters, bytes >= 0x80, and bytes that fold in one code page only.
const std::vector<std::vector<uint8_t>>& Alphabets() {
    static const std::vector<std::vector<uint8_t>> alphabets = {
        {'a', 'A'},
        {'a', 'b', 'A', 'B', ' ', '\n', ',', 0x00},
        {'e', 'E', 0xEE, 0xC4, 0xE4, 0x8A, 0x9A, 0x9F, 0xFF, '-', 0xC1, '+', 0xB7, 0xD9},
        {'s', 'S', 0xE4, 0xE5, 't', 'T', 0xE7, 0xE9, 'n', 'N', 0xEF, 0xFC, '.'},
    };
    return alphabets;
}

constexpr int64_t kPads[] = {0,  1,  2,  3,  7,  8,   15,  16,  17,  31,  32,  33,  47,
                             63, 64, 65, 95, 96, 127, 128, 129, 255, 256, 257, 511, 520};

int64_t PadSize(std::mt19937& rng) {
    if (rng() % 2 == 0) return kPads[rng() % (sizeof kPads / sizeof kPads[0])];
    return static_cast<int64_t>(rng() % 521);
}

Haystack RandomHaystack(std::mt19937& rng) {
    const std::vector<uint8_t>& alphabet = Alphabets()[rng() % Alphabets().size()];
    // The filler is usually outside every alphabet, sometimes a letter of it.
    const uint8_t filler = rng() % 4 == 0 ? alphabet[rng() % alphabet.size()] : '#';
    Haystack h;
    const int64_t left = PadSize(rng), right = PadSize(rng);
    const int64_t core = static_cast<int64_t>(rng() % 160);
    h.bytes.assign(static_cast<size_t>(left), filler);
    h.coreStart = left;
    for (int64_t i = 0; i < core; ++i) {
        // Occasionally any byte at all.
        h.bytes.push_back(rng() % 16 == 0 ? static_cast<uint8_t>(rng())
                                          : alphabet[rng() % alphabet.size()]);
    }
    h.bytes.insert(h.bytes.end(), static_cast<size_t>(right), filler);
    return h;
}

std::vector<uint8_t> RandomPattern(std::mt19937& rng, const Haystack& h, const uint8_t* fold) {
    const int64_t size = static_cast<int64_t>(h.bytes.size());
    int64_t length = 1 + static_cast<int64_t>(rng() % (rng() % 2 ? 40 : 5));
    std::vector<uint8_t> pattern;
    const int source = static_cast<int>(rng() % 4);
    if (source < 3 && size > 0) {
        // A piece of the text: of its core mostly, else anywhere in it.
        if (length > size) length = size;
        int64_t lo = 0, hi = size - length;
        const int64_t coreSize = size - h.coreStart;  // core plus right padding
        if (source < 2 && coreSize >= length) lo = h.coreStart;
        const int64_t at = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
        pattern.assign(h.bytes.begin() + at, h.bytes.begin() + at + length);
    } else {
        const std::vector<uint8_t>& alphabet = Alphabets()[rng() % Alphabets().size()];
        for (int64_t i = 0; i < length; ++i) pattern.push_back(alphabet[rng() % alphabet.size()]);
    }
    // A folded search gets a folded pattern, as the compiler makes it; now and
    // then not, so that pattern bytes nothing folds to are covered too.
    if (fold != nullptr && rng() % 10 != 0) {
        for (uint8_t& b : pattern) b = fold[b];
    }
    return pattern;
}

// Starts worth trying: around the ends of the text and of the padding, and at
// each 16-byte boundary of the buffer, so that every lane of a first block is
// the starting lane somewhere.
std::vector<int64_t> InterestingStarts(const Haystack& h, int64_t n, std::mt19937& rng) {
    const int64_t size = static_cast<int64_t>(h.bytes.size());
    std::vector<int64_t> starts = {-3, 0, 1, 2, h.coreStart - 1, h.coreStart, h.coreStart + 1,
                                   size - n - 1, size - n, size - n + 1, size, size + 5};
    for (int64_t p = 0; p < size; p += 16) {
        starts.push_back(p + static_cast<int64_t>(rng() % 16));
    }
    return starts;
}

void CheckPattern(const Haystack& h, const std::vector<uint8_t>& pattern, const uint8_t* fold,
                  const std::vector<SimdPath>& paths, std::mt19937& rng) {
    const uint8_t* text = h.bytes.data();
    const int64_t size = static_cast<int64_t>(h.bytes.size());
    const int64_t n = static_cast<int64_t>(pattern.size());
    // next[p]: the naive answer for every start, computed once.
    std::vector<int64_t> next(static_cast<size_t>(size + 1), -1);
    for (int64_t p = size - n; p >= 0; --p) {
        next[p] = trawl_test::NaiveMatchesAt(text, pattern.data(), n, fold, p) ? p : next[p + 1];
    }
    auto expected = [&](int64_t from) {
        if (from < 0) from = 0;
        return from > size ? -1 : next[from];
    };
    const std::vector<int64_t> starts = InterestingStarts(h, n, rng);
    const int64_t limit = static_cast<int64_t>(rng() % static_cast<uint64_t>(size + 1));

    for (SimdPath path : paths) {
        SCOPED_TRACE(SimdPathName(path));
        fast::ForceSimdPath(path);
        LiteralPlan plan;
        ASSERT_EQ(BuildLiteralPlan(pattern.data(), static_cast<int32_t>(n), fold, &plan), 1);
        for (int64_t from : starts) {
            ASSERT_EQ(FindLiteral(plan, text, size, from), expected(from)) << "from " << from;
        }
        // The scan loops of a matcher: restart after the whole hit, or at the
        // byte after its first byte (after a rejected whole-word candidate).
        for (int64_t step : {n, int64_t{1}}) {
            for (int64_t from = 0;;) {
                const int64_t hit = FindLiteral(plan, text, size, from);
                ASSERT_EQ(hit, expected(from)) << "from " << from << " step " << step;
                if (hit < 0) break;
                from = hit + step;
            }
        }
        // A limit before the end of the buffer is the end of the text.
        for (int64_t from : {int64_t{0}, limit / 2, limit - n - 1, limit - n}) {
            ASSERT_EQ(FindLiteral(plan, text, limit, from),
                      NaiveFind(text, limit, pattern.data(), n, fold, from))
                << "limit " << limit << " from " << from;
        }
    }
}

void RunDifferential(const uint8_t* fold, uint32_t seed) {
    trawl_test::SimdPathGuard guard;
    const std::vector<SimdPath> paths = AvailableSimdPaths();
    std::mt19937 rng(seed);
    for (int round = 0; round < 150; ++round) {
        const Haystack h = RandomHaystack(rng);
        for (int k = 0; k < 6; ++k) {
            const std::vector<uint8_t> pattern = RandomPattern(rng, h, fold);
            SCOPED_TRACE(::testing::Message() << "round " << round << " pattern " << k << " length "
                                              << pattern.size() << " size " << h.bytes.size());
            CheckPattern(h, pattern, fold, paths, rng);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(FastLiteralDifferential, Exact) { RunDifferential(nullptr, 7001); }

TEST(FastLiteralDifferential, FoldedAnsi) {
    const FoldTable ansi = trawl_test::AnsiFoldTable();
    RunDifferential(ansi.data(), 7002);
}

TEST(FastLiteralDifferential, FoldedOem) {
    const FoldTable oem = trawl_test::OemFoldTable();
    RunDifferential(oem.data(), 7003);
}

// Long texts, where the unrolled one-byte loop and the pair loop run for many
// blocks between hits, with hits placed in every lane of a 128-byte step.
TEST(FastLiteralDifferential, SparseHitsInLongTexts) {
    trawl_test::SimdPathGuard guard;
    const FoldTable ansi = trawl_test::AnsiFoldTable();
    std::mt19937 rng(7004);
    for (const char* p : {"x", "X", "xq", "xQz", "quux"}) {
        const std::vector<uint8_t> pattern = Bytes(p);
        for (const uint8_t* fold : {static_cast<const uint8_t*>(nullptr), ansi.data()}) {
            Haystack h{std::vector<uint8_t>(4096 + rng() % 64, '.'), 0};
            for (int i = 0; i < 40; ++i) {
                const size_t at = rng() % (h.bytes.size() - pattern.size());
                for (size_t j = 0; j < pattern.size(); ++j) {
                    h.bytes[at + j] = rng() % 2 ? pattern[j] : static_cast<uint8_t>(pattern[j] ^ 0x20);
                }
            }
            std::vector<uint8_t> search = pattern;
            if (fold != nullptr) {
                for (uint8_t& b : search) b = fold[b];
            }
            SCOPED_TRACE(p);
            CheckPattern(h, search, fold, AvailableSimdPaths(), rng);
        }
    }
}

}  // namespace
}  // namespace trawl
