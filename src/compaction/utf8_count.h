// Counting the characters of UTF-8 text. Pure code with no locale and no
// character-conversion library, so that every build of the engine (the
// browser's included) counts exactly as the desktop tools do.
#pragma once

#include <cstddef>
#include <string_view>

#include "compaction/kernels.h"

namespace velqor::compaction {

// Characters in `bytes` read as UTF-8: a valid sequence (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF) counts one, and so does a byte
// that begins no valid sequence; reading goes on from the byte after it.
std::size_t CountUtf8(std::string_view bytes);

namespace detail {

enum class CountKernel {
  kScalar,  // a sequence at a time, ASCII eight bytes at a time; runs everywhere
  kSse2,    // 16 positions at a time by a formula that holds for any bytes (x86-64,
            // and WebAssembly's SIMD)
  kAvx2,    // 64 bytes at a time, validated as it goes (AVX2, BMI1, POPCNT)
};

// Pure, like the engine's Runs and Choose.
bool Runs(CountKernel kernel, const Features& features);
CountKernel ChooseCount(const Features& features);

// CountUtf8 with the given kernel, which must be available on this processor.
std::size_t CountUtf8With(CountKernel kernel, std::string_view bytes);

// The exact rule one sequence at a time over [p, end), stopping at the first
// character boundary at or after `stop`; adds the characters to `count` and
// returns where it stopped. Each vector kernel falls back on it.
const unsigned char* CountUtf8Scalar(const unsigned char* p, const unsigned char* stop,
                                     const unsigned char* end, std::size_t& count);

// The AVX2 unit's entry, only called when the processor has its instructions.
std::size_t CountUtf8Avx2(const unsigned char* begin, std::size_t size);

}  // namespace detail
}  // namespace velqor::compaction
