// What the window figures share on every system: the page they open and a
// desktop that answers at once, so that the figures are the tool's own work,
// not a user's.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace velqor::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A page as editors and generators write them: CR LF lines, indentation in
// runs of spaces, tags in several letter cases, Chinese text in UTF-8. Written
// in blocks so that making it does not raise the program's own peak.
inline void WritePage(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>网页压缩测试</title>\r\n"
         "</head>\r\n<body>\r\n";
  std::string block;
  std::size_t written = 0;
  for (unsigned item = 0; written < bytes; ++item) {
    block.clear();
    for (int i = 0; i < 64; ++i, ++item) {
      block += "    <div class=\"item\" id=\"item" + std::to_string(item) + "\">\r\n";
      block += "        <h2>第" + std::to_string(item) + "节：网页压缩工具</h2>\r\n";
      block += "        <p>这是一段用于测试的中文文本，   包含 <strong>重点</strong> 和";
      block += " <STRONG>强调</STRONG> 以及 <a href=\"page" + std::to_string(item % 97) +
               ".htm\">链接</a>。</p>\r\n";
      block +=
          "        <blockquote>\r\n            引用的内容 quoted text      with spaces\r\n"
          "        </blockquote>\r\n";
      block +=
          "        <table>\r\n            <tr><td>一</td><td>二</td></tr>\r\n"
          "        </table>\r\n";
      block += "    </div>\r\n";
    }
    out << block;
    written += block.size();
  }
  out << "</body>\r\n</html>\r\n";
}

// Opens and saves the given names, answers Yes at once and notes when the
// question came.
class InstantDesktop : public desktop::Desktop {
 public:
  std::string open_path;
  std::string save_path;
  std::optional<Clock::time_point> asked;

  std::optional<std::string> PickOpenFile(const std::string&, const std::string&) override {
    return open_path;
  }
  std::optional<std::string> PickSaveFile(const std::string&, const std::string&) override {
    return save_path;
  }
  int MsgBox(const std::string& prompt, int style, const std::string&) override {
    if (style == 68) {
      asked = Clock::now();
      return desktop::kButtonYes;
    }
    if (style == 16) std::fprintf(stderr, "error: %s\n", prompt.c_str());
    return desktop::kButtonOk;
  }
  void OpenInViewer(const std::string&) override {}
};

}  // namespace velqor::bench
