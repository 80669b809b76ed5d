// The scan built for AVX-512 with VBMI2, whose byte compress squeezes a 64-byte
// block's kept bytes together in one instruction. A block whose changes all
// begin and end inside it is then rewritten without looking at its changes one
// by one: every pass is a deletion of bytes plus, for the spaces, a substitution
// of TABs, and both are worked out for the whole block as bit masks. Blocks with
// a tag candidate, or with a run that may cross into the next block, take the
// general path. Only the functions of this unit, not the library code it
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

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2,popcnt")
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

struct Vbmi2Kernel : VectorKernel<Avx512> {
  static constexpr bool kCompresses = true;

  // Rewrites the block at `p` to `out` (never past `p`; the 64 bytes from `out`
  // may be overwritten) and sets `kept` to the length written, or returns false,
  // writing nothing, when the block needs the general path. Adding a run's
  // first bit to a mask clears exactly that run (the carry stops at the run's
  // end), which is how runs are picked out here without a loop.
  template <bool R, bool S, bool T>
  [[gnu::always_inline]] static bool CompressBlock(const Byte* p, Byte* out, const Consts& k,
                                                   std::size_t& kept) {
    if constexpr (T) {
      if (Block<false, false, true>(p, k) != 0) return false;
    }
    const V v0 = Avx512::Load(p), v1 = Avx512::Load(p + 1);
    std::uint64_t dropped = 0, tabs = 0;
    if constexpr (R) {
      const std::uint64_t gt = Avx512::Eq(v0, k.gt);
      // A '>' last in the block with a CR after it: its line breaks lie beyond.
      if ((gt & Avx512::Eq(v1, k.cr)) >> 63) return false;
      // Pairs cannot overlap, so the bytes covered by pairs, taken from a CR
      // right after a '>' up to the first byte not in a pair, are exactly the
      // pairs that go.
      const std::uint64_t crlf = Avx512::Eq(v0, k.cr) & Avx512::Eq(v1, Avx512::Splat('\n'));
      const std::uint64_t pairs = crlf | (crlf << 1);
      const std::uint64_t going = pairs & ~(pairs + ((gt << 1) & crlf));
      // A run of pairs up to the last byte may go on in the next block.
      if (going >> 63) return false;
      dropped = going;
    }
    if constexpr (S) {
      const std::uint64_t space = Avx512::Eq(v0, k.space);
      if ((space & Avx512::Eq(v1, k.space)) >> 63) return false;  // the run goes on
      // A run of n spaces keeps its bytes 0, 3, 6, ... as TABs and its last
      // n % 3 bytes as spaces, and drops the rest: the kept bytes stay in order,
      // so this writes n/3 TABs and then n % 3 spaces.
      const std::uint64_t first = space & ~(space << 1);
      const std::uint64_t last = space & ~(space >> 1);
      std::uint64_t thirds = 0;  // bytes 0, 3, 6, ... of every run
      for (const std::uint64_t phaseBits : kEveryThird) {
        const std::uint64_t runs = space & ~(space + (first & phaseBits));
        thirds |= runs & phaseBits;
      }
      // When n % 3 is 1 the last third is the run's last byte; when it is 2 the
      // last third is the byte before the last, and both are left as spaces.
      const std::uint64_t beforeLast = thirds & (last >> 1);
      const std::uint64_t leftOver = (thirds & last) | beforeLast | (beforeLast << 1);
      tabs = thirds & ~leftOver;
      dropped |= space & ~(thirds | leftOver);
    }
    const V substituted = _mm512_mask_blend_epi8(tabs, v0, Avx512::Splat('\t'));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~dropped, substituted));
    kept = 64 - static_cast<std::size_t>(_mm_popcnt_u64(dropped));
    return true;
  }
};

}  // namespace

std::string CompactAvx512Vbmi2(std::string page, const Options& options) {
  return CompactWithKernel<Vbmi2Kernel>(std::move(page), options);
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
