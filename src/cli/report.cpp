#include "cli/report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cli/system.h"
#include "compaction/report.h"

namespace velqor::cli {
namespace {

using nlohmann::json;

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
  if (!ValidUtf8(name)) object[std::string(key) + "_base64"] = Base64(system::NameBytes(name));
}

int Percent(std::uint64_t before, std::uint64_t after) {
  if (before == 0) return 0;
  return compaction::PercentSaved(compaction::DecimalText(before), compaction::DecimalText(after));
}

// The percentage exactly as the window reports it; an empty page saves nothing.
std::string Summary(std::uint64_t before, std::uint64_t after, bool dryRun) {
  const std::string percent = std::to_string(Percent(before, after)) + "%";
  return compaction::DecimalText(before) + " -> " + compaction::DecimalText(after) +
         " characters, " + (dryRun ? "would save " + percent : percent + " saved");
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

Reporter::Reporter(const Settings& s, const std::vector<Job>& jobs, bool batch)
    : s_(s), batch_(batch) {
  if (s.report == ReportFormat::Jsonl) {
    if (s.reportFile.empty()) {
      json_ = stderr;
    } else {
      // Opened without truncating: a report file that is one of the run's own
      // files, by whatever name, is refused before a byte of it changes.
      json_ = system::OpenReportFile(s.reportFile, [&](pagefiles::FileId report) {
        return ReportClash(s, jobs, report);
      });
      ownJson_ = true;
    }
  }
  // Standard input to standard output is a filter, silent when all is well
  // as cat and gzip -c are; unless a report is asked for.
  const bool filter = !batch && jobs.size() == 1 && jobs.front().standardInput &&
                      jobs.front().toStdout && !s.dryRun;
  const bool text = !s.quiet && json_ == nullptr;
  pageLines_ = text && (batch ? s.verbose : !filter || s.verbose || s.reportGiven);
  const std::optional<unsigned> terminal = system::ErrorTerminalColumns();
  if (text && batch && terminal) {
    const unsigned columns = *terminal;
    const auto pages = std::count_if(jobs.begin(), jobs.end(),
                                     [](const Job& j) { return j.kind != Found::Kind::Other; });
    progress_ = std::make_unique<ProgressLine>(static_cast<std::size_t>(pages), columns);
  }
}

Reporter::~Reporter() {
  if (ownJson_) std::fclose(json_);
}

bool Reporter::Wrote(std::FILE* stream, bool ok) {
  if (!ok) {
    int& first = stream == stderr ? stderrError_ : jsonError_;
    if (first == 0) first = errno != 0 ? errno : EIO;
  }
  return ok;
}

void Reporter::Advance(const Job& job, std::uint64_t bytes) {
  if (!progress_) return;
  const auto line = progress_->Advance(job.kind != Found::Kind::Other, bytes);
  if (!line) return;
  // Written over the last one, then the rest of that one wiped.
  Wrote(stderr, std::fprintf(stderr, "\r%s\x1b[K", line->c_str()) >= 0);
  shown_ = true;
}

void Reporter::Line(const std::string& text) {
  if (json_ == stderr) return;  // the report on stderr is JSON only
  if (shown_) {
    Wrote(stderr, std::fputs("\r\x1b[K", stderr) != EOF);
    shown_ = false;
  }
  Wrote(stderr, std::fprintf(stderr, "%s\n", text.c_str()) >= 0);
}

void Reporter::Json(const std::string& line) {
  if (json_ == nullptr) return;
  Wrote(json_, std::fwrite(line.data(), 1, line.size(), json_) == line.size() &&
                   std::fputc('\n', json_) != EOF);
}

void Reporter::Page(const PageResult& r) {
  const std::string name = r.standardInput ? "standard input" : Shown(r.input);
  switch (r.status) {
    case PageResult::Status::Failed:
      ++failed_;
      Line("velqor-compress: " + r.error.shown());
      break;
    case PageResult::Status::Copied:
      ++copied_;
      if (pageLines_) Line(name + (s_.dryRun ? ": would be copied" : ": copied"));
      break;
    default:
      ++done_;
      charsBefore_ += r.charsBefore;
      charsAfter_ += r.charsAfter;
      bytesBefore_ += r.bytesBefore;
      bytesAfter_ += r.bytesAfter;
      if (pageLines_) Line(name + ": " + Summary(r.charsBefore, r.charsAfter, s_.dryRun));
      break;
  }
  if (json_ != nullptr) {
    json j;
    PutName(j, "path", r.input);
    // null when nothing is written: a refused page, a dry run, an unchanged
    // page, standard output.
    if (r.output.empty()) {
      j["output"] = nullptr;
    } else {
      PutName(j, "output", r.output);
    }
    j["status"] = StatusName(r.status);
    if (r.status == PageResult::Status::Failed) {
      j["error"] = r.error.raw();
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

void Reporter::Note(const Message& message, bool failure) {
  if (failure) ++problems_;
  if (json_ != nullptr) {
    json j;
    PutName(j, "notice", message.raw());
    j["failed"] = failure;
    Json(Dump(j));
  }
  // Said even with -q: it tells of an earlier run that did not end well.
  Line("velqor-compress: " + message.shown());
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
    Wrote(json_, std::fflush(json_) == 0);
    if (ownJson_) {
      ownJson_ = false;
      Wrote(json_, std::fclose(json_) == 0);
    }
  }
  if (batch_ && !s_.quiet && json_ == nullptr && jobs > 0) {
    std::string line = (s_.dryRun ? "dry run: " : "total: ") + std::to_string(done_) +
                       (done_ == 1 ? " page, " : " pages, ") +
                       Summary(charsBefore_, charsAfter_, s_.dryRun);
    if (copied_ > 0) {
      line += "; " + std::to_string(copied_) + (copied_ == 1 ? " file " : " files ") +
              (s_.dryRun ? "would be copied" : "copied");
    }
    if (failed_ > 0) line += "; " + std::to_string(failed_) + " failed";
    Line(line);
  }
  if (jobs == 0 && !s_.quiet) Line("velqor-compress: no pages found");
  int status = failed_ > 0 || problems_ > 0 ? kExitPageFailed : kExitOk;
  if (jsonError_ != 0) {
    Wrote(stderr,
          std::fprintf(stderr, "velqor-compress: --report-file %s: %s; the report is incomplete\n",
                       Shown(s_.reportFile).c_str(), ErrorText(jsonError_).c_str()) >= 0);
    status = kExitPageFailed;
  }
  if (stderrError_ != 0) {
    // Standard error may work again (a disk that got space back); if not, the
    // status still says it.
    std::fprintf(stderr, "velqor-compress: standard error: %s; the report is incomplete\n",
                 ErrorText(stderrError_).c_str());
    status = kExitPageFailed;
  }
  return status;
}

}  // namespace velqor::cli
