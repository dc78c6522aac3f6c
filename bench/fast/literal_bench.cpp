// Throughput of the fast literal search on a large text held in memory,
// against the C library's memmem/memchr and against a byte-at-a-time loop,
// for every instruction-set path. Not a test: run it by hand (bench/fast/run.sh).
//
//   literal_bench [MiB] [source file]
//
// The text is the source file (default: all of /usr/include/**/*.h, joined by
// run.sh) repeated until it reaches MiB mebibytes (default 384). Each case
// counts its hits the way a matcher does, restarting after each hit, and
// reports the best of three passes. The last cases compare the fused search of
// several literals with the literals taking turns on strips of the text (on
// 256 MiB of kernel sources, AVX2: two literals 14.4 against 11.9 GB/s, three
// 9.8 against 9.2, and alike under Wine).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "match/fast/fused_literal.h"
#include "match/fast/literal_search.h"
#include "platform/posix/codepage_tables.h"

namespace fast = trawl::fast;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> LoadText(const char* source, size_t mib) {
    std::vector<uint8_t> seed;
    if (FILE* in = std::fopen(source, "rb")) {
        uint8_t block[1 << 16];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, in)) > 0) seed.insert(seed.end(), block, block + got);
        std::fclose(in);
    }
    if (seed.empty()) return seed;
    std::vector<uint8_t> text;
    text.reserve(mib << 20);
    while (text.size() < (mib << 20)) {
        const size_t take = std::min(seed.size(), (mib << 20) - text.size());
        text.insert(text.end(), seed.begin(), seed.begin() + static_cast<ptrdiff_t>(take));
    }
    return text;
}

struct Result {
    double gbPerSecond;
    int64_t hits;
};

template <typename Count>
Result Measure(const std::vector<uint8_t>& text, Count count) {
    Result best{0, 0};
    for (int pass = 0; pass < 3; ++pass) {
        // The barriers keep the compiler from moving the (pure) C library
        // searches out of the timed region.
        asm volatile("" ::: "memory");
        const auto start = Clock::now();
        const int64_t hits = count();
        asm volatile("" ::: "memory");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double rate = static_cast<double>(text.size()) / seconds / 1e9;
        if (rate > best.gbPerSecond) best = {rate, hits};
    }
    return best;
}

int64_t CountFast(const fast::LiteralPlan& plan, const std::vector<uint8_t>& text) {
    int64_t hits = 0;
    const int64_t size = static_cast<int64_t>(text.size());
    for (int64_t p = fast::FindLiteral(plan, text.data(), size, 0); p >= 0;
         p = fast::FindLiteral(plan, text.data(), size, p + plan.length)) {
        ++hits;
    }
    return hits;
}

int64_t CountMemmem(const std::vector<uint8_t>& text, const std::string& pattern) {
#if defined(_WIN32)
    (void)text, (void)pattern;
    return -1;  // no memmem in the Windows C runtime
#else
    int64_t hits = 0;
    const uint8_t* at = text.data();
    const uint8_t* end = text.data() + text.size();
    while (at < end) {
        const void* found = memmem(at, static_cast<size_t>(end - at), pattern.data(), pattern.size());
        if (found == nullptr) break;
        ++hits;
        at = static_cast<const uint8_t*>(found) + pattern.size();
    }
    return hits;
#endif
}

int64_t CountMemchr(const std::vector<uint8_t>& text, uint8_t byte) {
    int64_t hits = 0;
    const uint8_t* at = text.data();
    const uint8_t* end = text.data() + text.size();
    while (at < end) {
        const void* found = std::memchr(at, byte, static_cast<size_t>(end - at));
        if (found == nullptr) break;
        ++hits;
        at = static_cast<const uint8_t*>(found) + 1;
    }
    return hits;
}

// The cost of a search that tries every start with a folded comparison, as a
// byte-at-a-time finder does (no skips): the floor the fast path must beat.
int64_t CountByteLoop(const std::vector<uint8_t>& text, const std::string& pattern,
                      const uint8_t* fold) {
    int64_t hits = 0;
    const size_t n = pattern.size();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern.data());
    for (size_t w = 0; w + n <= text.size();) {
        size_t j = 0;
        while (j < n && (fold ? fold[text[w + j]] : text[w + j]) == p[j]) ++j;
        if (j == n) {
            ++hits;
            w += n;
        } else {
            ++w;
        }
    }
    return hits;
}

const char* PathName(fast::SimdPath path);

// Several patterns, every occurrence (overlapping ones too) of each: in one
// fused pass, or taking turns on strips of the text, each pattern searching
// the strip on its own while it is still in the cache, as the prescan's lanes
// do. Both count the same occurrences.
void CountFusedHit(void* context, int32_t, size_t) { ++*static_cast<int64_t*>(context); }

int64_t CountOwnOccurrences(const fast::LiteralPlan& plan, const std::vector<uint8_t>& text, int64_t from,
                            int64_t endLimit) {
    int64_t hits = 0;
    for (int64_t p = fast::FindLiteral(plan, text.data(), endLimit, from); p >= 0;
         p = fast::FindLiteral(plan, text.data(), endLimit, p + 1)) {
        ++hits;
    }
    return hits;
}

int64_t CountFused(const fast::FusedLiteralPlan& fused, const std::vector<uint8_t>& text) {
    int64_t hits = 0;
    const int64_t size = static_cast<int64_t>(text.size());
    const int64_t examined = fast::FindFused(fused, text.data(), size, 0, size, CountFusedHit, &hits);
    for (int32_t i = 0; i < fused.count; ++i) hits += CountOwnOccurrences(*fused.plans[i], text, examined, size);
    return hits;
}

