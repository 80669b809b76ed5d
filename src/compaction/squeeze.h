// The squeezing scan, shared by the kernels that rewrite whole 64-byte blocks
// at once (AVX-512 with VBMI2's byte compress, and AVX2 with shuffles from a
// table). Like scan.h, include it only inside such a unit, after its target
// pragma, so that everything here is built for that unit's instructions.
//
// A block is rewritten without looking at its changes one by one: every pass
// is a deletion of bytes plus a substitution of a few (TABs for spaces, "b",
// "u" and "l" for the first letters of a tag's name), and both are worked out
// for the whole block as bit masks; the kept bytes are then squeezed together.
// A change that goes on past the block leaves what it does to the next block
// in a few carried bits, so every block is squeezed whole, and the loop never
// waits to learn where the next block starts. Adding a run's first bit to a
// mask clears exactly that run (the carry stops at the run's end), which is
// how runs are picked out here without a loop.
//
// A kernel K gives, for its own vectors:
//   kReach               how far past its block the squeezing of a block reads
//                        (at least the next block and a byte on)
//   Consts, Loaded, Result  its constants, a block's loads, its rewritten bytes
//   Load(p)              the loads of the block at p: the bytes and those one
//                        and two on
//   Bytes(loaded)        the block's bytes
//   Gt / CrLf / Threes   masks: '>'; a CR with LF after it; three spaces
//   Blend(block, mask, c) the bytes at mask replaced by c
//   Candidates(p, ...)   first letters of likely tag names (see Vbmi2Kernel)
//   ExactStrongs(p, loaded, candidates, k)
//   StoreWhole(out, block, keep)  the kept bytes to out; may store up to 64
//                        bytes there, over input already read (StoreByShuffles
//                        does it for a processor without a byte compress)
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compaction/scan.h"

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

// A word's bytes from the first (the lowest), moved up by `shift` bytes.
constexpr std::uint64_t Word(std::string_view text, unsigned shift = 0) {
  std::uint64_t w = 0;
  for (std::size_t i = text.size(); i-- > 0;) w = (w << 8) | static_cast<Byte>(text[i]);
  return w << (8 * shift);
}

// What the changes of one block carry into the next, which lets every block be
// squeezed whole: a change that goes on past a block's end is finished by the
// next block from these few bits.
struct Carry {
  std::uint64_t drop = 0;       // bytes of this block dropped by earlier changes
  std::uint64_t pairsFrom = 0;  // where a run of CR LF pairs that goes may go on
  std::uint64_t inThrees = 0;   // 1: three spaces start at the block before's last byte
  std::uint64_t threes0 = 0;    // 1: a run of such starts goes on here whose
  std::uint64_t threes1 = 0;    //    TABs are at positions 0 / 1 modulo 3
  std::uint64_t smallL = 0;     // 1: byte 0 is the "l" of a "<ul>"
  // The first letters of likely tag names in this block, found with the
  // block before.
  std::uint64_t strongs = 0, blockquotes = 0;
};

// The CR LF pairs that go, from the block's '>' bytes and its CRs with an LF
// after them (the LF may be the next block's first byte). Pairs cannot overlap,
// so the bytes covered by pairs, taken from a CR right after a '>' up to the
// first byte not in a pair, are exactly the pairs that go.
[[gnu::always_inline]] inline std::uint64_t ReturnsGoing(std::uint64_t gt, std::uint64_t crlf,
                                                          const Carry& carry, Carry& next) {
  const std::uint64_t pairs = crlf | (crlf << 1);
  const std::uint64_t firsts = ((gt << 1) | carry.pairsFrom) & crlf;
  const std::uint64_t going = pairs & ~(pairs + firsts);
  // A '>' last in the block, or pairs going up to its end, may go on in the
  // next block: at its first byte, or after the LF of a pair cut in two.
  const std::uint64_t last = going >> 63;
  const std::uint64_t cutPair = last & (crlf >> 63);
  next.pairsFrom = ((gt >> 63) | last) << cutPair;
  next.drop |= cutPair;
  return going;
}

// The TABs of the block's space runs, given where three spaces start (the
// last ones seen through loads past the block); the bytes they drop are added
// to `dropped` and to the next block's. A run of n spaces becomes n/3 TABs
// and then n % 3 spaces: its bytes 0, 3, 6, ... that begin a whole three
// become TABs, the two bytes after each of them go, and the last n % 3 bytes
// stay. The bytes 0, 3, 6, ... are found among the starts of threes, which run
// from a space run's first byte to its third last, by where each such run
// starts modulo 3 (one going on from the block before by where it would
// start); those of the third kind are the runs left.
[[gnu::always_inline]] inline std::uint64_t SpaceTabs(std::uint64_t threes, const Carry& carry,
                                                       Carry& next, std::uint64_t& dropped) {
  const std::uint64_t first = threes & ~((threes << 1) | carry.inThrees);
  const std::uint64_t runs0 = threes & ~(threes + ((first & kEveryThird[0]) | carry.threes0));
  const std::uint64_t runs1 = threes & ~(threes + ((first & kEveryThird[1]) | carry.threes1));
  // runs0 & third0 | runs1 & third1 | runs2 & third2, with runs2 the rest of
  // `threes`.
  const std::uint64_t tabs =
      (runs0 & ~kEveryThird[1]) ^ (runs1 & ~kEveryThird[0]) ^ (threes & kEveryThird[2]);
  const Wide gone = Product(tabs, 0b110);
  dropped |= gone.low;
  next.drop |= gone.high;
  // Block positions move on by 64, which is 1 modulo 3.
  next.inThrees = threes >> 63;
  next.threes0 = runs1 >> 63;
  next.threes1 = (threes ^ runs0 ^ runs1) >> 63;
  return tabs;
}

