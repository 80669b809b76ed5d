// The Win32 window's figures for a large page, as window_figures gives the
// Qt window's: how long the open click takes, how long from the compress
// click to the question, and the program's peak memory. The window is shown
// (it needs a display: Xvfb under Wine) with a desktop that answers at once,
// and its buttons are clicked as a user's clicks reach them (BM_CLICK).
//
//   win32_window_figures.exe [megabytes=100]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "charset/counted_compaction.h"
#include "figures.h"
#include "pagefiles/pagefiles.h"
#include "pagefiles_win32.h"
#include "window/form1.h"
#include "window/win32_window.h"

namespace {

using velqor::bench::Clock;
using velqor::bench::Ms;

long long PeakKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long long>(counters.PeakWorkingSetSize / 1024);
}

std::string TextOf(HWND control) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return velqor::pagefiles::win32::Narrow(text);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("velqor-figures-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  velqor::bench::InstantDesktop desktop;
  desktop.open_path = velqor::pagefiles::win32::Narrow((dir / "page.htm").wstring());
  desktop.save_path = velqor::pagefiles::win32::Narrow((dir / "compressed.htm").wstring());
  velqor::bench::WritePage(dir / "page.htm", megabytes * 1000 * 1000);

  velqor::window::Form1 form(desktop);
  velqor::window::Win32Window window(form);
  if (window.hwnd() == nullptr) {
    std::fprintf(stderr, "no window: is there a display?\n");
    return 1;
  }
  window.Show();
  using velqor::window::ControlId;
  const long long base_kib = PeakKiB();

  const auto open_start = Clock::now();
  ::SendMessageW(window.Control(ControlId::OpenFile), BM_CLICK, 0, 0);
  const auto open_end = Clock::now();
  const std::string original = TextOf(window.Control(ControlId::HTMLsize));

  const auto compress_start = Clock::now();
  ::SendMessageW(window.Control(ControlId::Compress), BM_CLICK, 0, 0);
  const auto compress_end = Clock::now();
  if (!desktop.asked) {
    std::fprintf(stderr, "the question was never asked\n");
    return 1;
  }

  std::printf("page: %llu bytes, %s; compressed to %s characters (%s)\n",
              static_cast<unsigned long long>(fs::file_size(dir / "page.htm")), original.c_str(),
              form.CompSize.c_str(), form.narrowCharset.name().c_str());
  std::printf("window font: %s, %.1f points at %u dpi (fitted)\n",
              velqor::pagefiles::win32::Narrow(window.WindowFont().lfFaceName).c_str(),
              window.WindowFontPoints(), window.Dpi());
  std::printf("open click:                 %.1f ms\n", Ms(open_end - open_start));
  std::printf("compress click to question: %.1f ms\n", Ms(*desktop.asked - compress_start));
  std::printf("open click to question:     %.1f ms\n",
              Ms(open_end - open_start) + Ms(*desktop.asked - compress_start));
  std::printf("whole compress click (save included): %.1f ms\n", Ms(compress_end - compress_start));
  std::printf("peak working set before the open: %lld KiB\n", base_kib);
  std::printf("peak working set of the program:  %lld KiB\n", PeakKiB());

  // Where the open click goes: the same steps again, outside the window.
  const auto read_start = Clock::now();
  const std::string page = velqor::pagefiles::ReadPage(desktop.open_path);
  const auto read_end = Clock::now();
  const std::size_t characters = velqor::charset::CountCharacters(page, form.narrowCharset);
  const auto count_end = Clock::now();
  std::printf("of which read: %.1f ms, count (%zu characters): %.1f ms\n", Ms(read_end - read_start),
              characters, Ms(count_end - read_end));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
