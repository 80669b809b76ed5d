// From the files found to the jobs of a run: where each result goes, and which
// pages are refused before anything is read.
#pragma once

#include <string>
#include <vector>

#include "cli/discovery.h"
#include "cli/settings.h"

namespace velqor::cli {

struct Job {
  Found::Kind kind = Found::Kind::Page;
  std::string input;     // as the user sees it ("-" for standard input)
  bool standardInput = false;
  // Found in a folder: read and replaced there (see Found); with -L through
  // the path, checked against `id`.
  NodeRef folder;
  std::string name;
  std::optional<FileId> id;
  std::string output;    // the file written: the page itself, -o's file, or below --out-dir
  std::string relative;  // with --out-dir: the output's path below it
  bool toStdout = false;
  bool toDevice = false;  // -o names a character device or a FIFO: written to, not replaced
  bool write = false;     // false for a dry run and for standard output
  Message refusal;        // set when the job must not run
};

// Whether the run is a batch: more than one page, a folder or a list. A batch
// reports its total; one page named alone reports itself.
bool IsBatch(const Settings& settings, const std::vector<Found>& found);

// Throws UsageError for combinations that make no sense.
std::vector<Job> PlanJobs(const Settings& settings, const std::vector<Found>& found);

// Why the report may not be written to the file `report`: it is an input
// page, an output, standard output while pages go there, or the list of
// --files-from. Empty when it may.
std::string ReportClash(const Settings& settings, const std::vector<Job>& jobs, FileId report);

}  // namespace velqor::cli
