// The command line: CLI11 does the parsing, --help and --version; the checks
// that need more than one option at a time are done here, before anything is
// read or written.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/settings.h"

#ifndef VELQOR_VERSION
#define VELQOR_VERSION "unknown"
#endif

namespace velqor::cli {
namespace {

std::vector<std::string> ParseExtensions(const std::string& list) {
  std::vector<std::string> extensions;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string ext = list.substr(start, comma - start);
    while (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext.empty()) throw UsageError("--ext: an empty extension in '" + list + "'");
    extensions.push_back(std::move(ext));
    start = comma + 1;
  }
  return extensions;
}

void Check(Settings& s) {
  for (const auto& input : s.inputs) {
    if (input.empty()) throw UsageError("'': an empty name names no page");
  }
  if (s.outputGiven && s.output.empty()) throw UsageError("-o '': an empty name names no file");
  if (s.outDirGiven && s.outDir.empty()) {
    throw UsageError("--out-dir '': an empty name names no folder");
  }
  if (s.baseGiven && s.base.empty()) throw UsageError("--base '': an empty name names no folder");
  if (s.filesFromGiven && s.filesFrom.empty()) {
    throw UsageError("--files-from '': an empty name names no list");
  }
  if (s.nulSeparated && !s.filesFromGiven) throw UsageError("-0/--null goes with --files-from");
  // Refused at once rather than clamped: a warning would break a JSON report
  // on standard error, and a script should get the run it asked for or none.
  // Workers beyond the cores only hold more pages in memory; a count past any
  // machine's is a slip (-j 1000000000 ran out of memory after 42 s).
  constexpr unsigned kMaxJobs = 1024;
  if (s.jobs > kMaxJobs) {
    throw UsageError("-j " + std::to_string(s.jobs) + ": at most " + std::to_string(kMaxJobs) +
                     " workers (this machine has " +
                     std::to_string(std::thread::hardware_concurrency()) + " cores)");
  }
  if (s.copyOthers && !s.outDirGiven) throw UsageError("--copy-others needs --out-dir DIR");
  if (s.baseGiven && !s.outDirGiven) throw UsageError("--base needs --out-dir DIR");

  const bool stdinPage = std::find(s.inputs.begin(), s.inputs.end(), kStdio) != s.inputs.end();
  if (stdinPage && s.filesFromGiven && s.filesFrom == kStdio) {
    throw UsageError("standard input cannot be both a page and the list of --files-from");
  }
  if (s.inputs.empty() && !s.filesFromGiven) {
    if (::isatty(STDIN_FILENO)) throw UsageError("no page given");
    // A filter, as in `velqor-compress < a.html > b.html`.
    s.inputs.push_back(kStdio);
  }
  const bool hasStdin = std::find(s.inputs.begin(), s.inputs.end(), kStdio) != s.inputs.end();
  if (hasStdin && (s.inputs.size() > 1 || s.filesFromGiven)) {
    throw UsageError("- (standard input) cannot be mixed with other pages");
  }
  if (hasStdin && (s.inPlace || s.outDirGiven)) {
    throw UsageError("standard input goes to standard output or to -o FILE");
  }
}

}  // namespace

