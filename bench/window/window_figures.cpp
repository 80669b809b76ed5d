// Figures for a large page in the window: how long the open click takes, how
// long from the compress click to the question, and the program's peak
// memory. The window runs offscreen with a desktop that answers at once, so
// the figures are the tool's own work, not a user's.
//
//   window_figures [megabytes=100]
#include <sys/resource.h>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "charset/counted_compaction.h"
#include "desktop/desktop.h"
#include "pagefiles/pagefiles.h"
#include "window/form1.h"
#include "window/qt_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A page as editors and generators write them: CR LF lines, indentation in
// runs of spaces, tags in several letter cases, Chinese text in UTF-8. Written
// in blocks so that making it does not raise the program's own peak.
void WritePage(const std::string& path, std::size_t bytes) {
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

class InstantDesktop : public velqor::desktop::Desktop {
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
      return velqor::desktop::kButtonYes;
    }
    if (style == 16) std::fprintf(stderr, "error: %s\n", prompt.c_str());
    return velqor::desktop::kButtonOk;
  }
  void OpenInViewer(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  QApplication app(argc, argv);

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  InstantDesktop desktop;
  desktop.open_path = dir.filePath("page.htm").toStdString();
  desktop.save_path = dir.filePath("compressed.htm").toStdString();
  WritePage(desktop.open_path, megabytes * 1000 * 1000);

  // The model behind the Qt window, clicked through its buttons.
  velqor::window::Form1 form(desktop);
  velqor::window::QtWindow window(form);
  using velqor::window::ControlId;
  const long base_kib = PeakRssKiB();

  const auto open_start = Clock::now();
  window.As<QPushButton>(ControlId::OpenFile)->click();
  const auto open_end = Clock::now();
  const std::string original_chars = window.As<QLabel>(ControlId::HTMLsize)->text().toStdString();

  const auto compress_start = Clock::now();
  window.As<QPushButton>(ControlId::Compress)->click();
  const auto compress_end = Clock::now();
  if (!desktop.asked) {
    std::fprintf(stderr, "the question was never asked\n");
    return 1;
  }

  std::printf("page: %lld bytes, %s; compressed to %s characters\n",
              static_cast<long long>(QFileInfo(dir.filePath("page.htm")).size()),
              original_chars.c_str(), form.CompSize.c_str());
  std::printf("open click:                %.1f ms\n", Ms(open_end - open_start));
  std::printf("compress click to question: %.1f ms\n", Ms(*desktop.asked - compress_start));
  std::printf("whole compress click (save included): %.1f ms\n", Ms(compress_end - compress_start));
  std::printf("peak RSS before the open:  %ld KiB\n", base_kib);
  std::printf("peak RSS of the program:   %ld KiB\n", PeakRssKiB());

  // Where the open click goes: the same steps again, outside the window.
  const auto read_start = Clock::now();
  const std::string page = velqor::pagefiles::ReadPage(desktop.open_path);
  const auto read_end = Clock::now();
  const std::size_t characters = velqor::charset::CountCharacters(page, form.narrowCharset);
  const auto count_end = Clock::now();
  std::printf("of which read: %.1f ms, count (%s, %zu characters): %.1f ms\n",
              Ms(read_end - read_start), form.narrowCharset.name().c_str(), characters,
              Ms(count_end - read_end));
  return 0;
}
