// Background byte frequencies and the choice of the pattern positions that the
// literal candidate filter tests: the rarer the bytes it looks for, the fewer
// false candidates reach the full comparison.
#pragma once

#include <cstdint>

namespace trawl::fast {

// Occurrences per million bytes, the mean of two counts made on Debian 12:
// every C/C++ header under /usr/include (7344 files, 105 MB) and English prose
// (/usr/share/common-licenses and the plain-text READMEs under /usr/share/doc,
// 2.6 MB), each corpus weighted 1/2. A byte never seen counts 1. One
// correction: NUL, which text hardly contains, is set to 2 % because binary
// files and UTF-16 text (where every other byte is NUL) are searched too, and
// a filter on NUL would drown in candidates there. Only the order of the
// values matters much; sums are used for folded positions, so they must stay
// proportional to frequency.
inline constexpr uint32_t kByteFrequency[256] = {
    20000, 1, 1, 1, 1, 1, 1, 1, 1, 2528, 24241, 1, 5, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    156452, 118, 4733, 2992, 252, 71, 444, 850, 7869, 7899, 10015, 256, 7518, 12136, 7997, 6646,
    4193, 3385, 2656, 1534, 1178, 1940, 1149, 820, 1098, 1705, 1773, 2750, 1064, 3833, 1043, 55,
    416, 6379, 2247, 6730, 3520, 9429, 2891, 2935, 1407, 7123, 290, 1436, 6634, 3359, 6813, 6690,
    5783, 256, 6606, 11701, 8391, 2542, 1565, 789, 2427, 1155, 207, 385, 566, 380, 33, 25657,
    252, 38120, 9128, 24849, 23481, 73689, 15820, 12373, 19962, 42940, 898, 7165, 22600, 14789, 41298, 39714,
    16342, 674, 36022, 39395, 55917, 16526, 6002, 6697, 4090, 8459, 829, 688, 201, 685, 60, 1,
    81, 1, 13, 1, 1, 1, 1, 1, 2, 1, 1, 2, 1, 1, 1, 1,
    2, 1, 1, 1, 70, 1, 1, 1, 13, 13, 1, 2, 3, 2, 1, 3,
    1, 1, 1, 2, 1, 1, 1, 1, 1, 3, 1, 6, 2, 2, 2, 1,
    1, 1, 1, 1, 1, 1, 2, 1, 4, 1, 1, 5, 1, 2, 1, 1,
    1, 1, 12, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    8, 2, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 97, 1, 2, 4, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// The most byte values the vector filter compares one text position against:
// the fold preimage of a letter has 2 values in code page 1252 and up to 4 in
// OEM 437 (a, A and accented forms that OemToCharA maps onto them). A position
// whose preimage is larger (OEM 437 folds 22 box-drawing bytes onto '+') is
// not used by the filter.
inline constexpr int32_t kMaxFoldValues = 4;

// A weight no usable position reaches: marks a position the filter cannot use.
inline constexpr uint64_t kUnusableWeight = ~uint64_t{0};

// The byte values v with foldTable[v] == target, in increasing order; writes at
// most `capacity` of them and returns how many there are in all (which may
// exceed `capacity`).
inline int32_t FoldPreimage(const uint8_t* foldTable, uint8_t target, uint8_t* values,
                            int32_t capacity) {
    int32_t count = 0;
    for (int32_t v = 0; v < 256; ++v) {
        if (foldTable[v] != target) continue;
        if (count < capacity) values[count] = static_cast<uint8_t>(v);
        ++count;
    }
    return count;
}

// Expected frequency of a text byte that passes the filter at a position
// holding patternByte: that byte's own frequency for exact search; for folded
// search the sum over every byte value that folds to it (kUnusableWeight when
// there are more than kMaxFoldValues of them). A folded pattern byte that no
// value folds to weighs 0: it can never match, the best filter of all.
inline uint64_t PositionWeight(uint8_t patternByte, const uint8_t* foldTable) {
    if (foldTable == nullptr) return kByteFrequency[patternByte];
    uint8_t values[kMaxFoldValues];
    const int32_t count = FoldPreimage(foldTable, patternByte, values, kMaxFoldValues);
    if (count > kMaxFoldValues) return kUnusableWeight;
    uint64_t weight = 0;
    for (int32_t i = 0; i < count; ++i) weight += kByteFrequency[values[i]];
    return weight;
}

// A pattern with NUL in at least a third of its bytes (at least two of them)
// is taken for UTF-16 or binary data, and so is the text it is searched in:
// there NUL is about every other byte, not the 2 % the table assumes, and a
// filter position on it would pass half the text (UTF-16LE "kmalloc" chose a
// NUL as its third position before this).
inline bool NulIsCommonFor(const uint8_t* pattern, int32_t length) {
    int32_t nuls = 0;
    for (int32_t j = 0; j < length; ++j) nuls += pattern[j] == 0;
    return nuls >= 2 && 3 * nuls >= length;
}

// Heavier than any byte of the table (space: 156452 per million).
inline constexpr uint64_t kCommonNulWeight = 500000;

// PositionWeight, with NUL rated as the commonest byte when nulIsCommon.
inline uint64_t PatternPositionWeight(uint8_t patternByte, const uint8_t* foldTable, bool nulIsCommon) {
    const uint64_t weight = PositionWeight(patternByte, foldTable);
    if (!nulIsCommon || weight == kUnusableWeight) return weight;
    const bool nulPasses = foldTable == nullptr ? patternByte == 0 : foldTable[0] == patternByte;
    return nulPasses ? weight + kCommonNulWeight : weight;
}

struct RareOffsets {
    int32_t offset1;   // offset1 < offset2 unless the pattern has one usable position
    int32_t offset2;
    uint64_t weight1;  // PositionWeight at each offset
    uint64_t weight2;
};

// Picks the two positions of a pattern of length >= 2 whose bytes are the
// rarest: the lightest position, then the lightest other position, preferring
// one with a different byte value (two equal bytes filter no better than one).
// Positions are visited first, last, then the inner ones, and only a strictly
// lighter position displaces an earlier choice, so with no information (all
// weights equal) the first and the last byte are chosen. When only one
// position is usable, both offsets name it; when none is, the result is the
// first and last position with kUnusableWeight.
inline RareOffsets ChooseRareOffsets(const uint8_t* pattern, int32_t length,
                                     const uint8_t* foldTable) {
    const bool nulIsCommon = NulIsCommonFor(pattern, length);
    auto visit = [length](int32_t step) {
        if (step == 0) return 0;
        if (step == 1) return length - 1;
        return step - 1;
    };
    int32_t best = 0;
    uint64_t bestWeight = PatternPositionWeight(pattern[0], foldTable, nulIsCommon);
    for (int32_t step = 1; step < length; ++step) {
        const int32_t at = visit(step);
        const uint64_t weight = PatternPositionWeight(pattern[at], foldTable, nulIsCommon);
        if (weight < bestWeight) best = at, bestWeight = weight;
    }
    if (bestWeight == kUnusableWeight) return {0, length - 1, kUnusableWeight, kUnusableWeight};

    int32_t second = -1;
    uint64_t secondWeight = kUnusableWeight;
    bool secondDiffers = false;
    for (int32_t step = 0; step < length; ++step) {
        const int32_t at = visit(step);
        if (at == best) continue;
        const uint64_t weight = PatternPositionWeight(pattern[at], foldTable, nulIsCommon);
        if (weight == kUnusableWeight) continue;
        const bool differs = pattern[at] != pattern[best];
        const bool better = second < 0 || (differs && !secondDiffers) ||
                            (differs == secondDiffers && weight < secondWeight);
        if (better) second = at, secondWeight = weight, secondDiffers = differs;
    }
    if (second < 0) return {best, best, bestWeight, bestWeight};
    if (second < best) return {second, best, secondWeight, bestWeight};
    return {best, second, bestWeight, secondWeight};
}

// A third filter position for patterns of length >= 3: the lightest usable
// position other than the two chosen, preferring a byte value that neither of
// them has; -1 when there is none. A pair of common letters ("in" for the
// pattern int) passes a candidate every few dozen bytes of source text, and
// each costs a mispredicted branch; with the third byte the filter passes
// little but real matches. On 384 MiB of the headers above the third position
// took the AVX2 search for int (1.26 M hits) from 5.5 to 8.7 GB/s and folded
// error from 8.9 to 11.9 GB/s (bench/fast).
// When the pair alone is selective, the third load costs more than it saves:
// with SSE2 on i686 (eight vector registers) a rare 27-byte literal ran at
// 8.7 GB/s with it and 11.1 without. The product of the two weights estimates
// how often the pair passes a false candidate (per 10^12 text positions, if
// bytes were independent); above 10^8, one in 10 KB, the third is used.
inline constexpr uint64_t kThirdPositionThreshold = 100000000;

inline bool WantsThirdPosition(const RareOffsets& rare) {
    if (rare.offset1 == rare.offset2 || rare.weight1 == kUnusableWeight) return false;
    return rare.weight1 * rare.weight2 > kThirdPositionThreshold;
}

inline int32_t ChooseThirdOffset(const uint8_t* pattern, int32_t length, const uint8_t* foldTable,
                                 int32_t offset1, int32_t offset2) {
    const bool nulIsCommon = NulIsCommonFor(pattern, length);
    int32_t third = -1;
    uint64_t thirdWeight = kUnusableWeight;
    bool thirdDiffers = false;
    for (int32_t at = length - 1; at >= 0; --at) {
        if (at == offset1 || at == offset2) continue;
        const uint64_t weight = PatternPositionWeight(pattern[at], foldTable, nulIsCommon);
        if (weight == kUnusableWeight) continue;
        const bool differs = pattern[at] != pattern[offset1] && pattern[at] != pattern[offset2];
        const bool better = third < 0 || (differs && !thirdDiffers) ||
                            (differs == thirdDiffers && weight < thirdWeight);
        if (better) third = at, thirdWeight = weight, thirdDiffers = differs;
    }
    return third;
}

}  // namespace trawl::fast
