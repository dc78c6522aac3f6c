// The SSE2 kernels. SSE2 is enabled for this file's functions only, so the
// rest of the 32-bit DLL runs on any i686; the plan builder picks these only
// where the CPU reports SSE2 (every x86-64, and every i686 machine a Windows
// host supports today).
#if defined(__i386__) || defined(__x86_64__)

#include <emmintrin.h>

#include "match/fast/literal_kernels.h"

// clang (the fuzz build) has no GCC target pragma; its attribute pragma does the same.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

namespace trawl::fast {
namespace sse2 {

using Vec = __m128i;
inline constexpr size_t kWidth = 16;

inline Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline Vec Splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
inline Vec Eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
inline Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
inline Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
inline uint32_t MoveMask(Vec v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

#include "match/fast/packed_pair.inc"

}  // namespace sse2

const LiteralKernels kSse2Kernels = sse2::kKernels;

}  // namespace trawl::fast

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
