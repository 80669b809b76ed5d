#include "compaction.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels.h"
#include "scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELQOR_HAVE_SSE2 1
#endif

namespace velqor::compaction {
namespace detail {
namespace {

#if VELQOR_HAVE_SSE2
struct Sse2 {
  using V = __m128i;
  using M = __m128i;
  static constexpr std::size_t kWidth = 16;
  static V Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static V Splat(Byte c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static V Fold(V v, V caseBit) { return _mm_or_si128(v, caseBit); }
  static M Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static M And(M a, M b) { return _mm_and_si128(a, b); }
  static M Or(M a, M b) { return _mm_or_si128(a, b); }
  static M None() { return _mm_setzero_si128(); }
  static std::uint64_t Bits(M m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  }
};
#endif

#if VELQOR_HAVE_X86_UNITS
// Asking for the processor's table first makes the answers right even when the
// engine runs from a static constructor that comes before the runtime's own.
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw");
}
bool HasAvx512Vbmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}
#endif

}  // namespace

bool Available(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar:
      return true;
    case Kernel::kSse2:
#if VELQOR_HAVE_SSE2
      return true;
#else
      return false;
#endif
    case Kernel::kAvx2:
#if VELQOR_HAVE_X86_UNITS
      return HasAvx2();
#else
      return false;
#endif
    case Kernel::kAvx512:
#if VELQOR_HAVE_X86_UNITS
      return HasAvx512();
#else
      return false;
#endif
    case Kernel::kAvx512Vbmi2:
#if VELQOR_HAVE_X86_UNITS
      return HasAvx512Vbmi2();
#else
      return false;
#endif
  }
  return false;
}

Kernel Best() {
#if VELQOR_HAVE_X86_UNITS
  if (HasAvx512Vbmi2()) return Kernel::kAvx512Vbmi2;
  if (HasAvx512()) return Kernel::kAvx512;
  if (HasAvx2()) return Kernel::kAvx2;
#endif
#if VELQOR_HAVE_SSE2
  return Kernel::kSse2;
#else
  return Kernel::kScalar;
#endif
}

std::string CompactWith(Kernel kernel, std::string page, const Options& options) {
#if VELQOR_HAVE_X86_UNITS
  if (kernel == Kernel::kAvx512Vbmi2) return CompactAvx512Vbmi2(std::move(page), options);
  if (kernel == Kernel::kAvx512) return CompactAvx512(std::move(page), options);
  if (kernel == Kernel::kAvx2) return CompactAvx2(std::move(page), options);
#endif
#if VELQOR_HAVE_SSE2
  if (kernel == Kernel::kSse2) {
    return CompactWithKernel<VectorKernel<Sse2>>(std::move(page), options);
  }
#endif
  (void)kernel;
  return CompactWithKernel<ScalarKernel>(std::move(page), options);
}

}  // namespace detail

std::string Compact(std::string page, const Options& options) {
  return detail::CompactWith(detail::Best(), std::move(page), options);
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(find, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + find.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool Contains(std::string_view text, std::string_view sought) {
  return text.find(sought) != std::string_view::npos;
}

}  // namespace velqor::compaction
