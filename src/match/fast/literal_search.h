// Fast literal search: the leftmost occurrence of a byte string at or after a
// start position, exact or through a 256-byte fold table. It returns exactly
// what a plain left-to-right comparison at every start would return; only the
// cost differs.
//
// How: a packed-pair candidate filter. Two pattern positions with rare bytes
// are chosen once (rare_bytes.h); a scan compares 16 (SSE2) or 32 (AVX2) text
// bytes at each of the two offsets with the byte(s) that can stand there, ANDs
// the two masks and compares the whole pattern only at the surviving
// candidates. Patterns of three or more bytes add a third position, which
// keeps short common words from passing a false candidate every few bytes. A
// one-byte pattern needs no comparison after the filter, which then runs four
// vectors per step, like a hand-vectorised memchr. Folded
// search tests each chosen position against every byte value that folds to the
// pattern byte, so any fold table (ANSI or OEM) works. The instruction set is
// chosen once per plan (AVX2 where the CPU and the OS support it, else SSE2);
// texts with fewer start positions than one vector, and folded plans with no
// usable filter position, use a plain scalar loop. The positions and their
// kernel are fixed in the plan, so a scan loop that restarts after every hit
// repeats no setup.
//
// Bounds: no read outside [text, text + textSize) on any path, whatever the
// alignment or the size; the last partial vector is handled with an
// overlapping load that ends at the last byte of the text. No allocation, no
// C runtime call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl::fast {

// The capacity of a compiled pattern of a search item or segment.
inline constexpr int32_t kMaxLiteralLength = 544;

struct LiteralPlan;

// One search kernel: the leftmost match start p with from <= p <= textSize -
// length, or -1. Called only by FindLiteral, which guarantees length <=
// textSize and from <= textSize - length.
using LiteralSearchFn = int64_t (*)(const LiteralPlan& plan, const uint8_t* text,
                                    size_t textSize, size_t from);

// Every match start p >= from (overlapping ones included) in increasing
// order, written to positions until `capacity` of them are there; returns
// how many. Fewer than capacity: every start was examined. Called only by
// CollectLiterals, under the guarantees of LiteralSearchFn; capacity >= 1.
using LiteralCollectFn = int32_t (*)(const LiteralPlan& plan, const uint8_t* text,
                                     size_t textSize, size_t from, int64_t* positions,
                                     int32_t capacity);

// Everything a scan needs, computed once per item; plain data that may be
// copied freely (it points only to the fold table, which must outlive it).
struct LiteralPlan {
    LiteralSearchFn search;     // the kernel: instruction set x filter shape
    LiteralCollectFn collect;   // the same search for every match of a stretch
    const uint8_t* foldTable;   // null: exact comparison; else fold(text) == pattern
    int32_t length;             // 1 .. kMaxLiteralLength
    int32_t offset1;            // filter positions, offset1 <= offset2 < length
    int32_t offset2;
    int32_t offset3;            // a third filter position; -1: none (length < 3, or the pair suffices)
    int32_t valueCount;         // values per filter position: 1, 2 or 4 (padded by repetition)
    uint8_t values1[4];         // the text bytes that can stand at offset1
    uint8_t values2[4];         // ... at offset2
    uint8_t values3[4];         // ... at offset3
    uint8_t pattern[kMaxLiteralLength];  // for folded search: already folded
};

// Fills *plan for the pattern (copied into the plan). foldTable null means
// exact search; otherwise a match at p needs foldTable[text[p + j]] ==
// pattern[j] for every j, and pattern bytes are taken as they are (a byte that
// no value folds to simply never matches). Returns 1, or 0 (plan unusable)
// when length is outside 1 .. kMaxLiteralLength.
int BuildLiteralPlan(const uint8_t* pattern, int32_t length, const uint8_t* foldTable,
                     LiteralPlan* plan);

// The leftmost p >= from at which the whole pattern matches with p + length <=
// textSize, or -1. from may be any value (negative counts as 0, beyond the
// last start gives -1), so restarting at the byte after a hit needs no check
// by the caller; a restart costs nothing beyond reading the plan. textSize may
// be any limit below the real end: nothing at or after it is read.
inline int64_t FindLiteral(const LiteralPlan& plan, const uint8_t* text, int64_t textSize,
                           int64_t from) {
    if (from < 0) from = 0;
    if (textSize < plan.length || from > textSize - plan.length) return -1;
    return plan.search(plan, text, static_cast<size_t>(textSize), static_cast<size_t>(from));
}

// The matches at and after from, as LiteralCollectFn lists them: a scan with
// many matches takes them a batch at a time instead of entering the search
// once per match (for the short word int in C source, one match every 1.6 KB,
// each entry sets up the filter and loads a first unaligned block again).
// After a full batch, the scan goes on from the last position + 1.
inline int32_t CollectLiterals(const LiteralPlan& plan, const uint8_t* text, int64_t textSize,
                               int64_t from, int64_t* positions, int32_t capacity) {
    if (from < 0) from = 0;
    if (capacity < 1 || textSize < plan.length || from > textSize - plan.length) return 0;
    return plan.collect(plan, text, static_cast<size_t>(textSize), static_cast<size_t>(from),
                        positions, capacity);
}

// Test hook: which instruction set later BuildLiteralPlan calls use.
enum class SimdPath : int32_t { Auto, Scalar, Sse2, Avx2 };

// Makes later plans use `path` (Auto: the best the CPU offers). Returns 1, or
// 0 when this CPU or build cannot run it (the setting is then unchanged).
int ForceSimdPath(SimdPath path);
// The path that BuildLiteralPlan uses now (never Auto).
SimdPath ActiveSimdPath();

}  // namespace trawl::fast
