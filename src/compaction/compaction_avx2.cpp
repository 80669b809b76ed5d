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
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif

#include "scan.h"
#include "squeeze.h"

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

// For each byte of a mask, the positions of its set bits in order: the
// shuffle that squeezes the bytes of an eight-byte group those bits keep.
constexpr auto kSqueezeShuffles = [] {
  std::array<std::array<Byte, 8>, 256> shuffles{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (mask & (1u << bit)) shuffles[mask][n++] = static_cast<Byte>(bit);
    }
    for (; n < 8; ++n) shuffles[mask][n] = 0x80;  // zero
  }
  return shuffles;
}();

// The block in two registers. AVX2 has no byte compress, so the kept bytes are
// squeezed eight at a time by a shuffle from a table; a mask is spread to bytes
// for the substitutions.
struct Avx2Squeeze {
  struct Block {
    __m256i lo, hi;
  };
  static Block Load(const Byte* p) { return {Avx2::Load(p), Avx2::Load(p + 32)}; }
  static __m256i Splat(Byte c) { return Avx2::Splat(c); }
  static std::uint64_t Eq(const Block& v, __m256i c) {
    return Avx2::Bits(Avx2::Eq(v.lo, c)) | Avx2::Bits(Avx2::Eq(v.hi, c)) << 32;
  }
  static Block Fold(const Block& v, __m256i caseBit) {
    return {Avx2::Fold(v.lo, caseBit), Avx2::Fold(v.hi, caseBit)};
  }
  static std::uint64_t Small(const Block& v, __m256i caseBit) {
    return Eq({_mm256_and_si256(v.lo, caseBit), _mm256_and_si256(v.hi, caseBit)}, caseBit);
  }
  // 0xFF in the bytes whose bits are set in the 32-bit mask.
  static __m256i Spread(std::uint32_t mask) {
    const __m256i bytes = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(mask)),
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                         3, 3, 3, 3, 3, 3, 3));
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bits), bits);
  }
  static Block Blend(std::uint64_t mask, const Block& v, __m256i with) {
    return {_mm256_blendv_epi8(v.lo, with, Spread(static_cast<std::uint32_t>(mask))),
            _mm256_blendv_epi8(v.hi, with, Spread(static_cast<std::uint32_t>(mask >> 32)))};
  }
  // Each group's squeezed bytes are stored as a whole eight-byte word, whose
  // tail the next group overwrites; the last word reaches up to eight bytes
  // past the output, so it goes straight to the output only when that stays
  // below the unread input, and through a buffer otherwise.
  static void Store(const Block& result, std::uint64_t keep, std::size_t kept, Byte* out,
                    const Byte* unread) {
    alignas(32) Byte bytes[kBlock];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), result.lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + 32), result.hi);
    Byte buffer[kBlock + 8];
    Byte* to = out + kept + 8 <= unread ? out : buffer;
    for (std::size_t group = 0; group < kBlock / 8; ++group) {
      const auto mask = static_cast<unsigned>(keep >> (8 * group)) & 0xFF;
      const __m128i squeezed =
          _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * group)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                               kSqueezeShuffles[mask].data())));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to), squeezed);
      to += std::popcount(mask);
    }
    if (to != out + kept) std::memcpy(out, buffer, kept);
  }
};

struct Avx2SqueezeKernel : VectorKernel<Avx2> {
  static constexpr bool kCompresses = true;

  struct Consts : VectorKernel<Avx2>::Consts {
    V lf, tab, smallB, smallU, smallL;
  };
  static Consts Prepare(TagLetters letters) {
    return {VectorKernel<Avx2>::Prepare(letters), Avx2::Splat('\n'), Avx2::Splat('\t'),
            Avx2::Splat('b'), Avx2::Splat('u'), Avx2::Splat('l')};
  }

  template <bool R, bool S, bool T>
  [[gnu::always_inline]] static std::size_t CompressBlock(const Byte* p, Byte* out, const Consts& k,
                                                          std::size_t& kept) {
    return SqueezeBlock<Avx2Squeeze, R, S, T>(p, out, k, kept);
  }
};

}  // namespace

TagTests TestTagsAvx2(const unsigned char* begin, std::size_t size, const Options& options) {
  return TestTags<VectorKernel<Avx2>>(begin, size, options);
}

std::size_t CompactRangeAvx2(unsigned char* begin, std::size_t size, const Options& options,
                         TagTests tags) {
  return CompactRange<Avx2SqueezeKernel>(begin, size, options, tags);
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
