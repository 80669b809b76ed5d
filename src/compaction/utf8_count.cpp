#include "compaction/utf8_count.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELQOR_HAVE_SSE2 1
#endif

namespace velqor::compaction {
namespace detail {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool Cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the valid UTF-8 sequence that starts at p, or 0 when p begins none.
std::size_t Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && Cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && Cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && Cont(p[2]) && Cont(p[3]) ? 4 : 0;
  }
  return 0;
}

#if VELQOR_HAVE_SSE2
// The count that holds for any bytes (see CountAnyText in the AVX2 unit), 16
// positions at a time with SSE2 alone, which every x86-64 processor has and
// WebAssembly's SIMD provides: the length less the bytes that valid sequences
// take after their lead bytes.
using V16 = __m128i;
V16 Splat16(std::uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); }
V16 AtLeast16(V16 x, std::uint8_t c) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(Splat16(c), x), _mm_setzero_si128());
}
V16 AtMost16(V16 x, std::uint8_t c) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(x, Splat16(c)), _mm_setzero_si128());
}
V16 Is16(V16 x, std::uint8_t c) { return _mm_cmpeq_epi8(x, Splat16(c)); }
V16 Continuation16(V16 x) { return _mm_cmpeq_epi8(_mm_and_si128(x, Splat16(0xC0)), Splat16(0x80)); }
std::size_t Bits16(V16 m) {
  return static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(m))));
}
V16 Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const V16*>(p)); }

std::size_t CountUtf8Sse2(const unsigned char* begin, std::size_t size) {
  const unsigned char* const end = begin + size;
  const unsigned char* p = begin;
  std::size_t taken = 0;
  // The sequences that lead bytes at p..p+15 begin reach at most p+18.
  while (end - p >= 19) {
    const V16 b0 = Load16(p);
    if (_mm_movemask_epi8(b0) != 0) {
      const V16 b1 = Load16(p + 1), b2 = Load16(p + 2), b3 = Load16(p + 3);
      const V16 c1 = Continuation16(b1), c2 = Continuation16(b2), c3 = Continuation16(b3);
      const V16 b1AtLeastA0 = AtLeast16(b1, 0xA0), b1AtLeast90 = AtLeast16(b1, 0x90);
      const V16 two = _mm_and_si128(_mm_and_si128(AtLeast16(b0, 0xC2), AtMost16(b0, 0xDF)), c1);
      const V16 three = _mm_andnot_si128(
          _mm_or_si128(_mm_andnot_si128(b1AtLeastA0, Is16(b0, 0xE0)),
                       _mm_and_si128(b1AtLeastA0, Is16(b0, 0xED))),
          _mm_and_si128(_mm_and_si128(Is16(_mm_and_si128(b0, Splat16(0xF0)), 0xE0), c1), c2));
      const V16 four = _mm_andnot_si128(
          _mm_or_si128(_mm_andnot_si128(b1AtLeast90, Is16(b0, 0xF0)),
                       _mm_and_si128(b1AtLeast90, Is16(b0, 0xF4))),
          _mm_and_si128(_mm_and_si128(_mm_and_si128(AtLeast16(b0, 0xF0), AtMost16(b0, 0xF4)), c1),
                        _mm_and_si128(c2, c3)));
      taken += Bits16(two) + 2 * Bits16(three) + 3 * Bits16(four);
    }
    p += 16;
  }
  std::size_t count = static_cast<std::size_t>(p - begin) - taken;
  // A valid sequence begun before p may reach past it; see CountAnyText.
  const unsigned char* lead = p;
  while (lead > begin && p - lead < 3 && (lead[-1] & 0xC0) == 0x80) --lead;
  if (lead > begin) {
    std::size_t one = 0;
    const unsigned char* after = CountUtf8Scalar(lead - 1, lead, end, one);
    if (after > p) {
      count += static_cast<std::size_t>(after - p);
      p = after;
    }
  }
  CountUtf8Scalar(p, end, end, count);
  return count;
}
#endif

}  // namespace

const unsigned char* CountUtf8Scalar(const unsigned char* p, const unsigned char* stop,
                                     const unsigned char* end, std::size_t& count) {
  while (p < stop) {
    // ASCII eight bytes at a time.
    while (stop - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & kHighBits) break;
      p += 8;
      count += 8;
    }
    while (p < stop && *p < 0x80) ++p, ++count;
    // Non-ASCII stretch: one sequence at a time until ASCII comes back. A
    // sequence may end past `stop`, never past `end`.
    while (p < stop && *p >= 0x80) {
      // Most CJK text: a three-byte sequence with no special second-byte range.
      if (end - p >= 3 && *p >= 0xE1 && *p <= 0xEF && *p != 0xED && Cont(p[1]) && Cont(p[2])) {
        p += 3;
        ++count;
        continue;
      }
      const std::size_t n = Sequence(p, end);
      p += n ? n : 1;
      ++count;
    }
  }
  return p;
}

bool Runs(CountKernel kernel, const Features& f) {
  switch (kernel) {
    case CountKernel::kScalar:
      return true;
    case CountKernel::kSse2:
#if VELQOR_HAVE_SSE2
      return f.sse2;
#else
      return false;
#endif
    case CountKernel::kAvx2:
#if VELQOR_HAVE_X86_UNITS
      return f.avx2 && f.bmi1 && f.popcnt;
#else
      (void)f;
      return false;
#endif
  }
  return false;
}

CountKernel ChooseCount(const Features& features) {
  for (CountKernel kernel : {CountKernel::kAvx2, CountKernel::kSse2}) {
    if (Runs(kernel, features)) return kernel;
  }
  return CountKernel::kScalar;
}

std::size_t CountUtf8With(CountKernel kernel, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if VELQOR_HAVE_X86_UNITS
  if (kernel == CountKernel::kAvx2) return CountUtf8Avx2(p, bytes.size());
#endif
#if VELQOR_HAVE_SSE2
  if (kernel == CountKernel::kSse2) return CountUtf8Sse2(p, bytes.size());
#endif
  (void)kernel;
  std::size_t count = 0;
  CountUtf8Scalar(p, p + bytes.size(), p + bytes.size(), count);
  return count;
}

}  // namespace detail

std::size_t CountUtf8(std::string_view bytes) {
  static const detail::CountKernel kernel =
      detail::ChooseCount(detail::Features::OfThisProcessor());
  return detail::CountUtf8With(kernel, bytes);
}

}  // namespace velqor::compaction
