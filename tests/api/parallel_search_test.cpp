// One text on several threads through the search API: a scanner given threads
// (its own pool or one a caller shares between scanners) returns exactly what
// a one-thread scanner returns, hits in the same order on the calling thread,
// the stop of a callback, value-only searches; and the calls' arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/api_support.h"
#include "support/process_threads.h"
#include "trawl_search.h"

namespace trawl_test {
namespace {

constexpr size_t kMebibyte = 1 << 20;

// 40 MiB: three ranges of 16 MiB on four threads, with occurrences across
// the range edges and a star match over them.
const std::string& LargeText() {
    static const std::string text = [] {
        std::string made;
        made.reserve(40 * kMebibyte);
        uint32_t state = 12345;
        while (made.size() < 40 * kMebibyte) {
            state = state * 1103515245u + 12345u;
            made += (state >> 16) % 97 == 0 ? "p = kmalloc(n); int x;\n" : "static void f(void);\n";
        }
        made.resize(40 * kMebibyte);
        for (size_t edge : {16 * kMebibyte, 32 * kMebibyte}) {
            made.replace(edge - 3, 7, "kmalloc");
            made.replace(edge - 1, 5, " int ");
        }
        made.replace(10 * kMebibyte, 7, "start ");
        made.replace(35 * kMebibyte, 4, " end");
        return made;
    }();
    return text;
}

struct Searched {
    Found found;
    std::vector<std::thread::id> callers;  // the thread of each callback
    size_t stopAfter = 0;
};

int OnHit(void* context, const trawl_hit* hit) {
    auto& searched = *static_cast<Searched*>(context);
    searched.found.hits.push_back({hit->offset, hit->length, hit->item});
    searched.callers.push_back(std::this_thread::get_id());
    return searched.stopAfter != 0 && searched.found.hits.size() >= searched.stopAfter ? 1 : 0;
}

// Searches with a callback: the hits it was given, and the result.
Searched WithCallback(trawl_scanner* scanner, const Compiled& compiled, uint32_t mode, size_t stopAfter = 0) {
    Searched searched;
    searched.stopAfter = stopAfter;
    trawl_result result{};
    trawl_error error{};
    const std::string& text = LargeText();
    searched.found.code = trawl_search_buffer(scanner, compiled.expression, text.data(), text.size(), mode, OnHit,
                                              &searched, &result, &error);
    searched.found.value = result.value;
    if (result.found != nullptr) searched.found.items.assign(result.found, result.found + result.item_count);
    return searched;
}

Found Collecting(trawl_scanner* scanner, const Compiled& compiled, uint32_t mode) {
    trawl_result result{};
    trawl_error error{};
    const std::string& text = LargeText();
    const int32_t code =
        trawl_search_buffer(scanner, compiled.expression, text.data(), text.size(), mode, nullptr, nullptr, &result,
                            &error);
    return Collected(scanner, code, result, error);
}

void ExpectSame(const Found& ranges, const Found& one, const char* what) {
    EXPECT_EQ(ranges.code, one.code) << what;
    EXPECT_EQ(ranges.value, one.value) << what;
    EXPECT_EQ(ranges.items, one.items) << what;
    EXPECT_TRUE(ranges.hits == one.hits) << what << ": " << ranges.hits.size() << " hits against " << one.hits.size();
}

struct Case {
    const char* expression;
    uint32_t flags;
};
const Case kCases[] = {
    {"kmalloc", TRAWL_CASE_SENSITIVE},
    {"int", TRAWL_WHOLE_WORDS},
    {"start*end", 0},
    {"kmalloc AND int AND NOT vmalloc", 0},
    {"vmalloc OR k?alloc", 0},
};

TEST(ParallelSearch, ScannerWithThreadsGivesTheOneThreadResult) {
    Scanner one, four;
    ASSERT_EQ(trawl_scanner_set_threads(four.scanner, 4, nullptr, 1), TRAWL_OK);
    for (const Case& c : kCases) {
        Compiled compiled(c.expression, c.flags);
        ASSERT_EQ(compiled.code, TRAWL_OK) << c.expression;
        for (uint32_t mode : {TRAWL_SEARCH_ALL_HITS, TRAWL_SEARCH_VALUE_ONLY}) {
            const Found expected = Collecting(one.scanner, compiled, mode);
            EXPECT_EQ(expected.code, TRAWL_OK);
            ExpectSame(Collecting(four.scanner, compiled, mode), expected, c.expression);
            const Searched called = WithCallback(four.scanner, compiled, mode);
            ExpectSame(called.found, WithCallback(one.scanner, compiled, mode).found, c.expression);
            for (const std::thread::id& caller : called.callers) ASSERT_EQ(caller, std::this_thread::get_id());
        }
    }
}

TEST(ParallelSearch, TheCallbackStopsTheSearchAtTheSameHit) {
    Scanner one, four;
    ASSERT_EQ(trawl_scanner_set_threads(four.scanner, 4, nullptr, 1), TRAWL_OK);
    Compiled compiled("kmalloc OR int", TRAWL_CASE_SENSITIVE);
    const size_t total = WithCallback(one.scanner, compiled, TRAWL_SEARCH_ALL_HITS).found.hits.size();
    ASSERT_GT(total, 1000u);
    for (size_t stopAfter : {size_t{1}, total / 3, total - 1}) {
        const Searched expected = WithCallback(one.scanner, compiled, TRAWL_SEARCH_ALL_HITS, stopAfter);
        EXPECT_EQ(expected.found.code, TRAWL_ERR_STOPPED);
        const Searched stopped = WithCallback(four.scanner, compiled, TRAWL_SEARCH_ALL_HITS, stopAfter);
        EXPECT_EQ(stopped.found.code, TRAWL_ERR_STOPPED);
        EXPECT_TRUE(stopped.found.hits == expected.found.hits) << stopAfter;
    }
}

// Two scanners on two threads share one pool of the caller's, each search
// taking what helpers are free.
TEST(ParallelSearch, ScannersShareACallersPool) {
    trawl_pool* pool = trawl_pool_new(3);
    ASSERT_NE(pool, nullptr);
    Compiled compiled("kmalloc AND int", 0);
    Scanner reference;
    const Found expected = Collecting(reference.scanner, compiled, TRAWL_SEARCH_ALL_HITS);
    std::vector<Found> got(2);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            Scanner scanner;
            if (trawl_scanner_set_threads(scanner.scanner, 4, pool, 1) != TRAWL_OK) return;
            for (int round = 0; round < 3; ++round) got[i] = Collecting(scanner.scanner, compiled, TRAWL_SEARCH_ALL_HITS);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Found& found : got) ExpectSame(found, expected, "shared pool");
    trawl_pool_free(pool);
}

// A pool's helpers start when a search first needs them: a pool made for
// large texts costs no thread while only small ones come, and a search
// starts no more helpers than its ranges use.
TEST(ParallelSearch, APoolStartsItsHelpersWhenASearchNeedsThem) {
    const int before = ThreadsInProcess();
    if (before < 0) GTEST_SKIP() << "no thread count on this system";
    trawl_pool* pool = trawl_pool_new(8);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ThreadsInProcess(), before);
    Compiled compiled("kmalloc", TRAWL_CASE_SENSITIVE);
    Scanner reference, scanner;
    const Found expected = Collecting(reference.scanner, compiled, TRAWL_SEARCH_ALL_HITS);
    ASSERT_EQ(trawl_scanner_set_threads(scanner.scanner, 4, pool, LargeText().size() + 1), TRAWL_OK);
    ExpectSame(Collecting(scanner.scanner, compiled, TRAWL_SEARCH_ALL_HITS), expected, "below the threshold");
    EXPECT_EQ(ThreadsInProcess(), before);
    ASSERT_EQ(trawl_scanner_set_threads(scanner.scanner, 4, pool, 1), TRAWL_OK);
    for (int round = 0; round < 2; ++round) {
        ExpectSame(Collecting(scanner.scanner, compiled, TRAWL_SEARCH_ALL_HITS), expected, "in ranges");
        // Three ranges: at most two helpers beside the calling thread, the
        // second search reusing the first one's.
        const int started = ThreadsInProcess() - before;
        EXPECT_GE(started, 1);
        EXPECT_LE(started, 2);
    }
    trawl_pool_free(pool);
    EXPECT_EQ(ThreadsInProcess(), before);
}