static_assert(std::endian::native == std::endian::little);

// Of the likely names at `candidates` (each at its first letter, 's' or 'S'),
// those in an exact form of "strong" with '>' after it: "trong>" after either
// first letter, or "STRONG>". Each is read as one word.
inline std::uint64_t ExactStrongWords(const Byte* p, std::uint64_t candidates) {
  // The name as a word's bytes 1 to 7: the byte after the '>' is shifted out.
  constexpr std::uint64_t kSmall = Word(kStrong.smallRest, 2) | Word("s", 1);
  constexpr std::uint64_t kCapital = Word(kStrong.capitalRest, 2) | Word("S", 1);
  constexpr std::uint64_t kFirstLetterCase = Word(" ", 1);
  std::uint64_t names = 0;
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto at = static_cast<unsigned>(std::countr_zero(candidates));
    std::uint64_t word;
    std::memcpy(&word, p + at, 8);
    word <<= 8;
    const bool exact = (word | kFirstLetterCase) == kSmall || word == kCapital;
    names |= static_cast<std::uint64_t>(exact) << at;
  }
  return names;
}

// Of the likely names at `candidates` (each at its first letter, 'b' or 'B'),
// those in an exact form of "blockquote" with '>' after it. They are few, so
// each is read as two words.
inline std::uint64_t ExactBlockquotes(const Byte* p, std::uint64_t candidates) {
  constexpr std::uint64_t kSmall = Word(kBlockquote.smallRest.substr(0, 8));
  constexpr std::uint64_t kCapital = Word(kBlockquote.capitalRest.substr(0, 8));
  constexpr std::uint64_t kSmallEnd = Word(kBlockquote.smallRest.substr(8));
  constexpr std::uint64_t kCapitalEnd = Word(kBlockquote.capitalRest.substr(8));
  std::uint64_t names = 0;
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto at = static_cast<unsigned>(std::countr_zero(candidates));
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

// For each byte of a mask, the positions of its set bits in order, and then
// 0x80 (a zero): the shuffle that squeezes the bytes of an eight-byte group
// that those bits keep; in the second table for the upper half of sixteen
// bytes.
constexpr auto SqueezeShuffles(Byte offset) {
  std::array<std::array<Byte, 8>, 256> shuffles{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask & (1u << bit)) != 0) shuffles[mask][n++] = static_cast<Byte>(bit + offset);
    }
    for (; n < 8; ++n) shuffles[mask][n] = 0x80;
  }
  return shuffles;
}
alignas(64) constexpr auto kLowShuffles = SqueezeShuffles(0);
alignas(64) constexpr auto kHighShuffles = SqueezeShuffles(8);

// The kept bytes of a block in four sixteen-byte lanes stored to `out`, for a
// processor without a byte compress: each eight-byte half of a lane is
// squeezed by a shuffle from the table and stored as a whole word, whose tail
// the next word overwrites. A group's word ends before the group's own input
// does, as every change drops at least two bytes, so it lands on input already
// read.
struct Lanes {
  __m128i lane[4];
};
inline void StoreByShuffles(Byte* out, const Lanes& lanes, std::uint64_t keep) {
  for (const __m128i& lane : lanes.lane) {
    const auto low = static_cast<Byte>(keep), high = static_cast<Byte>(keep >> 8);
    keep >>= 16;
    const __m128i shuffle = _mm_castps_si128(_mm_loadh_pi(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kLowShuffles[low]))),
        reinterpret_cast<const __m64*>(&kHighShuffles[high])));
    const __m128i squeezed = _mm_shuffle_epi8(lane, shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), squeezed);
    out += std::popcount(low);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out), _mm_castsi128_ps(squeezed));
    out += std::popcount(high);
  }
}

