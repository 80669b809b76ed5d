// What the user is told about a compaction: size texts, the percentage saved
// and the Yes/No question. All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velqor::compaction {

// Message box styles: icon plus buttons.
inline constexpr int kStyleError = 16;        // error icon, OK
inline constexpr int kStyleInformation = 64;  // information icon, OK
inline constexpr int kStyleYesNo = 68;        // information icon, Yes (default) and No
inline constexpr int kAnswerYes = 6;

// Base-ten digits, no sign, no grouping, no leading zeros.
std::string DecimalText(std::uint64_t number);

// "文件大小：250 字节"
std::string SizeText(std::uint64_t length);
std::string SizeText(std::string_view decimal);

// 100 - floor(compSize * 100 / origSize), in double precision: 250 and 199
// give 21. Both sizes are decimal texts, origSize is never "0" and compSize
// never above it; if they were, the answer would be 0.
int PercentSaved(std::string_view origSize, std::string_view compSize);

struct Message {
  std::string prompt;
  std::string title;
  int style;
};

// The four-line report and save question, CR LF between lines, title
// "压缩信息", style 68.
Message Confirmation(std::string_view origSize, std::string_view compSize);

}  // namespace velqor::compaction
