// The scan built for AVX-512 (byte and word instructions): one comparison covers
// a whole 64-byte block and yields its bit mask directly. Only the functions of this
// unit, not the library code it includes, are built for AVX-512, and they are
// only entered after the processor has been asked whether it has AVX512BW.
#include <immintrin.h>

// Everything the scan includes comes first, built as usual: an inline library
// function compiled here may be the copy the linker keeps for the whole program,
// so it must not hold instructions that older processors lack.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "compaction/compaction.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

#include "scan.h"

namespace velqor::compaction::detail {
namespace {

struct Avx512 {
  using V = __m512i;
  using M = std::uint64_t;
  static constexpr std::size_t kWidth = 64;
  static V Load(const Byte* p) { return _mm512_loadu_si512(p); }
  static V Splat(Byte c) { return _mm512_set1_epi8(static_cast<char>(c)); }
  static V Fold(V v, V caseBit) { return _mm512_or_si512(v, caseBit); }
  static M Eq(V a, V b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static M And(M a, M b) { return a & b; }
  static M Or(M a, M b) { return a | b; }
  static M None() { return 0; }
  static std::uint64_t Bits(M m) { return m; }
};

}  // namespace

std::string CompactAvx512(std::string page, const Options& options) {
  return CompactWithKernel<VectorKernel<Avx512>>(std::move(page), options);
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