// The block at `p` rewritten into `result`, its substitutions made; returns
// which of its bytes are kept. Reads up to K::kReach bytes past the block.
// `carry` comes from the block before and is left for the block after.
template <typename K, bool R, bool S, bool T>
[[gnu::always_inline]] inline std::uint64_t SqueezeBlock(const Byte* p,
                                                         const typename K::Consts& k,
                                                         Carry& carry, typename K::Result& result) {
  const typename K::Loaded loaded = K::Load(p);
  Carry next;
  std::uint64_t dropped = carry.drop;
  result = K::Bytes(loaded);
  if constexpr (R) dropped |= ReturnsGoing(K::Gt(loaded, k), K::CrLf(loaded, k), carry, next);
  if constexpr (S) {
    const std::uint64_t tabs = SpaceTabs(K::Threes(loaded, k), carry, next, dropped);
    result = K::Blend(result, tabs, k.tab);
  }
  if constexpr (T) {
    // This block's likely tag names were found with the block before, and the
    // next block's are found now: whether a block has any (one in seven has,
    // at random) is then known early, and a wrong guess of it costs the
    // processor less work thrown away.
    const std::uint64_t strongs = carry.strongs;
    const std::uint64_t blockquotes = carry.blockquotes;
    K::Candidates(p + kBlock, k, next.strongs, next.blockquotes);
    // "<b>" takes the place of "<strong>", "<ul>" that of "<blockquote>", and
    // likewise for the closers. Each tag is looked for only where its own
    // first letter is, so that a block pays nothing for the tags it lacks.
    if (strongs != 0) {
      const std::uint64_t names = K::ExactStrongs(p, loaded, strongs, k);
      result = K::Blend(result, names, k.smallB);
      const Wide rest = Product(names, 0b111110);  // "trong"
      dropped |= rest.low;
      next.drop |= rest.high;
    }
    if ((blockquotes | carry.smallL) != 0) {
      const std::uint64_t names = ExactBlockquotes(p, blockquotes);
      result = K::Blend(result, names, k.smallU);
      result = K::Blend(result, (names << 1) | carry.smallL, k.smallL);
      next.smallL = names >> 63;
      const Wide rest = Product(names, 0b1111111100);  // "ockquote"
      dropped |= rest.low;
      next.drop |= rest.high;
    }
  }
  carry = next;
  return ~dropped;
}

// Squeezes `length` bytes from `at` through a copy, padded with NULs after them
// (NUL completes no change), and with the two bytes before them, or NULs when
// `lookBack` is false. Returns the output's new end.
template <typename K, bool R, bool S, bool T>
[[gnu::noinline]] std::size_t SqueezeCopy(Byte* base, std::size_t size, std::size_t at,
                                          std::size_t length, bool lookBack, std::size_t out,
                                          const typename K::Consts& k, Carry& carry) {
  Byte copy[2 + 2 * (kBlock + K::kReach)] = {};
  if (lookBack) std::memcpy(copy, base + at - 2, 2);
  std::memcpy(copy + 2, base + at, std::min(length + K::kReach, size - at));
  if (!lookBack && T) K::Candidates(copy + 2, k, carry.strongs, carry.blockquotes);
  for (std::size_t from = 0; from < length; from += kBlock) {
    typename K::Result result;
    const std::size_t part = std::min(length - from, kBlock);
    const std::uint64_t keep = SqueezeBlock<K, R, S, T>(copy + 2 + from, k, carry, result) &
                               (~std::uint64_t{0} >> (kBlock - part));
    // Through a buffer, as the store may reach past the page's end here.
    Byte squeezed[kBlock + 8];
    K::StoreWhole(squeezed, result, keep);
    const auto kept = static_cast<std::size_t>(std::popcount(keep));
    std::memcpy(base + out, squeezed, kept);
    out += kept;
  }
  return out;
}

// Squeezes the page's blocks from `at` to its end, with the output at `out`; no
// change may begin before `at` and go on past it. Returns the output's end.
// Whole blocks are stored whole: what a store carries past the output lands on
// input that has been read, as the output never passes the input. Every change
// drops at least two bytes, so once one has been made the two bytes before a
// block are still the page's own when the block is read; only those before the
// first block may have been overwritten on the general path, and as nothing
// there can begin a change going on past them, NULs stand in for them.
template <typename K, bool R, bool S, bool T>
[[gnu::noinline]] std::size_t SqueezeRest(Byte* base, std::size_t size, std::size_t at,
                                          std::size_t out, const typename K::Consts& consts) {
  Carry carry;
  if (size - at < kBlock + K::kReach) {
    return SqueezeCopy<K, R, S, T>(base, size, at, size - at, false, out, consts, carry);
  }
  out = SqueezeCopy<K, R, S, T>(base, size, at, kBlock, false, out, consts, carry);
  at += kBlock;
  {
    // Copies of the constants and of the carried bits, which no store into the
    // page can reach, so they stay in registers.
    const typename K::Consts k = consts;
    Carry c = carry;
    Byte* p = base + at;
    Byte* o = base + out;
    Byte* const last = base + size - (kBlock + K::kReach);
    for (; p <= last; p += kBlock) {
      __builtin_prefetch(p + kPrefetchDistance);
      typename K::Result result;
      const std::uint64_t keep = SqueezeBlock<K, R, S, T>(p, k, c, result);
      K::StoreWhole(o, result, keep);
      o += std::popcount(keep);
    }
    carry = c;
    at = static_cast<std::size_t>(p - base);
    out = static_cast<std::size_t>(o - base);
  }
  return SqueezeCopy<K, R, S, T>(base, size, at, size - at, true, out, consts, carry);
}

}  // namespace
}  // namespace velqor::compaction::detail
