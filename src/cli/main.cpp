// velqor-compress: the window's compaction passes over pages from the command
// line. Report lines and errors go to standard error, so standard output
// carries nothing but page bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "compaction/compaction.h"
#include "compaction/report.h"
#include "pagefiles/cleanup.h"
#include "pagefiles/pagefiles.h"

#ifndef VELQOR_VERSION
#define VELQOR_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;
namespace compaction = velqor::compaction;
namespace pagefiles = velqor::pagefiles;

constexpr int kExitOk = 0;
constexpr int kExitPageFailed = 1;
constexpr int kExitUsage = 2;
constexpr const char* kStdio = "-";

// One page: where it comes from and where it goes. An empty destination with
// toStdout false means a dry run.
struct Job {
  std::string input;
  std::string output;
  bool toStdout = false;
  std::string refusal;  // set when the job must not run, with the reason
};

struct Settings {
  std::vector<std::string> inputs;
  std::string output;
  std::string outDir;
  bool inPlace = false;
  bool dryRun = false;
  bool quiet = false;
  compaction::Options options;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Console {
 public:
  explicit Console(bool progress) : progress_(progress) {}

  void Progress(std::size_t done, std::size_t total, const std::string& name) {
    if (!progress_) return;
    std::fprintf(stderr, "\r\x1b[K[%zu/%zu] %s", done + 1, total, name.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void Line(const std::string& text) {
    ClearProgress();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  void Error(const std::string& text) { Line("velqor-compress: " + text); }
  void ClearProgress() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }

 private:
  bool progress_;
  bool shown_ = false;
};

bool IsPageName(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".htm" || ext == ".html";
}

// A file as the system knows it, whatever name or link leads to it.
using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The pages under a folder, in name order. A subfolder that cannot be listed is
// a failure of its own; the others are still searched. Symbolic links to
// folders are not followed (no loops), and the output folder is skipped so a
// rerun does not compact its own results.
void CollectPages(const fs::path& dir, const std::optional<FileId>& outDir,
                  std::vector<fs::path>& pages, std::vector<std::string>& errors) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) {
    errors.push_back(dir.string() + ": " + ec.message());
    return;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::error_code typeError;
    if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
      if (outDir && IdOf(entry.path().string()) == outDir) continue;
      CollectPages(entry.path(), outDir, pages, errors);
    } else if (IsPageName(entry.path()) && entry.is_regular_file(typeError)) {
      pages.push_back(entry.path());
    }
  }
}

std::vector<Job> PlanJobs(const Settings& s, std::vector<std::string>& errors) {
  if (s.inputs.empty()) throw UsageError("no page given");
  const bool hasStdin = std::find(s.inputs.begin(), s.inputs.end(), kStdio) != s.inputs.end();
  if (hasStdin && s.inputs.size() > 1) {
    throw UsageError("- (standard input) cannot be mixed with other pages");
  }
  if (hasStdin && (s.inPlace || !s.outDir.empty())) {
    throw UsageError("standard input goes to standard output or to -o FILE");
  }
  const bool anyFolder = std::any_of(s.inputs.begin(), s.inputs.end(), IsDirectory);
  const bool several = s.inputs.size() > 1 || anyFolder;
  if (!s.output.empty() && several) {
    throw UsageError("-o takes one page; use --out-dir for several pages or a folder");
  }
  if (several && !s.inPlace && s.outDir.empty() && !s.dryRun) {
    throw UsageError("several pages or a folder need --out-dir DIR, --in-place or --dry-run");
  }

  const std::optional<FileId> outDirId = s.outDir.empty() ? std::nullopt : IdOf(s.outDir);
  std::vector<Job> jobs;
  auto add = [&](const std::string& input, const fs::path& relative) {
    Job job;
    job.input = input;
    if (s.dryRun) {
      // Reports only.
    } else if (s.inPlace) {
      job.output = input;
    } else if (!s.outDir.empty()) {
      job.output = (fs::path(s.outDir) / relative).lexically_normal().string();
    } else if (!s.output.empty() && s.output != kStdio) {
      job.output = s.output;
    } else {
      job.toStdout = true;
    }
    jobs.push_back(std::move(job));
  };

  for (const auto& input : s.inputs) {
    if (input != kStdio && IsDirectory(input)) {
      std::vector<fs::path> pages;
      CollectPages(input, outDirId, pages, errors);
      for (const auto& page : pages) add(page.string(), page.lexically_relative(input));
    } else {
      add(input, fs::path(input).filename());
    }
  }

  // Never write over an input unless asked to, be it the job's own page or
  // another job's (that page would be lost to a different page's result), and
  // never let two pages race for one output file.
  std::map<FileId, std::string> inputs;
  for (const auto& job : jobs) {
    if (job.input == kStdio) continue;
    if (const auto id = IdOf(job.input)) inputs.emplace(*id, job.input);
  }
  std::map<std::string, std::string> claimed;
  for (auto& job : jobs) {
    if (job.output.empty() || s.inPlace) continue;
    const auto id = IdOf(job.output);
    const auto input = id ? inputs.find(*id) : inputs.end();
    if (input != inputs.end()) {
      job.refusal = job.input != kStdio && IdOf(job.input) == id
                        ? job.output + ": is the page itself; use --in-place to rewrite it"
                        : job.output + ": is also an input page (" + input->second +
                              "); it is not written over";
      continue;
    }
    const auto [it, fresh] = claimed.emplace(job.output, job.input);
    if (!fresh) job.refusal = job.output + ": also the output of " + it->second;
  }
  return jobs;
}

