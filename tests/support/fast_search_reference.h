// What the fast search primitives are compared with: the two fold tables of
// the engine's code pages, rebuilt from the recorded Windows tables, and a
// search that tries every start and compares every byte, written to be
// obviously right rather than fast.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/fast/literal_search.h"
#include "platform/posix/codepage_tables.h"

namespace trawl_test {

namespace fast = trawl::fast;

using FoldTable = std::array<uint8_t, 256>;

// Code page 1252: CharLowerA of each byte.
inline FoldTable AnsiFoldTable() {
    FoldTable table{};
    for (int b = 0; b < 256; ++b) table[b] = trawl::platform::codepage::kAnsiLower[b];
    return table;
}

// Code page 437: OemToCharA, CharLowerA, CharToOemA of each byte; byte 0 is an
// empty string to those calls and stays 0.
inline FoldTable OemFoldTable() {
    namespace cp = trawl::platform::codepage;
    FoldTable table{};
    for (int b = 1; b < 256; ++b) table[b] = cp::kAnsiToOem[cp::kAnsiLower[cp::kOemToAnsi[b]]];
    return table;
}

// Whether the pattern occurs at p (p + n <= size).
inline bool NaiveMatchesAt(const uint8_t* text, const uint8_t* pattern, int64_t n,
                           const uint8_t* fold, int64_t p) {
    for (int64_t j = 0; j < n; ++j) {
        const uint8_t t = fold != nullptr ? fold[text[p + j]] : text[p + j];
        if (t != pattern[j]) return false;
    }
    return true;
}

// The leftmost p >= from with p + n <= size and the pattern at p, or -1.
inline int64_t NaiveFind(const uint8_t* text, int64_t size, const uint8_t* pattern, int64_t n,
                         const uint8_t* fold, int64_t from) {
    if (from < 0) from = 0;
    for (int64_t p = from; p + n <= size; ++p) {
        if (NaiveMatchesAt(text, pattern, n, fold, p)) return p;
    }
    return -1;
}

// The instruction sets this machine can run, Scalar first.
inline std::vector<fast::SimdPath> AvailableSimdPaths() {
    std::vector<fast::SimdPath> paths;
    for (fast::SimdPath path : {fast::SimdPath::Scalar, fast::SimdPath::Sse2, fast::SimdPath::Avx2}) {
        if (fast::ForceSimdPath(path) == 1) paths.push_back(path);
    }
    fast::ForceSimdPath(fast::SimdPath::Auto);
    return paths;
}

inline const char* SimdPathName(fast::SimdPath path) {
    switch (path) {
        case fast::SimdPath::Scalar: return "scalar";
        case fast::SimdPath::Sse2: return "sse2";
        case fast::SimdPath::Avx2: return "avx2";
        default: return "auto";
    }
}

// Restores automatic path selection when a test ends, however it ends.
struct SimdPathGuard {
    ~SimdPathGuard() { fast::ForceSimdPath(fast::SimdPath::Auto); }
};

}  // namespace trawl_test
