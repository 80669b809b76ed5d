// The scan built for AVX-512 (byte and word instructions) without VBMI2: it
// squeezes every block after the first change whole, as the VBMI2 build does,
// but with no byte compress it squeezes the kept bytes by shuffles from a
// table. Only the functions of this unit, not the library code it includes,
// are built for AVX-512 and POPCNT, and they are only entered after the
// processor has been asked whether it has them.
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
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,popcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,popcnt")
#endif

#include "avx512_squeeze.h"
#include "avx512_vec.h"
#include "scan.h"
#include "squeeze.h"

namespace velqor::compaction::detail {
namespace {

struct Avx512Kernel : Avx512Squeezing {
  // The lanes go through memory: GCC's lane extracts warn of an undefined
  // value they use on purpose.
  static void StoreWhole(Byte* out, V block, std::uint64_t keep) {
    alignas(64) Byte bytes[kBlock];
    _mm512_store_si512(bytes, block);
    const auto lane = [&bytes](std::size_t i) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    };
    StoreByShuffles(out, {{lane(0), lane(1), lane(2), lane(3)}}, keep);
  }
};

}  // namespace

TagTests TestTagsAvx512(const unsigned char* begin, std::size_t size, const Options& options) {
  return TestTags<Avx512Kernel>(begin, size, options);
}

std::size_t CompactRangeAvx512(unsigned char* begin, std::size_t size, const Options& options,
                               TagTests tags) {
  return CompactRange<Avx512Kernel>(begin, size, options, tags);
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
