#include "report.h"

#include <cmath>

namespace velqor::compaction {
namespace {

double ReadNumber(std::string_view decimal) {
  double value = 0;
  for (char c : decimal) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string DecimalText(std::uint64_t number) { return std::to_string(number); }

std::string SizeText(std::uint64_t length) { return SizeText(DecimalText(length)); }

std::string SizeText(std::string_view decimal) {
  std::string text = "文件大小：";
  text += decimal;
  text += " 字节";
  return text;
}

int PercentSaved(std::string_view origSize, std::string_view compSize) {
  const double orig = ReadNumber(origSize);
  const double whole = std::floor(ReadNumber(compSize) * 100.0 / orig);
  // Outside the contract the quotient may be infinite, not a number or beyond an
  // int; the answer then stays at 0 rather than being undefined.
  if (!(orig > 0) || !(whole < 100)) return 0;
  return 100 - static_cast<int>(whole);
}

Message Confirmation(std::string_view origSize, std::string_view compSize) {
  std::string prompt = "原大小：";
  prompt += origSize;
  prompt += " 字节 → 压缩后大小：";
  prompt += compSize;
  prompt += " 字节\r\n压缩减小比例:：";
  prompt += std::to_string(PercentSaved(origSize, compSize));
  prompt += "%\r\n\r\n保存已经压缩的网页吗?";
  return {prompt, "压缩信息", kStyleYesNo};
}

}  // namespace velqor::compaction
