// The scan built for AVX-512 with VBMI2, whose byte compress squeezes a 64-byte
// block's kept bytes together in one instruction, so that every block after
// the first change is rewritten whole (squeeze.h). Only the functions of this
// unit, not the library code it includes, are built for these instructions,
// and they are only entered after the processor has been asked whether it has
// them.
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

#include "avx512_squeeze.h"
#include "avx512_vec.h"
#include "scan.h"
#include "squeeze.h"

namespace velqor::compaction::detail {
namespace {

struct Vbmi2Kernel : Avx512Squeezing {
  // The byte compress squeezes the kept bytes in one instruction.
  static void StoreWhole(Byte* out, V block, std::uint64_t keep) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, block));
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
