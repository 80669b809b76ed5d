// The AVX2 byte vectors the scan and the UTF-8 count are written against.
// Include it only inside a unit built for AVX2, after its target pragma, so
// that these functions are built for AVX2 too.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace velqor::compaction::detail {
namespace {

struct Avx2 {
  using V = __m256i;
  using M = __m256i;
  static constexpr std::size_t kWidth = 32;
  static V Load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  }
  static V Splat(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
  static V Fold(V v, V caseBit) { return _mm256_or_si256(v, caseBit); }
  static M Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static M And(M a, M b) { return _mm256_and_si256(a, b); }
  static M AndNot(M a, M b) { return _mm256_andnot_si256(a, b); }  // b without a
  static M Or(M a, M b) { return _mm256_or_si256(a, b); }
  static M None() { return _mm256_setzero_si256(); }
  static V SubtractSaturated(V a, V b) { return _mm256_subs_epu8(a, b); }
  static std::uint64_t Bits(M m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m)));
  }
};

}  // namespace
}  // namespace velqor::compaction::detail
