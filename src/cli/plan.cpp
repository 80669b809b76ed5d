/*
 * Turns the files found into the jobs of a run. PlanJobs first throws on option combinations that
 * cannot work. It then gives each file its output: the file itself with --in-place, a path below
 * --out-dir, -o's file, or standard output. It drops a file reached twice for the same output.
 * Later passes over the finished list mark refusals: an output that is an input, an output two
 * jobs share, and standard output that is the very file being read. Refused jobs stay in the list
 * so their reasons are reported, and ReportClash checks the report file against the same jobs.
 */
#include "cli/plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "cli/system.h"

namespace velqor::cli {
namespace {

namespace fs = std::filesystem;

// A listed page's path below the working folder (or --base): empty when it
// lies outside.
std::string BelowBase(const Settings& s, const std::string& page) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // Both sides are resolved against the working folder and normalized before comparing. Example:
  // in /w with --base site, the page site/a/b.html gives a/b.html, while ../x.html gives a path
  // starting with "..", which counts as outside.
  const fs::path base = s.baseGiven ? (cwd / system::FsPath(s.base)).lexically_normal() : cwd;
  const fs::path rel = (cwd / system::FsPath(page)).lexically_normal().lexically_relative(base);
  // "." is the base itself, and an empty result is a path lexically_relative cannot relate to the
  // base; neither has a place below --out-dir.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return "";
  return system::Utf8(rel);
}

}  // namespace

bool IsBatch(const Settings& s, const std::vector<Found>& found) {
  // Even a single entry makes a batch when it came from a folder walk (not listed) or from
  // --files-from.
  return found.size() > 1 ||
         std::any_of(found.begin(), found.end(), [](const Found& f) { return !f.listed; }) ||
         s.filesFromGiven;
}

