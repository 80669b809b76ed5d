// What a run tells its user, in English on standard error: a batch its
// failures and a total (with -v a line per page too, on a terminal a progress
// line while it works), one page named alone its own line, a filter nothing
// but its failure. Or, for scripts (--report jsonl), one JSON object per page
// in the order of the inputs, and a summary last.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/settings.h"

namespace velqor::cli {

struct PageResult {
  enum class Status { Ok, Unchanged, DryRun, Copied, Failed };
  Status status = Status::Ok;
  std::string input;   // as the user named it
  bool standardInput = false;
  std::string output;  // empty when nothing is written (dry run, standard output)
  std::uint64_t bytesBefore = 0, bytesAfter = 0;
  std::uint64_t charsBefore = 0, charsAfter = 0;
  Message error;  // the whole message, for a failed page
};

class Reporter {
 public:
  // Throws FatalError when --report-file cannot be opened, UsageError when it
  // names a file the run reads or writes (see ReportClash).
  // `batch`: see IsBatch.
  Reporter(const Settings& settings, const std::vector<Job>& jobs, bool batch);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // A job has passed the workers, with `bytes` read: moves the progress line.
  void Advance(const Job& job, std::uint64_t bytes);
  void Page(const PageResult& result);
  // What the run did besides its pages (put right what an interrupted run
  // left); a failure here fails the run.
  void Note(const Message& message, bool failure);
  // The summary; returns the exit status. A report not written whole (a full
  // disk, a closed standard error) is a failure, said on standard error.
  int Finish(std::size_t jobs);

 private:
  void Line(const std::string& text);
  void Json(const std::string& line);
  // Notes the first failed write to `stream`; returns `ok`.
  bool Wrote(std::FILE* stream, bool ok);

  const Settings& s_;
  std::FILE* json_ = nullptr;
  bool ownJson_ = false;
  int jsonError_ = 0, stderrError_ = 0;  // errno of the first failed write
  bool batch_ = false;
  bool pageLines_ = false;                  // a text line for each page that did not fail
  std::unique_ptr<ProgressLine> progress_;  // on a terminal only
  bool shown_ = false;                      // the progress line is on the screen
  std::size_t done_ = 0, failed_ = 0, copied_ = 0, problems_ = 0;
  std::uint64_t charsBefore_ = 0, charsAfter_ = 0, bytesBefore_ = 0, bytesAfter_ = 0;
};

}  // namespace velqor::cli
