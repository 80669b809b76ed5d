// The scan built for AVX-512 with VBMI2, whose byte compress squeezes a 64-byte
// block's kept bytes together in one instruction. A block is then rewritten
// without looking at its changes one by one: every pass is a deletion of bytes
// plus a substitution of a few (TABs for spaces, "b", "u" and "l" for the first
// letters of a tag's name), and both are worked out for the whole block as bit
// masks. A change that goes on past the block leaves what it does to the next
// block in a few carried bits, so every block is squeezed whole, and the loop
// never waits to learn where the next block starts. Only the functions of this unit, not the library code it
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

// The low 64 bits of a 128-bit mask and what reaches past them.
struct Wide {
  std::uint64_t low, high;
};

__extension__ using Bits128 = unsigned __int128;

// `bits` times `factor`, as a mask over this block and the next. When the
// bits lie far enough apart that no two products overlap, this puts the
// pattern of `factor` at each bit: `factor` 0b110 marks the two bytes after
// each bit.
[[gnu::always_inline]] inline Wide Product(std::uint64_t bits, std::uint64_t factor) {
  const Bits128 product = static_cast<Bits128>(bits) * factor;
  return {static_cast<std::uint64_t>(product), static_cast<std::uint64_t>(product >> 64)};
}

// What the changes of one block carry into the next, which lets every block be
// squeezed whole: a change that goes on past a block's end is finished by the
// next block from these few bits.
struct Carry {
  std::uint64_t drop = 0;          // bytes of this block dropped by earlier changes
  std::uint64_t pairsFrom = 0;     // where a run of CR LF pairs that goes may go on
  std::uint64_t inThrees = 0;      // 1: three spaces start at the block before's last byte
  std::uint64_t threes0 = 0;       // 1: a run of such starts goes on here whose
  std::uint64_t threes1 = 0;       //    TABs are at positions 0 / 1 modulo 3
  std::uint64_t smallL = 0;        // 1: byte 0 is the "l" of a "<ul>"
  // The first letters of likely tag names in this block, found with the
  // block before.
  std::uint64_t strongs = 0, blockquotes = 0;
};

struct Vbmi2Kernel : VectorKernel<Avx512> {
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

  // Of the likely names at `candidates` (each at its first letter, 's' or
  // 'S'), those in an exact form of "strong" with '>' after it: "trong>" after
  // either first letter, or "STRONG>". Byte d of every name is read from a load
  // d bytes on, and each test narrows the last one's mask.
  [[gnu::always_inline]] static std::uint64_t ExactStrongs(const Byte* p, V v0,
                                                           std::uint64_t candidates,
                                                           const Consts& k) {
    V at[7];
    at[0] = v0;
    for (std::size_t d = 1; d < 7; ++d) at[d] = Avx512::Load(p + d);
    const std::uint64_t closed = _mm512_mask_cmpeq_epi8_mask(candidates, at[6], k.gt);
    std::uint64_t small = closed;
    std::uint64_t capitals = _mm512_mask_cmpeq_epi8_mask(closed, v0, k.capitalS);
    for (std::size_t d = 1; d <= 5; ++d) {
      small = _mm512_mask_cmpeq_epi8_mask(small, at[d], k.strongSmall[d - 1]);
      capitals = _mm512_mask_cmpeq_epi8_mask(capitals, at[d], k.strongCapital[d - 1]);
    }
    return small | capitals;
  }

