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
#include "squeeze.h"

namespace velqor::compaction::detail {
namespace {

// The block in one register; VBMI2's byte compress squeezes it in one
// instruction.
struct Avx512Squeeze {
  using Block = __m512i;
  static Block Load(const Byte* p) { return Avx512::Load(p); }
  static Block Splat(Byte c) { return Avx512::Splat(c); }
  static std::uint64_t Eq(Block a, Block b) { return Avx512::Eq(a, b); }
  static Block Fold(Block v, Block caseBit) { return Avx512::Fold(v, caseBit); }
  static std::uint64_t Small(Block v, Block caseBit) { return _mm512_test_epi8_mask(v, caseBit); }
  static Block Blend(std::uint64_t mask, Block v, Block with) {
    return _mm512_mask_blend_epi8(mask, v, with);
  }
  // A whole-vector store is the quickest, but the bytes past the output may
  // only land on input already read; while the output trails by less than a
  // block, only the output's own bytes are stored.
  static void Store(Block result, std::uint64_t keep, std::size_t kept, Byte* out,
                    const Byte* unread) {
    const Block squeezed = _mm512_maskz_compress_epi8(keep, result);
    if (out + kBlock <= unread) {
      _mm512_storeu_si512(out, squeezed);
    } else {
      _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(kept)),
                              squeezed);
    }
  }
};

struct Vbmi2Kernel : VectorKernel<Avx512> {
  static constexpr bool kCompresses = true;

  // The general path's bytes and those that only the squeezing needs, made once
  // per scan: splatting a byte inside the loop would take the vector unit that
  // the comparisons wait for.
  struct Consts : VectorKernel<Avx512>::Consts {
    V lf, tab, smallB, smallU, smallL;
  };
  static Consts Prepare(TagLetters letters) {
    return {VectorKernel<Avx512>::Prepare(letters),
            Avx512::Splat('\n'),
            Avx512::Splat('\t'),
            Avx512::Splat('b'),
            Avx512::Splat('u'),
            Avx512::Splat('l')};
  }

  template <bool R, bool S, bool T>
  [[gnu::always_inline]] static std::size_t CompressBlock(const Byte* p, Byte* out, const Consts& k,
                                                          std::size_t& kept) {
    return SqueezeBlock<Avx512Squeeze, R, S, T>(p, out, k, kept);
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