std::string ReadStandardInput() {
  std::string bytes;
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "standard input");
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void WriteStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "standard output");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Sizes {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

// The percentage exactly as the window reports it; an empty page saves nothing
// (the window refuses empty pages, so it never divides by zero there either).
std::string Summary(const Sizes& sizes) {
  const std::string before = compaction::DecimalText(sizes.before);
  const std::string after = compaction::DecimalText(sizes.after);
  const int percent = sizes.before == 0 ? 0 : compaction::PercentSaved(before, after);
  return before + " -> " + after + " characters, " + std::to_string(percent) + "% saved";
}

Sizes RunJob(const Job& job, const Settings& s, const pagefiles::NarrowCharset& charset) {
  std::string page = job.input == kStdio ? ReadStandardInput() : pagefiles::ReadPage(job.input);
  Sizes sizes;
  sizes.before = charset.Count(page);
  const std::string result = compaction::Compact(std::move(page), s.options);
  sizes.after = charset.Count(result);
  if (job.toStdout) {
    WriteStandardOutput(result);
  } else if (!job.output.empty()) {
    if (!s.outDir.empty()) {
      const fs::path parent = fs::path(job.output).parent_path();
      std::error_code ec;
      if (!parent.empty()) fs::create_directories(parent, ec);
      if (ec) throw pagefiles::PageFileError(pagefiles::FaultOf(ec), parent.string(), ec);
    }
    pagefiles::WritePage(job.output, result);
  }
  return sizes;
}

int Run(const Settings& s) {
  std::vector<std::string> errors;
  const std::vector<Job> jobs = PlanJobs(s, errors);
  const pagefiles::NarrowCharset charset = pagefiles::NarrowCharset::FromLocale();
  Console console(!s.quiet && jobs.size() > 1 && ::isatty(STDERR_FILENO));

  for (const auto& e : errors) console.Error(e);
  std::size_t failed = errors.size();
  std::size_t done = 0;
  Sizes total;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const std::string name = job.input == kStdio ? "standard input" : job.input;
    console.Progress(i, jobs.size(), name);
    if (!job.refusal.empty()) {
      console.Error(job.refusal);
      ++failed;
      continue;
    }
    try {
      const Sizes sizes = RunJob(job, s, charset);
      total.before += sizes.before;
      total.after += sizes.after;
      ++done;
      if (!s.quiet) console.Line(name + ": " + Summary(sizes));
    } catch (const pagefiles::PageFileError& e) {
      console.Error(e.what());
      ++failed;
    } catch (const std::exception& e) {
      console.Error(name + ": " + e.what());
      ++failed;
    }
  }
  console.ClearProgress();
  if (!s.quiet && jobs.size() + errors.size() > 1) {
    std::string line =
        "total: " + std::to_string(done) + (done == 1 ? " page, " : " pages, ") + Summary(total);
    if (failed > 0) line += "; " + std::to_string(failed) + " failed";
    console.Line(line);
  }
  if (jobs.empty() && errors.empty() && !s.quiet) console.Line("velqor-compress: no pages found");
  return failed > 0 ? kExitPageFailed : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  velqor::pagefiles::InstallTemporaryCleanup();
  CLI::App app{
      "Makes HTML pages smaller with the four passes of Velqor网页压缩工具: line breaks after\n"
      "'>' removed, three spaces made one TAB, <strong> made <b>, <blockquote> made <ul>.\n"
      "Reports go to standard error; standard output only ever carries page bytes.",
      "velqor-compress"};
  app.set_version_flag("--version", std::string("velqor-compress ") + VELQOR_VERSION);
  app.footer(
      "Examples:\n"
      "  velqor-compress page.html -o page.min.html\n"
      "  velqor-compress - < page.html > page.min.html\n"
      "  velqor-compress site/ --out-dir site-min/\n"
      "  velqor-compress --in-place a.html b.htm\n"
      "Exit status: 0 all pages done, 1 some page failed, 2 bad usage.");

  Settings s;
  bool noReturns = false, noSpaces = false, noStrong = false, noBlockquote = false;
  app.add_option("pages", s.inputs,
                 "Pages, or folders searched for *.htm and *.html; - reads standard input");
  auto* output = app.add_option("-o,--output", s.output,
                                "Write the one page here (- for standard output; the default)");
  auto* outDir = app.add_option("--out-dir", s.outDir,
                                "Write each page into DIR, keeping paths below a given folder");
  auto* inPlace = app.add_flag("-i,--in-place", s.inPlace, "Rewrite each page in its own file");
  output->excludes(outDir)->excludes(inPlace);
  outDir->excludes(inPlace);
  outDir->type_name("DIR");
  output->type_name("FILE");
  app.add_flag("-n,--dry-run", s.dryRun, "Only report; write nothing");
  app.add_flag("-q,--quiet", s.quiet, "No report lines, only errors");
  app.add_flag("--no-returns", noReturns, "Keep line breaks that follow '>'");
  app.add_flag("--no-spaces", noSpaces, "Keep runs of three spaces");
  app.add_flag("--no-strong", noStrong, "Keep <strong> tags");
  app.add_flag("--no-blockquote", noBlockquote, "Keep <blockquote> tags");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  s.options.returns = !noReturns;
  s.options.spaces2Tab = !noSpaces;
  s.options.strongs = !noStrong;
  s.options.blockquotes = !noBlockquote;

  try {
    return Run(s);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "velqor-compress: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  }
}
