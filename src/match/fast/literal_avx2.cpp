// The AVX2 kernels, compiled for AVX2 in this file only and chosen at run time
// when the CPU (and the OS, which must save the 256-bit registers) supports it.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "match/fast/literal_kernels.h"

// clang (the fuzz build) has no GCC target pragma; its attribute pragma does the same.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace trawl::fast {
namespace avx2 {

using Vec = __m256i;
inline constexpr size_t kWidth = 32;

inline Vec Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline Vec Splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
inline Vec Eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
inline Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
inline Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
inline uint32_t MoveMask(Vec v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }

#include "match/fast/packed_pair.inc"

}  // namespace avx2

const LiteralKernels kAvx2Kernels = avx2::kKernels;

}  // namespace trawl::fast

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
