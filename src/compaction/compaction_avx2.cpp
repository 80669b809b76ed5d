// The scan built for AVX2, which squeezes every block after the first change
// whole (squeeze.h): AVX2 has no byte compress, so the kept bytes are squeezed
// eight at a time by shuffles from a table. Only the functions of this unit,
// not the library code it includes, are built for AVX2 and POPCNT, and they
// are only entered after the processor has been asked whether it has them.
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

#include "avx2_vec.h"
#include "scan.h"
#include "squeeze.h"

namespace velqor::compaction::detail {
namespace {

struct Avx2SqueezeKernel : VectorKernel<Avx2> {
  static constexpr bool kCompresses = true;
  // How far past its block the squeezing of a block reads: through the next
  // block and a byte on, for that block's likely tag names.
  static constexpr std::size_t kReach = kBlock + 8;

  struct Consts : VectorKernel<Avx2>::Consts {
    V lf, tab, smallB, smallU, smallL;
  };
  static Consts Prepare(TagLetters letters) {
    return {VectorKernel<Avx2>::Prepare(letters), Avx2::Splat('\n'), Avx2::Splat('\t'),
            Avx2::Splat('b'), Avx2::Splat('u'), Avx2::Splat('l')};
  }

  // A block in two registers.
  struct Pair {
    V low, high;
  };
  static Pair LoadPair(const Byte* p) { return {Avx2::Load(p), Avx2::Load(p + 32)}; }
  static std::uint64_t Bits(V low, V high) { return Avx2::Bits(low) | Avx2::Bits(high) << 32; }

  // A block's bytes, and those one and two bytes on, which reach past it.
  struct Loaded {
    Pair v0, v1, v2;
  };
  using Result = Pair;
  static Loaded Load(const Byte* p) { return {LoadPair(p), LoadPair(p + 1), LoadPair(p + 2)}; }
  static Pair Bytes(const Loaded& v) { return v.v0; }
  static std::uint64_t Gt(const Loaded& v, const Consts& k) {
    return Bits(Avx2::Eq(v.v0.low, k.gt), Avx2::Eq(v.v0.high, k.gt));
  }
  static std::uint64_t CrLf(const Loaded& v, const Consts& k) {
    return Bits(Avx2::And(Avx2::Eq(v.v0.low, k.cr), Avx2::Eq(v.v1.low, k.lf)),
                Avx2::And(Avx2::Eq(v.v0.high, k.cr), Avx2::Eq(v.v1.high, k.lf)));
  }
  static std::uint64_t Threes(const Loaded& v, const Consts& k) {
    auto threes = [&k](V a, V b, V c) {
      return Avx2::And(Avx2::And(Avx2::Eq(a, k.space), Avx2::Eq(b, k.space)),
                       Avx2::Eq(c, k.space));
    };
    return Bits(threes(v.v0.low, v.v1.low, v.v2.low), threes(v.v0.high, v.v1.high, v.v2.high));
  }

  // 0xFF in the bytes whose bits are set in the 32-bit mask.
  static V Spread(std::uint32_t mask) {
    const V bytes = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(mask)),
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                         3, 3, 3, 3, 3, 3, 3));
    const V bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bits), bits);
  }
  static Pair Blend(const Pair& block, std::uint64_t mask, V with) {
    return {_mm256_blendv_epi8(block.low, with, Spread(static_cast<std::uint32_t>(mask))),
            _mm256_blendv_epi8(block.high, with, Spread(static_cast<std::uint32_t>(mask >> 32)))};
  }

  // The first letters of likely tag names in the block at `p`: after "<" or
  // "</", "st" or "bl" in any letter case. The letters of a pass that does not
  // act are 0, which no folded byte equals. The bytes before and after each
  // letter are read from vectors loaded one and two bytes back and one on, so
  // that a tag across the block's start is seen from its letters.
  static void Candidates(const Byte* p, const Consts& k, std::uint64_t& strongs,
                         std::uint64_t& blockquotes) {
    V found[2][2];
    for (std::size_t half = 0; half < 2; ++half) {
      const Byte* q = p + 32 * half;
      const V back1 = Avx2::Load(q - 1);
      const V letter = Avx2::Or(Avx2::Eq(back1, k.lt), Avx2::And(Avx2::Eq(Avx2::Load(q - 2), k.lt),
                                                                 Avx2::Eq(back1, k.slash)));
      const V folded0 = Avx2::Fold(Avx2::Load(q), k.caseBit);
      const V folded1 = Avx2::Fold(Avx2::Load(q + 1), k.caseBit);
      found[0][half] = Avx2::And(letter, Avx2::And(Avx2::Eq(folded0, k.s), Avx2::Eq(folded1, k.t)));
      found[1][half] = Avx2::And(letter, Avx2::And(Avx2::Eq(folded0, k.b), Avx2::Eq(folded1, k.l)));
    }
    strongs = Bits(found[0][0], found[0][1]);
    blockquotes = Bits(found[1][0], found[1][1]);
  }

  static std::uint64_t ExactStrongs(const Byte* p, const Loaded&, std::uint64_t candidates,
                                    const Consts&) {
    return ExactStrongWords(p, candidates);
  }

  static void StoreWhole(Byte* out, const Pair& block, std::uint64_t keep) {
    StoreByShuffles(out,
                    {{_mm256_castsi256_si128(block.low), _mm256_extracti128_si256(block.low, 1),
                     _mm256_castsi256_si128(block.high), _mm256_extracti128_si256(block.high, 1)}},
                    keep);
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
