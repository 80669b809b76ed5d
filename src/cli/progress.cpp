#include "cli/progress.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace velqor::cli {
namespace {

// Decimal units, as disks and networks are sold: 45.6 MB/s.
std::string RateText(double bytesPerSecond) {
  static constexpr const char* kUnits[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"};
  std::size_t unit = 0;
  while (bytesPerSecond >= 999.95 && unit + 1 < std::size(kUnits)) {
    bytesPerSecond /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytesPerSecond, kUnits[unit]);
  return text;
}

// m:ss, or h:mm:ss past an hour; rounded up, so "0:00" means done.
std::string TimeText(double seconds) {
  const auto whole = static_cast<unsigned long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, std::uint64_t bytes, double seconds,
                         unsigned columns) {
  std::string parts[3];
  parts[0] = std::to_string(done) + "/" + std::to_string(total) + " pages";
  if (total > 0) parts[0] += " (" + std::to_string(done * 100 / total) + "%)";
  if (seconds > 0) {
    parts[1] = RateText(static_cast<double>(bytes) / seconds);
    // Pages so far stand for the pages to come: a page's size is only known
    // once it is read.
    if (done > 0 && done <= total) {
      parts[2] = TimeText(seconds * static_cast<double>(total - done) / static_cast<double>(done)) +
                 " left";
    }
  }
  // Whole parts only, as many as fit: a rate cut to "68" would read as
  // another number. Only ASCII here, so a character is a column.
  const std::size_t room = columns > 1 ? columns - 1 : std::string::npos;
  std::string line = parts[0].substr(0, room);
  for (std::size_t i = 1; i < std::size(parts); ++i) {
    if (parts[i].empty() || line.size() + 2 + parts[i].size() > room) break;
    line += ", " + parts[i];
  }
  return line;
}

ProgressLine::ProgressLine(std::size_t total, unsigned columns)
    : total_(total), columns_(columns), start_(Clock::now()) {}

std::optional<std::string> ProgressLine::Advance(bool page, std::uint64_t bytes) {
  if (page) ++done_;
  bytes_ += bytes;
  const auto now = Clock::now();
  if (drawn_ && now - *drawn_ < kEvery) return std::nullopt;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  return ProgressText(done_, total_, bytes_, seconds, columns_);
}

}  // namespace velqor::cli
