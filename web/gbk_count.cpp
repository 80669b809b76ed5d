/*
 * Counts GBK characters by looking byte pairs up in a bit table.
 */
#include "gbk_count.h"

#include <cstdint>

namespace velqor::web {
namespace {

// 126 lead bytes (0x81-0xFE) by 256 trail bits.
constexpr std::uint64_t kPairs[126][4] = {
#include "gbk_pairs.inc"
};

}  // namespace

bool GbkPair(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE) return false;
  // Trail 0x80 selects word 2, bit 0.
  return (kPairs[lead - 0x81][trail >> 6] >> (trail & 63)) & 1;
}

std::size_t CountGbk(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  std::size_t count = 0;
  while (p < end) {
    // The size check keeps a lone final lead byte from reading past the end; it counts one.
    p += (*p >= 0x81 && end - p >= 2 && GbkPair(p[0], p[1])) ? 2 : 1;
    ++count;
  }
  return count;
}

}  // namespace velqor::web
