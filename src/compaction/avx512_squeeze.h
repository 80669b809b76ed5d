// The squeezing scan's AVX-512 side (squeeze.h), for the units that build it:
// with VBMI2's byte compress, and with AVX512BW alone, which squeezes by
// shuffles. Include it only inside such a unit, after its target pragma.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "avx512_vec.h"
#include "scan.h"

namespace velqor::compaction::detail {
namespace {

// Everything but the stores.
struct Avx512Squeezing : VectorKernel<Avx512> {
  static constexpr bool kCompresses = true;
  // How far past its block the squeezing of a block reads: through the next
  // block and a byte on, for that block's likely tag names.
  static constexpr std::size_t kReach = kBlock + 8;

  // The general path's bytes and those that only the squeezing needs, made once
  // per scan: splatting a byte inside the loop would take the vector unit that
  // the comparisons wait for.
  struct Consts : VectorKernel<Avx512>::Consts {
    V lf, tab, smallB, smallU, smallL;
    // "S" and then "trong" and "TRONG", a letter each.
    V capitalS;
    V strongSmall[5], strongCapital[5];
  };
  static Consts Prepare(TagLetters letters) {
    Consts k{VectorKernel<Avx512>::Prepare(letters),
             Avx512::Splat('\n'),
             Avx512::Splat('\t'),
             Avx512::Splat('b'),
             Avx512::Splat('u'),
             Avx512::Splat('l'),
             Avx512::Splat('S'),
             {},
             {}};
    for (std::size_t d = 0; d < 5; ++d) {
      k.strongSmall[d] = Avx512::Splat(static_cast<Byte>(kStrong.smallRest[d]));
      k.strongCapital[d] = Avx512::Splat(static_cast<Byte>(kStrong.capitalRest[d]));
    }
    return k;
  }

  // A block's bytes, and those one and two bytes on, which reach past it.
  struct Loaded {
    V v0, v1, v2;
  };
  using Result = V;
  static Loaded Load(const Byte* p) {
    return {Avx512::Load(p), Avx512::Load(p + 1), Avx512::Load(p + 2)};
  }
  static V Bytes(const Loaded& v) { return v.v0; }
  static std::uint64_t Gt(const Loaded& v, const Consts& k) { return Avx512::Eq(v.v0, k.gt); }
  // Each test narrows the last one's mask, with no shifting of masks.
  static std::uint64_t CrLf(const Loaded& v, const Consts& k) {
    return _mm512_mask_cmpeq_epi8_mask(Avx512::Eq(v.v0, k.cr), v.v1, k.lf);
  }
  static std::uint64_t Threes(const Loaded& v, const Consts& k) {
    return _mm512_mask_cmpeq_epi8_mask(
        _mm512_mask_cmpeq_epi8_mask(Avx512::Eq(v.v0, k.space), v.v1, k.space), v.v2, k.space);
  }
  static V Blend(V block, std::uint64_t mask, V with) {
    return _mm512_mask_blend_epi8(mask, block, with);
  }

  // The first letters of likely tag names in the block at `p`: after "<" or
  // "</", "st" or "bl" in any letter case. The letters of a pass that does not
  // act are 0, which no folded byte equals. The bytes before and after each
  // letter are read from vectors loaded one and two bytes back and one on, so
  // that a tag across the block's start is seen from its letters.
  [[gnu::always_inline]] static void Candidates(const Byte* p, const Consts& k,
                                                std::uint64_t& strongs,
                                                std::uint64_t& blockquotes) {
    const V back1 = Avx512::Load(p - 1);
    const std::uint64_t opened = Avx512::Eq(back1, k.lt);
    const std::uint64_t closed =
        _mm512_mask_cmpeq_epi8_mask(Avx512::Eq(Avx512::Load(p - 2), k.lt), back1, k.slash);
    const V folded0 = Avx512::Fold(Avx512::Load(p), k.caseBit);
    const V folded1 = Avx512::Fold(Avx512::Load(p + 1), k.caseBit);
    const std::uint64_t letter = opened | closed;
    strongs = _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(letter, folded0, k.s),
                                          folded1, k.t);
    blockquotes = _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(letter, folded0, k.b),
                                              folded1, k.l);
  }

  // Of the likely names at `candidates` (each at its first letter, 's' or
  // 'S'), those in an exact form of "strong" with '>' after it: "trong>" after
  // either first letter, or "STRONG>". Byte d of every name is read from a load
  // d bytes on, and each test narrows the last one's mask.
  [[gnu::always_inline]] static std::uint64_t ExactStrongs(const Byte* p, const Loaded& v,
                                                           std::uint64_t candidates,
                                                           const Consts& k) {
    V at[7];
    at[0] = v.v0;
    at[1] = v.v1;
    at[2] = v.v2;
    for (std::size_t d = 3; d < 7; ++d) at[d] = Avx512::Load(p + d);
    const std::uint64_t closed = _mm512_mask_cmpeq_epi8_mask(candidates, at[6], k.gt);
    std::uint64_t small = closed;
    std::uint64_t capitals = _mm512_mask_cmpeq_epi8_mask(closed, v.v0, k.capitalS);
    for (std::size_t d = 1; d <= 5; ++d) {
      small = _mm512_mask_cmpeq_epi8_mask(small, at[d], k.strongSmall[d - 1]);
      capitals = _mm512_mask_cmpeq_epi8_mask(capitals, at[d], k.strongCapital[d - 1]);
    }
    return small | capitals;
  }

};

}  // namespace
}  // namespace velqor::compaction::detail
