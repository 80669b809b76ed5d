/*
 * Answers whether two bytes are one GBK character from a packed table with one row of four 64-bit
 * words per lead byte 0x81-0xFE, and builds one PairTable from it on first use, which every count
 * shares.
 */
#include "charset/gbk_table.h"

#include <cstdint>

namespace velqor::charset {
namespace {

// 126 lead bytes (0x81-0xFE) by 256 trail bits.
constexpr std::uint64_t kPairs[126][4] = {
#include "gbk_pairs.inc"
};

}  // namespace

bool GbkPair(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE) return false;
  return (kPairs[lead - 0x81][trail >> 6] >> (trail & 63)) & 1;
}

const detail::PairTable& GbkTable() {
  static const detail::PairTable table(GbkPair);
  return table;
}

std::size_t CountGbk(std::string_view bytes) { return GbkTable().Count(bytes); }

}  // namespace velqor::charset
