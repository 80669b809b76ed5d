// The one line a batch shows on a terminal while it works: pages done of the
// total, the rate at which pages are read and the time left. It only says
// what to draw and when; the report writes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velqor::cli {

// "1234/10000 pages (12%), 45.6 MB/s, 0:12 left", in at most `columns` - 1
// characters so that it never wraps (the wipe before the next line would
// only take back its last row): the parts that do not fit are left out.
// `columns` 0: the width is not known.
std::string ProgressText(std::size_t done, std::size_t total, std::uint64_t bytes, double seconds,
                         unsigned columns);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // Redraws at most this often: a terminal cannot be read faster, and a draw
  // per page would cost a write per page.
  static constexpr Clock::duration kEvery = std::chrono::milliseconds(100);

  // `total`: the pages of the run.
  ProgressLine(std::size_t total, unsigned columns);

  // Counts a file done, with `bytes` read for it: a page, or a file copied
  // as it is (--copy-others), whose bytes count but which is no page. Returns
  // the line to draw now: at the first file, then once the last line has
  // stood for kEvery.
  std::optional<std::string> Advance(bool page, std::uint64_t bytes);

 private:
  std::size_t total_;
  unsigned columns_;
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
  Clock::time_point start_;
  std::optional<Clock::time_point> drawn_;
};

}  // namespace velqor::cli
