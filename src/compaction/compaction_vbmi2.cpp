// The scan built for AVX-512 with VBMI2, whose byte compress squeezes a 64-byte
// block's kept bytes together in one instruction. A block is then rewritten
// without looking at its changes one by one: every pass is a deletion of bytes
// plus a substitution of a few (TABs for spaces, "b", "u" and "l" for the first
// letters of a tag's name), and both are worked out for the whole block as bit
// masks. A change that may go on past the block is left for the next block,
// which starts where it does; one that begins a block and goes past it is left
// to the general path. Only the functions of this unit, not the library code it
// includes, are built for these instructions, and they are only entered after
// the processor has been asked whether it has them.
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
#pragma clang attribute push( \
    __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")
#endif

#include "avx512_vec.h"
#include "scan.h"

namespace velqor::compaction::detail {
namespace {

// For each phase, the bits of a 64-bit mask whose position is that phase modulo 3.
constexpr std::array<std::uint64_t, 3> kEveryThird = [] {
  std::array<std::uint64_t, 3> masks{};
  for (unsigned i = 0; i < 64; ++i) masks[i % 3] |= std::uint64_t{1} << i;
  return masks;
}();

// The positions i where bytes i, i+1, ... of the block hold an exact-form name of
// `Tag` followed by '>': small letters after a first letter of either case, or
// all capitals. `folded` is the block OR-ed with 0x20, `small` marks the bytes
// with that bit set, which among letters are the small ones. A name that would
// run past the block is not found.
template <const TagForms& Tag>
[[gnu::always_inline]] inline std::uint64_t ExactNames(__m512i folded, std::uint64_t small,
                                                       std::uint64_t gt) {
  constexpr std::size_t kLetters = Tag.smallRest.size() - 1;  // after the first; then '>'
  std::uint64_t name = Avx512::Eq(folded, Avx512::Splat(Tag.small));
  std::uint64_t restSmall = ~std::uint64_t{0}, capitals = ~small;
  for (std::size_t d = 1; d <= kLetters; ++d) {
    name &= Avx512::Eq(folded, Avx512::Splat(static_cast<Byte>(Tag.smallRest[d - 1]))) >> d;
    restSmall &= small >> d;
    capitals &= ~small >> d;
  }
  // A shift brings in zeros from above, so a name reaching past the block fails
  // the test of its '>'.
  return name & (gt >> (kLetters + 1)) & (restSmall | capitals);
}

// Every byte a mask's bits and the `Count` - 1 bytes after each of them.
template <std::size_t Count>
constexpr std::uint64_t Spread(std::uint64_t bits) {
  std::uint64_t spread = 0;
  for (std::size_t d = 0; d < Count; ++d) spread |= bits << d;
  return spread;
}

struct Vbmi2Kernel : VectorKernel<Avx512> {
  static constexpr bool kCompresses = true;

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

  // Of the likely names at `candidates` (each at its first letter, 's' or
  // 'S'), those in an exact form of "strong" with '>' after it: "trong>" after
  // either first letter, or "STRONG>". Byte d of every name is read from a load
  // d bytes on, and each test narrows the last one's mask. Loads past the
  // block's lookahead leave their last lanes empty: a name there lies past the
  // block's cut.
  [[gnu::always_inline]] static std::uint64_t ExactStrongs(const Byte* p, V v0,
                                                           std::uint64_t candidates,
                                                           const Consts& k) {
    V at[7];
    at[0] = v0;
    for (std::size_t d = 1; d <= kLookahead; ++d) at[d] = Avx512::Load(p + d);
    for (std::size_t d = kLookahead + 1; d < 7; ++d) {
      at[d] = _mm512_maskz_loadu_epi8(~std::uint64_t{0} >> d, p + d);
    }
    const std::uint64_t closed = _mm512_mask_cmpeq_epi8_mask(candidates, at[6], k.gt);
    std::uint64_t small = closed;
    std::uint64_t capitals = _mm512_mask_cmpeq_epi8_mask(closed, v0, k.capitalS);
    for (std::size_t d = 1; d <= 5; ++d) {
      small = _mm512_mask_cmpeq_epi8_mask(small, at[d], k.strongSmall[d - 1]);
      capitals = _mm512_mask_cmpeq_epi8_mask(capitals, at[d], k.strongCapital[d - 1]);
    }
    return small | capitals;
  }

