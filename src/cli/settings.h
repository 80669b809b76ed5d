// What the command line asked for, once parsed and checked.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compaction/compaction.h"

namespace velqor::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitPageFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr const char* kStdio = "-";

// Bad usage: nothing has been read or written yet; exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The run cannot start (an unusable output folder...); exit status 1.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ReportFormat { Text, Jsonl };

struct Settings {
  std::vector<std::string> inputs;  // as given; "-" is standard input
  std::string output;               // -o
  bool outputGiven = false;
  std::string outDir;               // --out-dir
  bool outDirGiven = false;
  std::string base;                 // --base
  bool baseGiven = false;
  bool inPlace = false;
  bool dryRun = false;
  bool quiet = false;
  bool verbose = false;   // a line for every page of a batch too
  std::string filesFrom;  // --files-from
  bool filesFromGiven = false;
  bool nulSeparated = false;
  std::vector<std::string> extensions{"htm", "html"};  // lower case, no dot
  std::vector<std::string> globs;
  std::vector<std::string> excludes;
  bool hidden = false;
  bool follow = false;
  bool copyOthers = false;
  unsigned jobs = 0;  // 0: one per core
  ReportFormat report = ReportFormat::Text;
  bool reportGiven = false;  // --report or --report-file: a filter reports too
  std::string reportFile;  // empty: standard error
  compaction::Options options;

  bool ToStdout() const { return !inPlace && !outDirGiven && (!outputGiven || output == kStdio); }
};

// Parses argv. Returns the settings, or the exit status when the run ends
// here (--help, --version, bad usage: the message is already printed).
std::optional<Settings> ParseCommandLine(int argc, char** argv, int& exitStatus);

// Bad usage on standard error: the message after the program's name, then
// where to read how it is used.
void PrintUsageError(const std::string& message);

}  // namespace velqor::cli