int64_t CountInTurns(const fast::LiteralPlan* plans, int32_t count, const std::vector<uint8_t>& text,
                     int64_t strip) {
    int64_t hits = 0;
    const int64_t size = static_cast<int64_t>(text.size());
    for (int64_t start = 0; start < size; start += strip) {
        for (int32_t i = 0; i < count; ++i) {
            // Starts in [start, start + strip): the strip's end plus the pattern's tail bounds the text.
            const int64_t endLimit = std::min(size, start + strip + plans[i].length - 1);
            hits += CountOwnOccurrences(plans[i], text, start, endLimit);
        }
    }
    return hits;
}

void MeasureSeveral(const std::vector<uint8_t>& text, const char* name, std::vector<std::string> patterns) {
    for (fast::SimdPath path : {fast::SimdPath::Sse2, fast::SimdPath::Avx2}) {
        if (fast::ForceSimdPath(path) == 0) continue;
        fast::LiteralPlan plans[fast::kMaxFusedPlans];
        const fast::LiteralPlan* members[fast::kMaxFusedPlans];
        const int32_t count = static_cast<int32_t>(patterns.size());
        for (int32_t i = 0; i < count; ++i) {
            fast::BuildLiteralPlan(reinterpret_cast<const uint8_t*>(patterns[i].data()),
                                   static_cast<int32_t>(patterns[i].size()), nullptr, &plans[i]);
            members[i] = &plans[i];
        }
        fast::FusedLiteralPlan fused;
        fast::BuildFusedLiteralPlan(members, count, &fused);
        const Result f = Measure(text, [&] { return CountFused(fused, text); });
        std::printf("%-16s %-7s %10.2f %10lld  fused\n", name, PathName(path), f.gbPerSecond,
                    static_cast<long long>(f.hits));
        for (int64_t strip : {int64_t{4} << 10, int64_t{16} << 10, int64_t{64} << 10}) {
            const Result t = Measure(text, [&] { return CountInTurns(plans, count, text, strip); });
            std::printf("%-16s %-7s %10.2f %10lld  in turns, %lld KiB strips\n", name, PathName(path),
                        t.gbPerSecond, static_cast<long long>(t.hits), static_cast<long long>(strip >> 10));
        }
    }
}

const char* PathName(fast::SimdPath path) {
    switch (path) {
        case fast::SimdPath::Scalar: return "scalar";
        case fast::SimdPath::Sse2: return "sse2";
        case fast::SimdPath::Avx2: return "avx2";
        default: return "auto";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 384;
    const char* source = argc > 2 ? argv[2] : "/tmp/trawl-bench-headers.txt";
    const std::vector<uint8_t> text = LoadText(source, mib);
    if (text.empty()) {
        std::fprintf(stderr, "cannot read %s\n", source);
        return 1;
    }
    uint8_t ansiFold[256];
    for (int b = 0; b < 256; ++b) ansiFold[b] = trawl::platform::codepage::kAnsiLower[b];

    struct Case {
        const char* name;
        std::string pattern;
        bool folded;
    } cases[] = {
        {"rare literal", "pthread_mutexattr_setrobust", false},
        {"short literal", "int", false},
        {"folded literal", "error", true},
        {"one byte", "@", false},
        {"one byte folded", "q", true},
    };
    std::printf("text: %zu MiB from %s\n", text.size() >> 20, source);
    std::printf("%-16s %-7s %10s %10s\n", "case", "path", "GB/s", "hits");
    for (const Case& c : cases) {
        for (fast::SimdPath path : {fast::SimdPath::Scalar, fast::SimdPath::Sse2, fast::SimdPath::Avx2}) {
            if (fast::ForceSimdPath(path) == 0) continue;
            fast::LiteralPlan plan;
            fast::BuildLiteralPlan(reinterpret_cast<const uint8_t*>(c.pattern.data()),
                                   static_cast<int32_t>(c.pattern.size()), c.folded ? ansiFold : nullptr,
                                   &plan);
            const Result r = Measure(text, [&] { return CountFast(plan, text); });
            std::printf("%-16s %-7s %10.2f %10lld\n", c.name, PathName(path), r.gbPerSecond,
                        static_cast<long long>(r.hits));
        }
        if (!c.folded && c.pattern.size() == 1) {
            const Result r = Measure(text, [&] { return CountMemchr(text, static_cast<uint8_t>(c.pattern[0])); });
            std::printf("%-16s %-7s %10.2f %10lld\n", c.name, "memchr", r.gbPerSecond, static_cast<long long>(r.hits));
        } else if (!c.folded) {
            const Result r = Measure(text, [&] { return CountMemmem(text, c.pattern); });
            if (r.hits >= 0) {
                std::printf("%-16s %-7s %10.2f %10lld\n", c.name, "memmem", r.gbPerSecond,
                            static_cast<long long>(r.hits));
            }
        }
        const Result r = Measure(text, [&] { return CountByteLoop(text, c.pattern, c.folded ? ansiFold : nullptr); });
        std::printf("%-16s %-7s %10.2f %10lld\n", c.name, "bytes", r.gbPerSecond, static_cast<long long>(r.hits));
    }
    MeasureSeveral(text, "two literals", {"kmalloc", "kfree"});
    MeasureSeveral(text, "three literals", {"kmalloc", "kfree", "vmalloc"});
    // A pass that touches every byte once with memchr for an absent byte: what
    // one vectorised pass over this text costs here.
    const Result limit = Measure(text, [&] { return CountMemchr(text, 0x01); });
    std::printf("%-16s %-7s %10.2f %10lld\n", "one pass", "memchr", limit.gbPerSecond,
                static_cast<long long>(limit.hits));
    return 0;
}