  // Rewrites the first bytes of the block at `p` that hold only whole changes
  // to `out` (never past `p`), storing nothing over input not yet read; returns
  // how many input bytes that was and sets `kept` to the length written. It returns 0,
  // writing nothing, when a change begins at `p` and goes past the block: the
  // general path takes it. Adding a run's first bit to a mask clears exactly
  // that run (the carry stops at the run's end), which is how runs are picked
  // out here without a loop.
  template <bool R, bool S, bool T>
  [[gnu::always_inline]] static std::size_t CompressBlock(const Byte* p, Byte* out, const Consts& k,
                                                          std::size_t& kept) {
    const V v0 = Avx512::Load(p);
    const V v1 = Avx512::Load(p + 1);
    // The one byte after the block that a mask of the block's own bytes misses.
    const Byte next = p[kBlock];
    // The block is cut before the first change that may go past it.
    std::size_t cut = kBlock;
    auto cutAt = [&cut](std::size_t at) { cut = at < cut ? at : cut; };
    const std::uint64_t gt = Avx512::Eq(v0, k.gt);
    std::uint64_t dropped = 0;
    V result = v0;
    if constexpr (R) {
      // A '>' last in the block with a CR after it: its line breaks lie beyond.
      if ((gt >> 63) != 0 && next == '\r') cutAt(63);
      // Pairs cannot overlap, so the bytes covered by pairs, taken from a CR
      // right after a '>' up to the first byte not in a pair, are exactly the
      // pairs that go.
      // A CR whose LF is the byte one further on, seen through the load
      // from there, which reaches past the block.
      const std::uint64_t crlf = _mm512_mask_cmpeq_epi8_mask(Avx512::Eq(v0, k.cr), v1, k.lf);
      const std::uint64_t pairs = crlf | (crlf << 1);
      const std::uint64_t firsts = (gt << 1) & crlf;
      const std::uint64_t going = pairs & ~(pairs + firsts);
      // Pairs up to the last byte may go on in the next block: cut at their '>'.
      if (going >> 63) cutAt(static_cast<std::size_t>(62 - std::countl_zero(firsts & going)));
      dropped = going;
    }
    if constexpr (S) {
      const std::uint64_t space = Avx512::Eq(v0, k.space);
      const std::uint64_t first = space & ~(space << 1);
      // A run up to the last byte may go on: cut at its start.
      if ((space >> 63) != 0 && next == ' ') {
        cutAt(static_cast<std::size_t>(63 - std::countl_zero(first)));
      }
      // A run of n spaces keeps its bytes 0, 3, 6, ... that begin a whole three
      // as TABs and its last n % 3 bytes as spaces, and drops the rest: the kept
      // bytes stay in order, so this writes n/3 TABs and then n % 3 spaces.
      // The runs by the position of their first byte modulo 3; those of the
      // third kind are the runs left.
      std::array<std::uint64_t, 3> runs;
      runs[0] = space & ~(space + (first & kEveryThird[0]));
      runs[1] = space & ~(space + (first & kEveryThird[1]));
      runs[2] = space ^ runs[0] ^ runs[1];
      const std::uint64_t thirds =  // bytes 0, 3, 6, ... of every run
          (runs[0] & kEveryThird[0]) | (runs[1] & kEveryThird[1]) | (runs[2] & kEveryThird[2]);
      // A third whose run goes on for two more bytes begins a whole three. One
      // that does not is the first byte left over, and the byte after it, when
      // still a space, is the second.
      const std::uint64_t tabs = thirds & (space >> 1) & (space >> 2);
      const std::uint64_t staying = thirds | (((thirds & ~tabs) << 1) & space);
      result = _mm512_mask_blend_epi8(tabs, result, k.tab);
      dropped |= space & ~staying;
    }
    if constexpr (T) {
      // The '<' of likely tags: "<" or "</", then "st" or "bl" in any letter
      // case. The letters of a pass that does not act are 0, which no folded
      // byte equals. The bytes after each '<' are read from vectors loaded one,
      // two and three bytes further on, so a tag's first letters are seen even
      // past the block, and each test narrows the last one's mask, with no
      // shifting of masks.
      const V folded1 = Avx512::Fold(v1, k.caseBit);
      const V folded2 = Avx512::Fold(Avx512::Load(p + 2), k.caseBit);
      const V folded3 = Avx512::Fold(Avx512::Load(p + 3), k.caseBit);
      const std::uint64_t lt = Avx512::Eq(v0, k.lt);
      const std::uint64_t closing = _mm512_mask_cmpeq_epi8_mask(lt, v1, k.slash);
      const std::uint64_t openS =
          _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(lt, folded1, k.s), folded2, k.t);
      const std::uint64_t openB =
          _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(lt, folded1, k.b), folded2, k.l);
      const std::uint64_t closeS = _mm512_mask_cmpeq_epi8_mask(
          _mm512_mask_cmpeq_epi8_mask(closing, folded2, k.s), folded3, k.t);
      const std::uint64_t closeB = _mm512_mask_cmpeq_epi8_mask(
          _mm512_mask_cmpeq_epi8_mask(closing, folded2, k.b), folded3, k.l);
      // The longest tag, "</blockquote>", fits when it starts 13 bytes before the
      // end; a likely tag further on may go past the block.
      constexpr std::size_t kLongest = 13;
      const std::uint64_t late =
          (openS | openB | closeS | closeB) & (~std::uint64_t{0} << (kBlock - kLongest + 1));
      if (late != 0) cutAt(static_cast<std::size_t>(std::countr_zero(late)));
      // First letters of the exact tags: "<b>" takes the place of "<strong>",
      // "<ul>" that of "<blockquote>", and likewise for the closers. Each tag is
      // looked for only where its own first letter is, so the rarer blockquotes
      // cost a block nothing when none is near.
      if (const std::uint64_t strongs = (openS << 1) | (closeS << 2); strongs != 0) {
        const std::uint64_t names = ExactStrongs(p, v0, strongs, k);
        result = _mm512_mask_blend_epi8(names, result, k.smallB);
        dropped |= Spread<5>(names << 1);  // "trong"
      }
      if (const std::uint64_t blockquotes = (openB << 1) | (closeB << 2); blockquotes != 0) {
        const V folded = Avx512::Fold(v0, k.caseBit);
        const std::uint64_t small = _mm512_test_epi8_mask(v0, k.caseBit);
        const std::uint64_t names = ExactNames<kBlockquote>(folded, small, gt) & blockquotes;
        result = _mm512_mask_blend_epi8(names, result, k.smallU);
        result = _mm512_mask_blend_epi8(names << 1, result, k.smallL);
        dropped |= Spread<8>(names << 2);  // "ockquote"
      }
    }
    if (cut == 0) return 0;
    const std::uint64_t keep =
        ~dropped & (cut == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << cut) - 1);
    kept = static_cast<std::size_t>(_mm_popcnt_u64(keep));
    // A whole-vector store is the quickest, but the bytes past the output may
    // only land on input already read; while the output trails by less than a
    // block, only the output's own bytes are stored.
    const V squeezed = _mm512_maskz_compress_epi8(keep, result);
    if (out + kBlock <= p + cut) {
      _mm512_storeu_si512(out, squeezed);
    } else {
      _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(kept)),
                              squeezed);
    }
    return cut;
  }
};

}  // namespace

TagTests TestTagsAvx512Vbmi2(const unsigned char* begin, std::size_t size, const Options& options) {
  return TestTags<Vbmi2Kernel>(begin, size, options);
}

std::size_t CompactRangeAvx512Vbmi2(unsigned char* begin, std::size_t size, const Options& options,
                                    TagTests tags) {
  return CompactRange<Vbmi2Kernel>(begin, size, options, tags);
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
