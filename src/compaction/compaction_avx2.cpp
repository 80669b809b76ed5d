// The scan built for AVX2. Only the functions of this unit, not the
// library code it includes, are built for AVX2, and they are only entered after
// the processor has been asked whether it has AVX2.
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
#include "compaction/kernels.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "scan.h"

namespace velqor::compaction::detail {
namespace {

struct Avx2 {
  using V = __m256i;
  using M = __m256i;
  static constexpr std::size_t kWidth = 32;
  static V Load(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static V Splat(Byte c) { return _mm256_set1_epi8(static_cast<char>(c)); }
  static V Fold(V v, V caseBit) { return _mm256_or_si256(v, caseBit); }
  static M Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static M And(M a, M b) { return _mm256_and_si256(a, b); }
  static M Or(M a, M b) { return _mm256_or_si256(a, b); }
  static M None() { return _mm256_setzero_si256(); }
  static std::uint64_t Bits(M m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m)));
  }
};

}  // namespace

TagTests TestTagsAvx2(const unsigned char* begin, std::size_t size, const Options& options) {
  return TestTags<VectorKernel<Avx2>>(begin, size, options);
}

std::size_t CompactRangeAvx2(unsigned char* begin, std::size_t size, const Options& options,
                             TagTests tags) {
  return CompactRange<VectorKernel<Avx2>>(begin, size, options, tags);
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
