// The UTF-8 count built for AVX2: 64 bytes at a time, validating as it goes.
//
// In valid UTF-8 the characters are the bytes that are not continuation bytes
// (0x80-0xBF), which a compare and a population count give for a whole block.
// Whether the text is valid is checked alongside by the table lookups of
// Keiser and Lemire ("Validating UTF-8 in less than one instruction per
// byte", 2021): each byte and the one before it are looked up by their
// nibbles in three 16-entry tables, whose AND is non-zero exactly where the
// pair cannot occur in valid UTF-8, and the bytes that must be the third or
// fourth of a sequence are checked against the bytes three and two before.
// A block found in error is not counted this way: the count goes back to the
// last place known to start a character (before a sequence that the checked
// text leaves open), and a count that holds for any bytes (CountAnyText) takes
// over from there for a stretch; then the validated loop starts afresh at a
// character boundary, so one bad byte costs a stretch at half speed, not the
// rest of the page.
// Only the functions of this unit are built for AVX2, and they are only entered
// after the processor has been asked whether it has it.
#include <immintrin.h>

// Everything the count includes comes first, built as usual: an inline library
// function compiled here may be the copy the linker keeps for the whole program.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compaction/kernels.h"
#include "compaction/utf8_count.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,popcnt")
#endif

#include "avx2_vec.h"
#include "utf8_any_text.h"

namespace velqor::compaction::detail {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kPrefetchDistance = 4096;
constexpr std::size_t kStretch = 4096;

using V = __m256i;

V Splat(std::uint8_t c) { return _mm256_set1_epi8(static_cast<char>(c)); }

// The same 16-byte table in both halves, for a lookup by nibble.
V Table(std::uint8_t t0, std::uint8_t t1, std::uint8_t t2, std::uint8_t t3, std::uint8_t t4,
        std::uint8_t t5, std::uint8_t t6, std::uint8_t t7, std::uint8_t t8, std::uint8_t t9,
        std::uint8_t t10, std::uint8_t t11, std::uint8_t t12, std::uint8_t t13, std::uint8_t t14,
        std::uint8_t t15) {
  return _mm256_setr_epi8(
      static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2), static_cast<char>(t3),
      static_cast<char>(t4), static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
      static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
      static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14),
      static_cast<char>(t15), static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2),
      static_cast<char>(t3), static_cast<char>(t4), static_cast<char>(t5), static_cast<char>(t6),
      static_cast<char>(t7), static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10),
      static_cast<char>(t11), static_cast<char>(t12), static_cast<char>(t13),
      static_cast<char>(t14), static_cast<char>(t15));
}

// The error classes of a pair of bytes (first, second).
constexpr std::uint8_t kTooShort = 1 << 0;      // a lead byte, then no continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation byte
constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0, then 80-9F
constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 then 90-BF, or F5-FF then a continuation
constexpr std::uint8_t kSurrogate = 1 << 4;     // ED, then A0-BF
constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0 or C1, then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5-FF, then 80-8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0, then 80-8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // two continuation bytes
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

struct Tables {
  V firstHigh, firstLow, secondHigh, nibble, thirdFloor, fourthFloor, high, incompleteMax,
      notContinuation;
};

Tables MakeTables() {
  Tables t;
  t.firstHigh = Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                      kTooLong, kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2,
                      kTooShort, kTooShort | kOverlong3 | kSurrogate,
                      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
  t.firstLow = Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry,
                     kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                     kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
  t.secondHigh =
      Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort,
            kTooShort, kTooShort);
  t.nibble = Splat(0x0F);
  t.thirdFloor = Splat(0xE0 - 0x80);   // a byte two after E0-FF ...
  t.fourthFloor = Splat(0xF0 - 0x80);  // ... or three after F0-FF must continue
  t.high = Splat(0x80);
  // A block that ends in a sequence's lead byte or inside a sequence: any of
  // its last three bytes above these.
  t.incompleteMax =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  t.notContinuation = Splat(static_cast<std::uint8_t>(-65));  // 0xBF as a signed byte
  return t;
}

