/*
 * Turns a byte pattern into a search plan and supplies the scalar routines that run where no
 * vector kernel is used. BuildLiteralPlan picks filter positions, lists the text bytes that may
 * stand at each, and from those counts selects a search and a collect function out of the kernel
 * table of the active instruction set. That choice is stored in the plan, so a later ForceSimdPath
 * affects only plans built after it. The forced path is the one piece of mutable shared state, and
 * it is atomic.
 */
#include "match/fast/literal_search.h"

#include <atomic>

#include "match/fast/literal_kernels.h"
#include "match/fast/rare_bytes.h"

namespace trawl::fast {

// The scalar kernels test the two filter positions first (for folded plans
// with no usable position these are the first and last byte), then the whole
// pattern. They serve short texts and CPUs without SSE2.
int64_t ScalarExact(const LiteralPlan& plan, const uint8_t* text, size_t textSize, size_t from) {
    // Needs textSize >= plan.length: the subtraction is unsigned, so 3 - 5 would wrap to a huge
    // bound and the loop would read past the text. A `from` beyond `last` simply yields -1.
    const size_t last = textSize - static_cast<size_t>(plan.length);
    const uint8_t byte1 = plan.pattern[plan.offset1];
    const uint8_t byte2 = plan.pattern[plan.offset2];
    const uint8_t* at1 = text + plan.offset1;
    const uint8_t* at2 = text + plan.offset2;
    for (size_t p = from; p <= last; ++p) {
        if (at1[p] == byte1 && at2[p] == byte2 && ExactAt(plan, text + p)) {
            return static_cast<int64_t>(p);
        }
    }
    return -1;
}

// Only text bytes go through the fold table; pattern bytes are compared as stored, so the pattern
// must already be in folded form.
int64_t ScalarFolded(const LiteralPlan& plan, const uint8_t* text, size_t textSize, size_t from) {
    const size_t last = textSize - static_cast<size_t>(plan.length);
    const uint8_t* fold = plan.foldTable;
    const uint8_t byte1 = plan.pattern[plan.offset1];
    const uint8_t byte2 = plan.pattern[plan.offset2];
    const uint8_t* at1 = text + plan.offset1;
    const uint8_t* at2 = text + plan.offset2;
    for (size_t p = from; p <= last; ++p) {
        if (fold[at1[p]] == byte1 && fold[at2[p]] == byte2 && FoldedAt(plan, text + p)) {
            return static_cast<int64_t>(p);
        }
    }
    return -1;
}

// Resuming at p + 1 rather than after the match keeps overlapping matches: "aa" in "aaaa" gives 0,
// 1, 2. A caller that gets `capacity` entries can't tell from the count whether more follow.
int32_t CollectByFind(const LiteralPlan& plan, const uint8_t* text, size_t textSize, size_t from,
                      int64_t* positions, int32_t capacity) {
    int32_t count = 0;
    const int64_t size = static_cast<int64_t>(textSize);
    for (int64_t p = FindLiteral(plan, text, size, static_cast<int64_t>(from));
         p >= 0 && count < capacity; p = FindLiteral(plan, text, size, p + 1)) {
        positions[count++] = p;
        // Leaves before the loop's step expression, which would run one more search whose result
        // is thrown away.
        if (count == capacity) break;
    }
    return count;
}

namespace {

// A folded plan with a pattern byte that no text byte folds to.
int64_t NeverMatches(const LiteralPlan&, const uint8_t*, size_t, size_t) { return -1; }

// Entries are positional and must follow the field order of LiteralKernels. One function can fill
// all the folded shapes because it reads the plan's offsets and fold table, never valueCount or
// the value slots. The null `fused` entry makes FindFused return `from` unexamined.
constexpr LiteralKernels kScalarKernelsValue = {
    ScalarExact,
    ScalarExact,
    ScalarExact,
    {ScalarFolded, ScalarFolded, ScalarFolded, ScalarFolded},
    {ScalarFolded, ScalarFolded, ScalarFolded, ScalarFolded},
    {ScalarFolded, ScalarFolded, ScalarFolded, ScalarFolded},
    {ScalarFolded, ScalarFolded, ScalarFolded, ScalarFolded},
    ScalarFolded,
    nullptr,
    CollectByFind,
    CollectByFind,
    CollectByFind,
};

bool CpuHas(SimdPath path) {
#if defined(__i386__) || defined(__x86_64__)
    // Resolved once: the CPU does not change under a running process.
    static const bool sse2 = (__builtin_cpu_init(), __builtin_cpu_supports("sse2") != 0);
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    if (path == SimdPath::Sse2) return sse2;
    if (path == SimdPath::Avx2) return avx2;
#endif
    // Auto is not a path a CPU can have, so it gives false here.
    return path == SimdPath::Scalar;
}

SimdPath BestPath() {
    if (CpuHas(SimdPath::Avx2)) return SimdPath::Avx2;
    if (CpuHas(SimdPath::Sse2)) return SimdPath::Sse2;
    return SimdPath::Scalar;
}

// Test hook only; plans read it when built, on any thread.
std::atomic<SimdPath> forcedPath{SimdPath::Auto};

// Writes the `kMaxFoldValues` slots with the byte values that can stand at a
// filter position, repeating the first to fill; returns how many distinct
// values there are (kMaxFoldValues + 1 and more: too many to filter on).
int32_t FilterValues(uint8_t patternByte, const uint8_t* foldTable, uint8_t* values) {
    int32_t count = 1;
    values[0] = patternByte;
    if (foldTable != nullptr) count = FoldPreimage(foldTable, patternByte, values, kMaxFoldValues);
    // Padding with a value already present lets a wider kernel test every slot without accepting
    // extra bytes: {0x41, 0x61} is followed by 0x41 in each remaining slot. With no values the
    // slots become 0, which is filler and not a real candidate; ChooseKernel catches that count
    // first.
    for (int32_t i = count < 1 ? 0 : count; i < kMaxFoldValues; ++i) {
        values[i] = count < 1 ? 0 : values[0];
    }
    return count;
}

// Two values (or one repeated) that differ in at most one bit.
bool OneBitApart(const uint8_t* values) {
    // Clearing the lowest set bit leaves zero when at most one bit was set. 0x41 ^ 0x61 = 0x20
    // passes; 0x41 ^ 0x42 = 3 leaves 2 and fails. Equal values give 0 and pass, so a one-value
    // position fits a two-value plan.
    const unsigned difference = values[0] ^ values[1];
    return (difference & (difference - 1)) == 0;
}

// Every filter position of a two-value plan holds values one bit apart.
bool FilterIsOneBitApart(const LiteralPlan& plan) {
    if (plan.valueCount != 2) return false;
    if (!OneBitApart(plan.values1) || !OneBitApart(plan.values2)) return false;
    return plan.offset3 < 0 || OneBitApart(plan.values3);
}

// Smallest kernel width (1, 2 or 4) holding `count` values.
int32_t PaddedWidth(int32_t count) { return count <= 1 ? 1 : count == 2 ? 2 : 4; }

LiteralSearchFn ChooseKernel(const LiteralPlan& plan, int32_t count1, int32_t count2, int32_t count3,
                             const LiteralKernels& kernels) {
    const bool third = plan.offset3 >= 0;
    if (plan.foldTable == nullptr) {
        if (plan.length == 1) return kernels.exactOneByte;
        return third ? kernels.exactTriple : kernels.exactPair;
    }
    // Must precede the kernel choice, since the zero filler of an empty position would otherwise
    // be searched for as a byte.
    if (count1 == 0 || count2 == 0 || (third && count3 == 0)) return NeverMatches;
    if (count1 > kMaxFoldValues || count2 > kMaxFoldValues) return kernels.foldedNoFilter;
    const int32_t index = FilterIsOneBitApart(plan) ? kOneBitApartIndex : FoldWidthIndex(plan.valueCount);
    if (plan.length == 1) return kernels.foldedOneByte[index];
    // Equal offsets in a pattern of two or more bytes mean a second test would repeat the first.
    if (plan.offset1 == plan.offset2) return kernels.foldedSingle[index];
    return third ? kernels.foldedTriple[index] : kernels.foldedPair[index];
}

// Exact plans branch on the same length and third-position tests as ChooseKernel, so search and
// collect use the same filter shape.
LiteralCollectFn ChooseCollect(const LiteralPlan& plan, const LiteralKernels& kernels) {
    if (plan.foldTable != nullptr) return CollectByFind;
    if (plan.length == 1) return kernels.exactOneByteCollect;
    return plan.offset3 >= 0 ? kernels.exactTripleCollect : kernels.exactPairCollect;
}

}  // namespace

const LiteralKernels kScalarKernels = kScalarKernelsValue;

const LiteralKernels& KernelsFor(SimdPath path) {
#if defined(__i386__) || defined(__x86_64__)
    if (path == SimdPath::Avx2) return kAvx2Kernels;
    if (path == SimdPath::Sse2) return kSse2Kernels;
#endif
    (void)path;
    return kScalarKernels;
}

// Works on a local copy, so *plan is untouched when 0 is returned. The pattern bytes are copied
// but foldTable is kept as a pointer, so the table must outlive the plan.
int BuildLiteralPlan(const uint8_t* pattern, int32_t length, const uint8_t* foldTable,
                     LiteralPlan* plan) {
    if (length < 1 || length > kMaxLiteralLength) return 0;
    LiteralPlan built{};
    built.foldTable = foldTable;
    built.length = length;
    for (int32_t j = 0; j < length; ++j) built.pattern[j] = pattern[j];
    // Zero is a valid offset, so absence needs a negative value. For length 1, offset1 and offset2
    // stay 0 and both name the only byte.
    built.offset3 = -1;
    if (length >= 2) {
        const RareOffsets rare = ChooseRareOffsets(pattern, length, foldTable);
        built.offset1 = rare.offset1;
        built.offset2 = rare.offset2;
        if (WantsThirdPosition(rare)) {
            built.offset3 = ChooseThirdOffset(pattern, length, foldTable, rare.offset1, rare.offset2);
        }
    }
    const int32_t count1 = FilterValues(pattern[built.offset1], foldTable, built.values1);
    const int32_t count2 = FilterValues(pattern[built.offset2], foldTable, built.values2);
    int32_t count3 = 1;
    if (built.offset3 >= 0) count3 = FilterValues(pattern[built.offset3], foldTable, built.values3);
    int32_t widest = count1 > count2 ? count1 : count2;
    if (count3 > widest) widest = count3;
    // The position with the most values sets the width for all: counts 1 and 3 give width 4.
    built.valueCount = PaddedWidth(widest > kMaxFoldValues ? kMaxFoldValues : widest);
    const LiteralKernels& kernels = KernelsFor(ActiveSimdPath());
    built.search = ChooseKernel(built, count1, count2, count3, kernels);
    built.collect = ChooseCollect(built, kernels);
    *plan = built;
    return 1;
}

// A path the CPU lacks is refused and the earlier setting stays; Auto is accepted and restores
// detection.
int ForceSimdPath(SimdPath path) {
    if (path != SimdPath::Auto && !CpuHas(path)) return 0;
    forcedPath = path;
    return 1;
}

SimdPath ActiveSimdPath() {
    // Relaxed order is enough because no other data is published through this value.
    const SimdPath path = forcedPath.load(std::memory_order_relaxed);
    return path == SimdPath::Auto ? BestPath() : path;
}

}  // namespace trawl::fast
