#include "cli/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "compaction/report.h"

namespace velqor::cli {
namespace {

using nlohmann::json;

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // cut short
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (t & 0x3Fu);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                                       static_cast<unsigned char>(bytes[i + 2]));
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A name as JSON: the string itself, and its exact bytes in base64 beside it
// when it is not UTF-8 (the string then shows U+FFFD for each bad byte).
void PutName(json& object, const char* key, const std::string& name) {
  object[key] = name;
  if (!ValidUtf8(name)) object[std::string(key) + "_base64"] = Base64(name);
}

int Percent(std::uint64_t before, std::uint64_t after) {
  if (before == 0) return 0;
  return compaction::PercentSaved(compaction::DecimalText(before), compaction::DecimalText(after));
}

// The percentage exactly as the window reports it; an empty page saves nothing.
std::string Summary(std::uint64_t before, std::uint64_t after) {
  return compaction::DecimalText(before) + " -> " + compaction::DecimalText(after) +
         " characters, " + std::to_string(Percent(before, after)) + "% saved";
}

const char* StatusName(PageResult::Status status) {
  switch (status) {
    case PageResult::Status::Ok:
      return "ok";
    case PageResult::Status::Unchanged:
      return "unchanged";
    case PageResult::Status::DryRun:
      return "dry-run";
    case PageResult::Status::Copied:
      return "copied";
    case PageResult::Status::Failed:
      break;
  }
  return "failed";
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Reporter::Reporter(const Settings& s) : s_(s) {
  if (s.report == ReportFormat::Jsonl) {
    if (s.reportFile.empty()) {
      json_ = stderr;
    } else {
      json_ = std::fopen(s.reportFile.c_str(), "we");
      if (json_ == nullptr) {
        throw FatalError("--report-file " + s.reportFile + ": " + std::strerror(errno));
      }
      ownJson_ = true;
    }
  }
  progress_ = !s.quiet && s.report == ReportFormat::Text && ::isatty(STDERR_FILENO);
}

Reporter::~Reporter() {
  if (ownJson_) std::fclose(json_);
}

void Reporter::Progress(std::size_t index, std::size_t total, const std::string& input) {
  if (!progress_ || total < 2) return;
  std::fprintf(stderr, "\r\x1b[K[%zu/%zu] %s", index + 1, total, input.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Reporter::Line(const std::string& text) {
  if (json_ == stderr) return;  // the report on stderr is JSON only
  if (shown_) {
    std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

void Reporter::Json(const std::string& line) {
  if (json_ == nullptr) return;
  std::fputs(line.c_str(), json_);
  std::fputc('\n', json_);
}

void Reporter::Page(const PageResult& r) {
  const std::string name = r.standardInput ? "standard input" : r.input;
  switch (r.status) {
    case PageResult::Status::Failed:
      ++failed_;
      Line("velqor-compress: " + r.error);
      break;
    case PageResult::Status::Copied:
      ++copied_;
      break;
    default:
      ++done_;
      charsBefore_ += r.charsBefore;
      charsAfter_ += r.charsAfter;
      bytesBefore_ += r.bytesBefore;
      bytesAfter_ += r.bytesAfter;
      if (!s_.quiet && json_ == nullptr) Line(name + ": " + Summary(r.charsBefore, r.charsAfter));
      break;
  }
  if (json_ != nullptr) {
    json j;
    PutName(j, "path", r.input);
    if (!r.output.empty()) PutName(j, "output", r.output);
    j["status"] = StatusName(r.status);
    if (r.status == PageResult::Status::Failed) {
      j["error"] = r.error;
    } else {
      j["bytes_before"] = r.bytesBefore;
      j["bytes_after"] = r.bytesAfter;
      if (r.status != PageResult::Status::Copied) {
        j["chars_before"] = r.charsBefore;
        j["chars_after"] = r.charsAfter;
        j["percent"] = Percent(r.charsBefore, r.charsAfter);
      }
    }
    Json(Dump(j));
  }
}

void Reporter::Note(const std::string& message, bool failure) {
  if (failure) ++problems_;
  if (json_ != nullptr) {
    json j;
    j["notice"] = message;
    j["failed"] = failure;
    Json(Dump(j));
  }
  if (failure || !s_.quiet) Line("velqor-compress: " + message);
}

int Reporter::Finish(std::size_t jobs) {
  if (shown_) {
    std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }
  if (json_ != nullptr) {
    json summary;
    summary["pages"] = done_;
    summary["failed"] = failed_;
    summary["copied"] = copied_;
    summary["bytes_before"] = bytesBefore_;
    summary["bytes_after"] = bytesAfter_;
    summary["chars_before"] = charsBefore_;
    summary["chars_after"] = charsAfter_;
    summary["percent"] = Percent(charsBefore_, charsAfter_);
    Json(Dump(json{{"summary", summary}}));
    std::fflush(json_);
  }
  if (!s_.quiet && json_ == nullptr && jobs > 1) {
    std::string line = "total: " + std::to_string(done_) + (done_ == 1 ? " page, " : " pages, ") +
                       Summary(charsBefore_, charsAfter_);
    if (copied_ > 0) line += "; " + std::to_string(copied_) + (copied_ == 1 ? " file" : " files") + " copied";
    if (failed_ > 0) line += "; " + std::to_string(failed_) + " failed";
    Line(line);
  }
  if (jobs == 0 && !s_.quiet) Line("velqor-compress: no pages found");
  return failed_ > 0 || problems_ > 0 ? kExitPageFailed : kExitOk;
}

}  // namespace velqor::cli
