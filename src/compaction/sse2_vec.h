// The SSE2 byte vectors the scan and the UTF-8 count are written against, in
// the units built for the baseline x86-64 (and WebAssembly's SIMD, which
// provides SSE2). VELQOR_HAVE_SSE2 says whether the target has them.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELQOR_HAVE_SSE2 1
#endif

#include <cstddef>
#include <cstdint>

#if VELQOR_HAVE_SSE2
namespace velqor::compaction::detail {
namespace {

struct Sse2 {
  using V = __m128i;
  using M = __m128i;
  static constexpr std::size_t kWidth = 16;
  static V Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static V Splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static V Fold(V v, V caseBit) { return _mm_or_si128(v, caseBit); }
  static M Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static M And(M a, M b) { return _mm_and_si128(a, b); }
  static M AndNot(M a, M b) { return _mm_andnot_si128(a, b); }  // b without a
  static M Or(M a, M b) { return _mm_or_si128(a, b); }
  static M None() { return _mm_setzero_si128(); }
  static V SubtractSaturated(V a, V b) { return _mm_subs_epu8(a, b); }
  static std::uint64_t Bits(M m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  }
};

}  // namespace
}  // namespace velqor::compaction::detail
#endif