  // Of the likely names at `candidates` (each at its first letter, 'b' or
  // 'B'), those in an exact form of "blockquote" with '>' after it. They are
  // few, so each is read as two words.
  static std::uint64_t ExactBlockquotes(const Byte* p, std::uint64_t candidates) {
    constexpr auto word = [](std::string_view text) {
      std::uint64_t w = 0;
      for (std::size_t i = text.size(); i-- > 0;) w = (w << 8) | static_cast<Byte>(text[i]);
      return w;
    };
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t kSmall = word("lockquot"), kCapital = word("LOCKQUOT");
    constexpr std::uint64_t kSmallEnd = word("e>"), kCapitalEnd = word("E>");
    std::uint64_t names = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t at = static_cast<std::size_t>(std::countr_zero(candidates));
      std::uint64_t rest;
      std::uint16_t end;
      std::memcpy(&rest, p + at + 1, 8);
      std::memcpy(&end, p + at + 9, 2);
      const bool small = rest == kSmall && end == kSmallEnd;
      const bool capitals = p[at] == 'B' && rest == kCapital && end == kCapitalEnd;
      names |= static_cast<std::uint64_t>(small || capitals) << at;
    }
    return names;
  }

  // The first letters of likely tag names in the block at `p`: after "<" or
  // "</", "st" or "bl" in any letter case. The letters of a pass that does not
  // act are 0, which no folded byte equals. The bytes before and after each
  // letter are read from vectors loaded one and two bytes back and one on, so
  // that a tag across the block's start is seen from its letters, and each
  // test narrows the last one's mask, with no shifting of masks.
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

  // The block at `p` rewritten: its kept bytes, with TABs and the letters of
  // replaced tags in place, squeezed to the front of `squeezed`; returns which
  // bytes were kept. Reads up to kReach bytes past the block. `carry` comes
  // from the block before and is left for the block after. Adding a run's
  // first bit to a mask clears exactly that run (the carry stops at the run's
  // end), which is how runs are picked out here without a loop.
  template <bool R, bool S, bool T>
  [[gnu::always_inline]] static std::uint64_t SqueezeBlock(const Byte* p, const Consts& k,
                                                           Carry& carry, V& squeezed) {
    const V v0 = Avx512::Load(p);
    const V v1 = Avx512::Load(p + 1);
    const V v2 = Avx512::Load(p + 2);
    Carry next;
    std::uint64_t dropped = carry.drop;
    V result = v0;
    if constexpr (R) {
      // Pairs cannot overlap, so the bytes covered by pairs, taken from a CR
      // right after a '>' up to the first byte not in a pair, are exactly the
      // pairs that go. A CR's LF is seen through the load one byte on, which
      // reaches past the block.
      const std::uint64_t gt = Avx512::Eq(v0, k.gt);
      const std::uint64_t crlf = _mm512_mask_cmpeq_epi8_mask(Avx512::Eq(v0, k.cr), v1, k.lf);
      const std::uint64_t pairs = crlf | (crlf << 1);
      const std::uint64_t firsts = ((gt << 1) | carry.pairsFrom) & crlf;
      const std::uint64_t going = pairs & ~(pairs + firsts);
      dropped |= going;
      // A '>' last in the block, or pairs going up to its end, may go on in
      // the next block: at its first byte, or after the LF of a pair cut in two.
      const std::uint64_t last = going >> 63;
      const std::uint64_t cutPair = last & (crlf >> 63);
      next.pairsFrom = ((gt >> 63) | last) << cutPair;
      next.drop = cutPair;
    }
    if constexpr (S) {
      // Bit j: bytes j, j + 1 and j + 2 are spaces; the loads one and two
      // bytes on see past the block.
      const std::uint64_t threes = _mm512_mask_cmpeq_epi8_mask(
          _mm512_mask_cmpeq_epi8_mask(Avx512::Eq(v0, k.space), v1, k.space), v2, k.space);
      // A run of n spaces becomes n/3 TABs and then n % 3 spaces: its bytes 0,
      // 3, 6, ... that begin a whole three become TABs, the two bytes after
      // each of them go, and the last n % 3 bytes stay. The bytes 0, 3, 6, ...
      // are found among the starts of threes, which run from a space run's
      // first byte to its third last, by where each such run starts modulo 3
      // (one going on from the block before by where it would start); those
      // of the third kind are the runs left.
      const std::uint64_t first = threes & ~((threes << 1) | carry.inThrees);
      const std::uint64_t runs0 = threes & ~(threes + ((first & kEveryThird[0]) | carry.threes0));
      const std::uint64_t runs1 = threes & ~(threes + ((first & kEveryThird[1]) | carry.threes1));
      // runs0 & third0 | runs1 & third1 | runs2 & third2, with runs2 the rest
      // of `threes`.
      const std::uint64_t tabs = (runs0 & ~kEveryThird[1]) ^ (runs1 & ~kEveryThird[0]) ^
                                 (threes & kEveryThird[2]);
      result = _mm512_mask_blend_epi8(tabs, result, k.tab);
      const Wide gone = Product(tabs, 0b110);
      dropped |= gone.low;
      next.drop |= gone.high;
      // Block positions move on by 64, which is 1 modulo 3.
      next.inThrees = threes >> 63;
      next.threes0 = runs1 >> 63;
      next.threes1 = (threes ^ runs0 ^ runs1) >> 63;
    }
    if constexpr (T) {
      // This block's likely tag names were found with the block before, and
      // the next block's are found now: whether a block has any (one in
      // seven has, at random) is then known early, and a wrong guess of it
      // costs the processor less work thrown away.
      const std::uint64_t strongs = carry.strongs;
      const std::uint64_t blockquotes = carry.blockquotes;
      Candidates(p + kBlock, k, next.strongs, next.blockquotes);
      // "<b>" takes the place of "<strong>", "<ul>" that of "<blockquote>", and
      // likewise for the closers. Each tag is looked for only where its own
      // first letter is, so that a block pays nothing for the tags it lacks.
      if (strongs != 0) {
        const std::uint64_t names = ExactStrongs(p, v0, strongs, k);
        result = _mm512_mask_blend_epi8(names, result, k.smallB);
        const Wide rest = Product(names, 0b111110);  // "trong"
        dropped |= rest.low;
        next.drop |= rest.high;
      }
      if ((blockquotes | carry.smallL) != 0) {
        const std::uint64_t names = ExactBlockquotes(p, blockquotes);
        result = _mm512_mask_blend_epi8(names, result, k.smallU);
        result = _mm512_mask_blend_epi8((names << 1) | carry.smallL, result, k.smallL);
        next.smallL = names >> 63;
        const Wide rest = Product(names, 0b1111111100);  // "ockquote"
        dropped |= rest.low;
        next.drop |= rest.high;
      }
    }
    carry = next;
    const std::uint64_t keep = ~dropped;
    squeezed = _mm512_maskz_compress_epi8(keep, result);
    return keep;
  }

  // Squeezes `length` bytes from `at` through a copy, padded with NULs after
  // them (NUL completes no change), and with the two bytes before them, or
  // NULs when `lookBack` is false. Returns the output's new end.
  template <bool R, bool S, bool T>
  [[gnu::noinline]] static std::size_t SqueezeCopy(Byte* base, std::size_t size, std::size_t at,
                                                   std::size_t length, bool lookBack,
                                                   std::size_t out, const Consts& k,
                                                   Carry& carry) {
    Byte copy[2 + 2 * (kBlock + kReach)] = {};
    if (lookBack) std::memcpy(copy, base + at - 2, 2);
    std::memcpy(copy + 2, base + at, std::min(length + kReach, size - at));
    if (!lookBack && T) Candidates(copy + 2, k, carry.strongs, carry.blockquotes);
    for (std::size_t from = 0; from < length; from += kBlock) {
      V squeezed;
      const std::size_t part = std::min(length - from, kBlock);
      const std::uint64_t keep = SqueezeBlock<R, S, T>(copy + 2 + from, k, carry, squeezed) &
                                 _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(part));
      const auto kept = static_cast<unsigned>(_mm_popcnt_u64(keep));
      _mm512_mask_storeu_epi8(base + out, _bzhi_u64(~std::uint64_t{0}, kept), squeezed);
      out += kept;
    }
    return out;
  }

  // Squeezes the page's blocks from `at` to its end, with the output at `out`;
  // no change may begin before `at` and go on past it. Returns the output's
  // end. Whole blocks are stored whole: what a store carries past the output
  // lands on input that has been read, as the output never passes the input.
  // Every change drops at least two bytes, so once one has been made the two
  // bytes before a block are still the page's own when the block is read;
  // only those before the first block may have been overwritten on the
  // general path, and as nothing there can begin a change going on past
  // them, NULs stand in for them.
  template <bool R, bool S, bool T>
  [[gnu::noinline]] static std::size_t SqueezeRest(Byte* base, std::size_t size, std::size_t at,
                                                   std::size_t out, const Consts& consts) {
    Carry carry;
    if (size - at < kBlock + kReach) {
      return SqueezeCopy<R, S, T>(base, size, at, size - at, false, out, consts, carry);
    }
    out = SqueezeCopy<R, S, T>(base, size, at, kBlock, false, out, consts, carry);
    at += kBlock;
    {
      // Copies of the constants and of the carried bits, which no store into
      // the page can reach, so they stay in registers.
      const Consts k = consts;
      Carry c = carry;
      Byte* p = base + at;
      Byte* o = base + out;
      Byte* const last = base + size - (kBlock + kReach);
      for (; p <= last; p += kBlock) {
        __builtin_prefetch(p + kPrefetchDistance);
        V squeezed;
        const std::uint64_t keep = SqueezeBlock<R, S, T>(p, k, c, squeezed);
        _mm512_storeu_si512(o, squeezed);
        o += _mm_popcnt_u64(keep);
      }
      carry = c;
      at = static_cast<std::size_t>(p - base);
      out = static_cast<std::size_t>(o - base);
    }
    return SqueezeCopy<R, S, T>(base, size, at, size - at, true, out, consts, carry);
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
