// The UTF-8 count that holds for any bytes, written once against a unit's byte
// vectors (sse2_vec.h, avx2_vec.h). Include it only inside that unit, after its
// target pragma, so that it is built for that unit's instructions.
//
// Every byte that is not the second or later byte of a valid sequence begins a
// character: the reading never steps over a byte that is not a continuation
// byte, so it stands at every lead byte, and a continuation byte is read on its
// own unless the valid sequence of the lead byte before it takes it. Valid
// sequences never overlap, and whether a lead byte begins one depends on the
// bytes after it alone. So the count is the length less the bytes that valid
// sequences take after their lead bytes, which a vector's width of positions
// at a time give, valid text or not: about half the speed of a validated
// count, but no byte goes the slow way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "compaction/utf8_count.h"

namespace velqor::compaction::detail {
namespace {

template <typename Vec>
struct AnyText {
  using V = typename Vec::V;

  // Bytes where x >= c, and where x <= c, compared as unsigned.
  static V AtLeast(V x, std::uint8_t c) {
    return Vec::Eq(Vec::SubtractSaturated(Vec::Splat(c), x), Vec::None());
  }
  static V AtMost(V x, std::uint8_t c) {
    return Vec::Eq(Vec::SubtractSaturated(x, Vec::Splat(c)), Vec::None());
  }
  static V Is(V x, std::uint8_t c) { return Vec::Eq(x, Vec::Splat(c)); }
  static V Continuation(V x) {
    return Vec::Eq(Vec::And(x, Vec::Splat(0xC0)), Vec::Splat(0x80));
  }
  static std::size_t Count(V m) { return static_cast<std::size_t>(std::popcount(Vec::Bits(m))); }

  // The bytes after their lead bytes that valid sequences beginning at
  // p .. p + kWidth - 1 take; reads up to p + kWidth + 2.
  static std::size_t Taken(const unsigned char* p) {
    const V b0 = Vec::Load(p);
    if (Vec::Bits(b0) == 0) return 0;
    const V b1 = Vec::Load(p + 1), b2 = Vec::Load(p + 2), b3 = Vec::Load(p + 3);
    const V c1 = Continuation(b1), c2 = Continuation(b2), c3 = Continuation(b3);
    const V b1AtLeastA0 = AtLeast(b1, 0xA0), b1AtLeast90 = AtLeast(b1, 0x90);
    const V two = Vec::And(Vec::And(AtLeast(b0, 0xC2), AtMost(b0, 0xDF)), c1);
    // E0 needs A0-BF after it, ED 80-9F (no surrogates).
    const V three = Vec::AndNot(
        Vec::Or(Vec::AndNot(b1AtLeastA0, Is(b0, 0xE0)), Vec::And(b1AtLeastA0, Is(b0, 0xED))),
        Vec::And(Vec::And(Is(Vec::And(b0, Vec::Splat(0xF0)), 0xE0), c1), c2));
    // F0 needs 90-BF after it, F4 80-8F (nothing above U+10FFFF).
    const V four = Vec::AndNot(
        Vec::Or(Vec::AndNot(b1AtLeast90, Is(b0, 0xF0)), Vec::And(b1AtLeast90, Is(b0, 0xF4))),
        Vec::And(Vec::And(Vec::And(AtLeast(b0, 0xF0), AtMost(b0, 0xF4)), c1), Vec::And(c2, c3)));
    return Count(two) + 2 * Count(three) + 3 * Count(four);
  }
};

// The reading stands at `p`; counts from there to a character boundary at or
// after `stop`, adds the characters to `count` and returns the boundary.
template <typename Vec>
const unsigned char* CountAnyText(const unsigned char* p, const unsigned char* stop,
                                  const unsigned char* end, std::size_t& count) {
  constexpr std::size_t kWidth = Vec::kWidth;
  const unsigned char* const start = p;
  std::size_t taken = 0;
  // The sequences that lead bytes at p .. p + kWidth - 1 begin reach at most
  // p + kWidth + 2.
  while (static_cast<std::size_t>(stop - p) >= kWidth &&
         static_cast<std::size_t>(end - p) >= kWidth + 3) {
    __builtin_prefetch(p + 4096);
    taken += AnyText<Vec>::Taken(p);
    p += kWidth;
  }
  count += static_cast<std::size_t>(p - start) - taken;
  // A valid sequence begun before p may reach past it: the bytes it takes
  // there were subtracted with it, and the reading goes on after them. Its
  // lead byte is the first byte before p that is not a continuation byte.
  const unsigned char* lead = p;
  while (lead > start && p - lead < 3 && (lead[-1] & 0xC0) == 0x80) --lead;
  if (lead > start) {
    std::size_t one = 0;
    const unsigned char* after = CountUtf8Scalar(lead - 1, lead, end, one);
    if (after > p) {
      count += static_cast<std::size_t>(after - p);
      p = after;
    }
  }
  return CountUtf8Scalar(p, stop, end, count);
}

}  // namespace
}  // namespace velqor::compaction::detail