TEST(ParallelSearch, TheCallsRefuseWhatTheyCannotTake) {
    EXPECT_EQ(trawl_pool_new(0), nullptr);
    EXPECT_EQ(trawl_pool_new(5000), nullptr);
    trawl_pool_free(nullptr);
    EXPECT_EQ(trawl_scanner_set_threads(nullptr, 4, nullptr, 0), TRAWL_ERR_INVALID);
    Scanner scanner;
    EXPECT_EQ(trawl_scanner_set_threads(scanner.scanner, 5000, nullptr, 0), TRAWL_ERR_INVALID);
    // Back to one thread, then threads again with the engine's threshold,
    // which this text is below: the one-thread result either way.
    EXPECT_EQ(trawl_scanner_set_threads(scanner.scanner, 0, nullptr, 0), TRAWL_OK);
    Compiled compiled("int", 0);
    const Found one = Collecting(scanner.scanner, compiled, TRAWL_SEARCH_ALL_HITS);
    EXPECT_EQ(trawl_scanner_set_threads(scanner.scanner, 8, nullptr, 0), TRAWL_OK);
    ExpectSame(Collecting(scanner.scanner, compiled, TRAWL_SEARCH_ALL_HITS), one, "below the threshold");
}

}  // namespace
}  // namespace trawl_test