std::optional<Settings> ParseCommandLine(int argc, char** argv, int& exitStatus) {
  CLI::App app{
      "Makes HTML pages smaller with the four passes of Velqor网页压缩工具: line breaks after\n"
      "'>' removed, three spaces made one TAB, <strong> made <b>, <blockquote> made <ul>.\n"
      "Reports go to standard error; standard output only ever carries page bytes.",
      "velqor-compress"};
  app.set_version_flag("--version", std::string("velqor-compress ") + VELQOR_VERSION);
  app.footer(
      "Pages and folders:\n"
      "  A page named on the command line or in a --files-from list is taken whatever its\n"
      "  name, and a symbolic link named there is followed. A folder is searched for pages\n"
      "  with --ext's extensions (and matching --glob, if given); files and folders whose\n"
      "  names start with '.' are left out unless --hidden, and symbolic links are left out\n"
      "  unless -L. --glob and --exclude patterns (fnmatch) without '/' match a name; with\n"
      "  '/' they match the path below the searched folder. A folder that cannot be listed\n"
      "  counts as a failed page.\n"
      "  With no page and standard input not a terminal, standard input is the page.\n"
      "\n"
      "Where results go:\n"
      "  -o FILE (or -o - for standard output, the default for one page); --in-place\n"
      "  (a page whose result equals its bytes is left untouched); --out-dir DIR: a page\n"
      "  found in a folder keeps its path below that folder, a listed page its path below\n"
      "  the working folder (or --base DIR). Outputs below DIR never follow a symbolic link.\n"
      "  No page that exists when the run starts is replaced by another page's result:\n"
      "  an output that is another input page is refused (that page fails), and an\n"
      "  --out-dir inside a searched folder is refused unless --exclude leaves it out.\n"
      "  A page is replaced only once its new bytes are on disk (flushed in groups).\n"
      "\n"
      "Report (--report jsonl): one JSON object per page, in the order of the inputs:\n"
      "  {\"path\", \"output\", \"status\": \"ok\"|\"unchanged\"|\"failed\"|\"dry-run\",\n"
      "   \"bytes_before\", \"bytes_after\", \"chars_before\", \"chars_after\", \"percent\",\n"
      "   \"error\"}, then {\"summary\": {...}}. A name that is not valid UTF-8 is given\n"
      "  as \"path_base64\" (\"output_base64\"): its exact bytes in base64, with \"path\"\n"
      "  holding a readable copy where each invalid byte is U+FFFD.\n"
      "\n"
      "Examples:\n"
      "  velqor-compress page.html -o page.min.html\n"
      "  velqor-compress < page.html > page.min.html\n"
      "  velqor-compress site/ --out-dir site-min/ --copy-others\n"
      "  find site -name '*.html' -print0 | velqor-compress --files-from - -0 --in-place\n"
      "  velqor-compress --in-place a.html b.htm --report jsonl\n"
      "Exit status: 0 all pages done, 1 some page failed, 2 bad usage.");

  Settings s;
  bool noReturns = false, noSpaces = false, noStrong = false, noBlockquote = false;
  std::string extensions;
  std::string report = "text";
  app.add_option("pages", s.inputs,
                 "Pages, or folders searched for pages; - reads standard input");
  auto* output = app.add_option("-o,--output", s.output,
                                "Write the one page here (- for standard output; the default)");
  auto* outDir = app.add_option("--out-dir", s.outDir, "Write each page into DIR");
  auto* inPlace = app.add_flag("-i,--in-place", s.inPlace, "Rewrite each page in its own file");
  output->excludes(outDir)->excludes(inPlace);
  outDir->excludes(inPlace);
  outDir->type_name("DIR");
  output->type_name("FILE");
  app.add_option("--base", s.base, "Listed pages keep their path below DIR (default: .)")
      ->type_name("DIR");
  app.add_option("--files-from", s.filesFrom,
                 "Read page names from FILE, one a line (- for standard input)")
      ->type_name("FILE");
  app.add_flag("-0,--null", s.nulSeparated, "Names in --files-from end with NUL, not newline");
  app.add_option("--ext", extensions, "Extensions of pages in folders (default: htm,html)")
      ->type_name("LIST");
  // One value per option, so `--exclude b site` leaves `site` a page.
  app.add_option("--glob", s.globs, "Pages in folders must match PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  app.add_option("--exclude", s.excludes, "Leave out files and folders matching PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  app.add_flag("--hidden", s.hidden, "Search hidden files and folders too");
  app.add_flag("-L,--follow", s.follow, "Follow symbolic links found in folders");
  app.add_flag("--copy-others", s.copyOthers,
               "With --out-dir, copy the files that are not pages too");
  app.add_option("-j,--jobs", s.jobs, "Pages worked on at once (default: one per core)")
      ->type_name("N");
  app.add_option("--report", report, "text (default) or jsonl")
      ->check(CLI::IsMember({"text", "jsonl"}))
      ->type_name("FORMAT");
  auto* reportFile =
      app.add_option("--report-file", s.reportFile, "Write the jsonl report to F, not stderr")
          ->type_name("F");
  app.add_flag("-n,--dry-run", s.dryRun, "Only report; write nothing");
  auto* quiet = app.add_flag("-q,--quiet", s.quiet, "No report lines, only errors");
  app.add_flag("-v,--verbose", s.verbose, "A line for each page, not only the total")
      ->excludes(quiet);
  app.add_flag("--no-returns", noReturns, "Keep line breaks that follow '>'");
  app.add_flag("--no-spaces", noSpaces, "Keep runs of three spaces");
  app.add_flag("--no-strong", noStrong, "Keep <strong> tags");
  app.add_flag("--no-blockquote", noBlockquote, "Keep <blockquote> tags");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    exitStatus = code == 0 ? kExitOk : kExitUsage;
    return std::nullopt;
  }
  s.outputGiven = output->count() > 0;
  s.outDirGiven = outDir->count() > 0;
  s.baseGiven = app.count("--base") > 0;
  s.filesFromGiven = app.count("--files-from") > 0;
  s.options.returns = !noReturns;
  s.options.spaces2Tab = !noSpaces;
  s.options.strongs = !noStrong;
  s.options.blockquotes = !noBlockquote;
  s.report = report == "jsonl" || reportFile->count() > 0 ? ReportFormat::Jsonl : ReportFormat::Text;
  s.reportGiven = app.count("--report") > 0 || reportFile->count() > 0;
  try {
    if (app.count("--ext") > 0) s.extensions = ParseExtensions(extensions);
    if (reportFile->count() > 0 && s.reportFile.empty()) {
      throw UsageError("--report-file '': an empty name names no file");
    }
    Check(s);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "velqor-compress: %s\nRun with --help for more information.\n", e.what());
    exitStatus = kExitUsage;
    return std::nullopt;
  }
  return s;
}

}  // namespace velqor::cli
