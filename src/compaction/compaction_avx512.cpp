// The scan built for AVX-512 (byte and word instructions). Only the functions of this
// unit, not the library code it includes, are built for AVX-512, and they are
// only entered after the processor has been asked whether it has AVX512BW.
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
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

#include "avx512_vec.h"
#include "scan.h"

namespace velqor::compaction::detail {

TagTests TestTagsAvx512(const unsigned char* begin, std::size_t size, const Options& options) {
  return TestTags<VectorKernel<Avx512>>(begin, size, options);
}

std::size_t CompactRangeAvx512(unsigned char* begin, std::size_t size, const Options& options,
                               TagTests tags) {
  return CompactRange<VectorKernel<Avx512>>(begin, size, options, tags);
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
