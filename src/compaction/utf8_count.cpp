#include "compaction/utf8_count.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "compaction/sse2_vec.h"
#include "compaction/utf8_any_text.h"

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
// The count that holds for any bytes (utf8_any_text.h), 16 positions at a time
// with SSE2 alone, which every x86-64 processor has and WebAssembly's SIMD
// provides.
std::size_t CountUtf8Sse2(const unsigned char* begin, std::size_t size) {
  std::size_t count = 0;
  CountAnyText<Sse2>(begin, begin + size, begin + size, count);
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