std::vector<Job> PlanJobs(const Settings& s, const std::vector<Found>& found) {
  const bool several = IsBatch(s, found);
  if (s.outputGiven && s.output != kStdio && several) {
    throw UsageError("-o takes one page; use --out-dir for several pages or a folder");
  }
  if (several && !s.inPlace && !s.outDirGiven && !s.dryRun) {
    throw UsageError("several pages or a folder need --out-dir DIR, --in-place or --dry-run");
  }
  // A trailing separator makes -o name a folder; it is refused here only when nothing exists at
  // that path.
  if (s.outputGiven && s.output != kStdio &&
      system::Separators().find(s.output.back()) != std::string_view::npos) {
    if (system::Examine(s.output).kind == system::PathInfo::Kind::None) {
      throw UsageError("-o " + Shown(s.output) +
                       ": names a folder, which does not exist; -o takes a file");
    }
  }

  std::vector<Job> jobs;
  // The same file reached twice for the same output (a.html a.html,
  // ./a.html, a link to it with --in-place) is one page: doing it twice gains
  // nothing.
  const bool writesFiles = s.inPlace || s.outDirGiven;
  // Keyed by file id and output. With --in-place the output is the file itself, so the id alone
  // decides. Example: a.html and ./a.html share an id, so the second is dropped.
  std::set<std::pair<FileId, std::string>> seen;
  for (const auto& f : found) {
    Job job;
    job.kind = f.kind;
    job.input = f.path;
    job.standardInput = f.standardInput;
    job.folder = f.folder;
    job.name = f.name;
    job.id = f.id;
    // A file that failed during discovery carries its error as the refusal and gets no output and
    // no dedup check.
    if (f.kind == Found::Kind::Failed) {
      job.refusal = f.error;
      jobs.push_back(std::move(job));
      continue;
    }
    if (s.inPlace) {
      job.output = f.path;
    } else if (s.outDirGiven) {
      // Listed pages are placed by their path below the base; pages found in a folder keep the
      // relative path discovery gave them.
      job.relative = f.listed ? BelowBase(s, f.path) : f.relative;
      if (job.relative.empty()) {
        job.refusal.Name(f.path).Text(": lies outside ");
        if (s.baseGiven) {
          job.refusal.Text("--base ").Name(s.base);
        } else {
          job.refusal.Text("the working folder");
        }
        job.refusal.Text(", so it has no place in --out-dir; give --base DIR");
      }
      job.output = system::Utf8(
          (system::FsPath(s.outDir) / system::FsPath(job.relative)).lexically_normal());
    } else if (s.outputGiven && s.output != kStdio) {
      job.output = s.output;
      // As `cat > /dev/null` does: a device or a pipe takes the bytes as they
      // come; there is no file to replace.
      job.toDevice = system::Examine(s.output).kind == system::PathInfo::Kind::Device;
    } else {
      job.toStdout = true;
    }
    job.write = !s.dryRun && !job.toStdout;
    if (writesFiles && job.refusal.empty()) {
      // Only jobs still free of refusals are deduplicated; a refused repeat stays so that its
      // reason is reported.
      if (f.id && !seen.insert({*f.id, s.inPlace ? std::string() : job.output}).second) continue;
    }
    jobs.push_back(std::move(job));
  }

  // Never write over an input unless asked to, be it the job's own page or
  // another job's (that page would be lost to a different page's result), and
  // never let two pages race for one output file.
  std::map<FileId, std::string> inputs;
  for (const auto& job : jobs) {
    if (job.standardInput || job.kind == Found::Kind::Failed) continue;
    // emplace keeps the first input name seen for an id, and that name is what a refusal quotes.
    if (job.id) inputs.emplace(*job.id, job.input);
  }
  std::map<std::string, std::string> claimed;
  for (auto& job : jobs) {
    // With --in-place, writing over the input is the point, so it is skipped; jobs with no output
    // file (standard output) have nothing to check.
    if (!job.refusal.empty() || job.output.empty() || s.inPlace) continue;
    const auto id = IdOf(job.output);
    const auto input = id ? inputs.find(*id) : inputs.end();
    if (input != inputs.end()) {
      job.refusal.Name(job.output);
      // Equal ids mean the job's own page; standard input has no page of its own, so it always
      // gets the message about another input page.
      if (!job.standardInput && job.id == id) {
        job.refusal.Text(": is the page itself; use --in-place to rewrite it");
      } else {
        job.refusal.Text(": is also an input page (")
            .Name(input->second)
            .Text("); it is not written over");
      }
      continue;
    }
    // The first job to name an output string keeps it; later ones are refused and the refusal
    // names the first one's input.
    const auto [it, fresh] = claimed.emplace(job.output, job.input);
    if (!fresh) job.refusal.Name(job.output).Text(": also the output of ").Name(it->second);
  }

  // `velqor-compress a.html >> a.html` would read what it writes; cat refuses
  // this too.
  const system::PathInfo out = system::Standard(1);
  // Only a regular file on standard output can be read back; a terminal or a pipe cannot clash.
  if (std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.toStdout; }) && !s.dryRun &&
      out.kind == system::PathInfo::Kind::File) {
    const FileId outId = out.id;
    for (auto& job : jobs) {
      if (!job.toStdout || !job.refusal.empty()) continue;
      std::optional<FileId> id = job.id;
      if (job.standardInput) {
        const system::PathInfo in = system::Standard(0);
        // When standard input cannot be examined, the id stays empty and never matches.
        id = in.kind == system::PathInfo::Kind::None ? std::nullopt : std::optional(in.id);
      }
      if (id == outId) {
        if (job.standardInput) {
          job.refusal.Text("standard input");
        } else {
          job.refusal.Name(job.input);
        }
        job.refusal.Text(": input file is output file");
      }
    }
  }
  return jobs;
}

std::string ReportClash(const Settings& s, const std::vector<Job>& jobs, FileId report) {
  const std::string name = "--report-file " + Shown(s.reportFile) + ": ";
  auto standard = [&](int stream) {
    const system::PathInfo info = system::Standard(stream);
    return info.kind != system::PathInfo::Kind::None && info.id == report;
  };
  // Returns the first clash found in job order, so the --files-from list is checked only after
  // every job passes.
  for (const auto& job : jobs) {
    if (job.kind == Found::Kind::Failed) continue;
    if (job.input == kStdio ? standard(0) : IdOf(job.input) == report) {
      return name + "is the page " +
             (job.input == kStdio ? "read from standard input" : Shown(job.input)) +
             "; a report never takes a page's place";
    }
    if (job.write && job.refusal.empty() && IdOf(job.output) == report) {
      return name + "is the output of " +
             (job.input == kStdio ? "standard input" : Shown(job.input));
    }
    // Standard output matters only while pages are written there, not in a dry run.
    if (job.toStdout && !s.dryRun && standard(1)) {
      return name + "is standard output, which carries the pages";
    }
  }
  if (s.filesFromGiven &&
      (s.filesFrom == kStdio ? standard(0) : IdOf(s.filesFrom) == report)) {
    return name + "is the list of --files-from";
  }
  return {};
}

}  // namespace velqor::cli
