// The AVX-512 byte vectors the scan is written against, shared by the units
// that build the scan for AVX-512. Include it only inside such a unit, after
// its target pragma, so that these functions are built for AVX-512 too.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace velqor::compaction::detail {
namespace {

// One comparison covers a whole 64-byte block and yields its bit mask directly.
struct Avx512 {
  using V = __m512i;
  using M = std::uint64_t;
  static constexpr std::size_t kWidth = 64;
  static V Load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  static V Splat(unsigned char c) { return _mm512_set1_epi8(static_cast<char>(c)); }
  static V Fold(V v, V caseBit) { return _mm512_or_si512(v, caseBit); }
  static M Eq(V a, V b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static M And(M a, M b) { return a & b; }
  static M Or(M a, M b) { return a | b; }
  static M None() { return 0; }
  static std::uint64_t Bits(M m) { return m; }
};

}  // namespace
}  // namespace velqor::compaction::detail