// The bytes N places before each byte of `in`, the first ones from `prev`.
template <int N>
V Before(V in, V prev) {
  return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

V HighNibble(V v, V nibble) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble); }

// Non-zero where `in`, read after `prev`, breaks UTF-8.
V Errors(V in, V prev, const Tables& t) {
  const V prev1 = Before<1>(in, prev);
  const V special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(t.firstHigh, HighNibble(prev1, t.nibble)),
                       _mm256_shuffle_epi8(t.firstLow, _mm256_and_si256(prev1, t.nibble))),
      _mm256_shuffle_epi8(t.secondHigh, HighNibble(in, t.nibble)));
  const V third = _mm256_subs_epu8(Before<2>(in, prev), t.thirdFloor);
  const V fourth = _mm256_subs_epu8(Before<3>(in, prev), t.fourthFloor);
  const V mustContinue = _mm256_and_si256(_mm256_or_si256(third, fourth), t.high);
  return _mm256_xor_si256(mustContinue, special);
}

std::size_t Characters(V v, const Tables& t) {
  const auto bits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, t.notContinuation)));
  return static_cast<std::size_t>(_mm_popcnt_u32(bits));
}

// The last character boundary at or before `at` that the text before `at`
// proves: before a lead byte among the last three whose sequence would reach
// `at` or past it, else `at` itself. The text before is valid as far as it
// goes, so at most one such lead byte is there.
const unsigned char* Boundary(const unsigned char* from, const unsigned char* at) {
  const unsigned char* q = at;
  while (q > from && at - q < 3 && (q[-1] & 0xC0) == 0x80) --q;
  if (q == from) return at;
  const unsigned char lead = q[-1];
  const std::ptrdiff_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return (q - 1) + length > at ? q - 1 : at;
}

}  // namespace

std::size_t CountUtf8Avx2(const unsigned char* begin, std::size_t size) {
  const Tables t = MakeTables();
  const unsigned char* const end = begin + size;
  const unsigned char* p = begin;
  std::size_t count = 0;
  while (static_cast<std::size_t>(end - p) >= kBlock) {
    // A fresh start at a character boundary: as if ASCII came before.
    const unsigned char* const start = p;
    V prev = _mm256_setzero_si256();
    V incomplete = _mm256_setzero_si256();
    V error = _mm256_setzero_si256();
    std::size_t counted = 0;
    while (static_cast<std::size_t>(end - p) >= kBlock) {
      // Without asking ahead the loop waits on memory on pages larger than the
      // caches: it reads faster than the processor's own guessing fetches.
      _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchDistance), _MM_HINT_T0);
      const V a = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
      const V b = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 32));
      if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
        // All ASCII: right only if the block before ended a sequence.
        error = _mm256_or_si256(error, incomplete);
        incomplete = _mm256_setzero_si256();
        counted += kBlock;
      } else {
        error = _mm256_or_si256(error, Errors(a, prev, t));
        error = _mm256_or_si256(error, Errors(b, a, t));
        incomplete = _mm256_subs_epu8(b, t.incompleteMax);
        counted += Characters(a, t) + Characters(b, t);
      }
      prev = b;
      if (!_mm256_testz_si256(error, error)) [[unlikely]]
        break;
      count += counted;
      counted = 0;
      p += kBlock;
    }
    // Here the text from `start` to `p` is valid, but for a sequence it may
    // leave open at `p`, and is counted; the block at `p` is not.
    const unsigned char* boundary = Boundary(start, p);
    if (boundary != p) --count;  // the open sequence's lead byte was counted
    // Past the block in error, a stretch whatever it holds (or the last
    // bytes), to a character boundary, from which the validated loop starts
    // afresh: text in another character set fails every block, and then
    // costs one wasted block a stretch.
    const unsigned char* stop =
        static_cast<std::size_t>(end - p) >= kStretch + kBlock ? p + kStretch : end;
    p = CountAnyText<Avx2>(boundary, stop, end, count);
  }
  if (p < end) {
    p = CountUtf8Scalar(p, end, end, count);
  }
  return count;
}

}  // namespace velqor::compaction::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
