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
#include "figures.h"
#include "desktop/desktop.h"
#include "pagefiles/pagefiles.h"
#include "window/form1.h"
#include "window/qt_window.h"

namespace {

using velqor::bench::Clock;
using velqor::bench::Ms;

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  QApplication app(argc, argv);

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  velqor::bench::InstantDesktop desktop;
  desktop.open_path = dir.filePath("page.htm").toStdString();
  desktop.save_path = dir.filePath("compressed.htm").toStdString();
  velqor::bench::WritePage(desktop.open_path, megabytes * 1000 * 1000);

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
