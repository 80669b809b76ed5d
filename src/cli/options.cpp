// The command line: CLI11 does the parsing, --help and --version; the checks
// that need more than one option at a time are done here, before anything is
// read or written.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "cli/settings.h"

#ifndef VELQOR_VERSION
// The version text shown by -V when the build defines no VELQOR_VERSION.
#define VELQOR_VERSION "unknown"
#endif

namespace velqor::cli {
namespace {

// The loop runs while start <= size, so it runs once more after a trailing comma. That makes
// "htm," end with an empty part, which is refused, and an empty --ext value is one empty part,
// refused too. Leading dots are stripped and letters lowered, so ".HTML" and "..html" both become
// "html".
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
    // An extension made only of dots is empty here too, so "." is refused.
    if (ext.empty()) throw UsageError("--ext: an empty extension in '" + list + "'");
    extensions.push_back(std::move(ext));
    start = comma + 1;
  }
  return extensions;
}

// The checks run in order and the first to fail throws. The empty-name checks come first, then the
// conflicts between options. The standard input defaulting comes last, so a piped filter run with
// --in-place or --out-dir still meets the standard input checks below.
void Check(Settings& s) {
  for (const auto& input : s.inputs) {
    // An empty argument would otherwise be taken as a page with an empty path.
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
  // Each given option counts as 1, so any two of -o, --out-dir and --in-place fail.
  if (int(s.outputGiven) + int(s.outDirGiven) + int(s.inPlace) > 1) {
    throw UsageError("-o, --out-dir and --in-place exclude one another");
  }
  if (s.quiet && s.verbose) throw UsageError("-q/--quiet and -v/--verbose ask for opposite things");
  // -0 only changes how a --files-from list is split, so it means nothing without one.
  if (s.nulSeparated && !s.filesFromGiven) throw UsageError("-0/--null goes with --files-from");
  // Refused at once rather than clamped: a warning would break a JSON report
  // on standard error, and a script should get the run it asked for or none.
  // Workers beyond the cores only hold more pages in memory; a count past any
  // machine's is a slip (-j 1000000000 ran out of memory after 42 s).
  constexpr unsigned kMaxJobs = 1024;
  // Given jobs of 2000, the message reads "-j 2000: at most 1024 workers (this machine has N
  // cores)".
  if (s.jobs > kMaxJobs) {
    throw UsageError("-j " + std::to_string(s.jobs) + ": at most " + std::to_string(kMaxJobs) +
                     " workers (this machine has " +
                     std::to_string(std::thread::hardware_concurrency()) + " cores)");
  }
  if (s.copyOthers && !s.outDirGiven) throw UsageError("--copy-others needs --out-dir DIR");
  if (s.baseGiven && !s.outDirGiven) throw UsageError("--base needs --out-dir DIR");

  // This test runs before "-" can be added by default, so it only sees a "-" written on the
  // command line, as in `velqor-compress - --files-from -`.
  const bool stdinPage = std::find(s.inputs.begin(), s.inputs.end(), kStdio) != s.inputs.end();
  if (stdinPage && s.filesFromGiven && s.filesFrom == kStdio) {
    throw UsageError("standard input cannot be both a page and the list of --files-from");
  }
  if (s.inputs.empty() && !s.filesFromGiven) {
    // With nothing named and a terminal on standard input, the run stops instead of waiting for
    // typed input.
    if (::isatty(STDIN_FILENO)) throw UsageError("no page given");
    // A filter, as in `velqor-compress < a.html > b.html`.
    s.inputs.push_back(kStdio);
  }
  // Computed again, because the inputs may just have gained "-" at the line above.
  const bool hasStdin = std::find(s.inputs.begin(), s.inputs.end(), kStdio) != s.inputs.end();
  // "-" next to another page, or next to any --files-from list, is refused: `velqor-compress -
  // a.html` fails here.
  if (hasStdin && (s.inputs.size() > 1 || s.filesFromGiven)) {
    throw UsageError("- (standard input) cannot be mixed with other pages");
  }
  // A run like `velqor-compress -i < a.html` reaches this check through the default above and is
  // refused.
  if (hasStdin && (s.inPlace || s.outDirGiven)) {
    throw UsageError("standard input goes to standard output or to -o FILE");
  }
}

// CLI11's layout with one blank line between groups of options, not two.
class HelpFormatter : public CLI::Formatter {
 public:
  // Removes one newline from each triple and searches again until none is left, so a run of any
  // length ends as two: four newlines go to three, then to two.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
    // Each search starts over from the beginning, since an erase can make a new triple out of what
    // was before it.
    for (std::size_t at; (at = help.find("\n\n\n")) != std::string::npos;) help.erase(at, 1);
    return help;
  }
};

}  // namespace

// Two lines on standard error: the message after the program's name, then the pointer to --help.
void PrintUsageError(const std::string& message) {
  std::fprintf(stderr, "velqor-compress: %s\nTry 'velqor-compress --help' for more information.\n",
               message.c_str());
}

// Returns nullopt when the run should stop, with exitStatus set. It is set to app.exit's result
// for --help and --version, and to kExitUsage for a bad command line. On success exitStatus is
// left as the caller set it.
std::optional<Settings> ParseCommandLine(int argc, char** argv, int& exitStatus) {
  CLI::App app{
      "Makes HTML pages smaller with the four passes of Velqor网页压缩工具: line\n"
      "breaks after '>' removed, three spaces made one TAB, <strong> made <b>,\n"
      "<blockquote> made <ul>. Reports go to standard error; standard output only\n"
      "ever carries page bytes.\n",
      "velqor-compress"};
  // 80 columns: the option column is narrow enough that every description
  // fits beside it, and each text below is wrapped by hand to 78.
  // "/page.html" is a page, not an option, on Windows as elsewhere.
  app.allow_windows_style_options(false);
  // Column width 24 is the width of the option column set up in the comment above.
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(24);
  app.formatter(formatter);
  app.footer(
      "Pages and folders:\n"
      "  A page named on the command line or in a --files-from list is taken\n"
      "  whatever its name, and a symbolic link named there is followed. A folder\n"
      "  is searched for pages with --ext's extensions (and matching --glob, if\n"
      "  given); names starting with '.' are left out unless --hidden, symbolic\n"
      "  links unless -L. Patterns (fnmatch) without '/' match a name; with '/'\n"
      "  the path below the searched folder. A folder that cannot be listed\n"
      "  counts as a failed page. With no page and standard input not a terminal,\n"
      "  standard input is the page.\n"
      "\n"
      "Where results go:\n"
      "  -o FILE (- for standard output, the default for one page); --in-place (a\n"
      "  page whose result equals its bytes is left untouched); --out-dir DIR: a\n"
      "  page found in a folder keeps its path below that folder, a listed page\n"
      "  its path below the working folder (or --base DIR). Outputs below DIR\n"
      "  never follow a symbolic link. No page that exists when the run starts is\n"
      "  replaced by another page's result: an output that is another input page\n"
      "  is refused (that page fails), and an --out-dir inside a searched folder\n"
      "  is refused unless --exclude leaves it out. A page is replaced only once\n"
      "  its new bytes are on disk (flushed in groups).\n"
      "\n"
      "Report (--report jsonl): one JSON object per page, in the order of the\n"
      "inputs, then {\"summary\": {...}}. A page's object holds \"path\", \"output\"\n"
      "(null where nothing is written), \"status\" (ok, unchanged, dry-run, copied\n"
      "or failed), \"bytes_before\", \"bytes_after\", \"chars_before\",\n"
      "\"chars_after\", \"percent\" and \"error\"; what a run put right after an\n"
      "interrupted one comes as {\"notice\", \"failed\"}.\n"
      "A name that is not valid UTF-8 also comes as \"path_base64\"\n"
      "(\"output_base64\"), its exact bytes; \"path\" then shows U+FFFD for each\n"
      "invalid byte.\n"
      "\n"
      "Examples:\n"
      "  velqor-compress page.html -o page.min.html\n"
      "  velqor-compress < page.html > page.min.html\n"
      "  velqor-compress site/ --out-dir site-min/ --copy-others\n"
      "  find site -name '*.html' -print0 | velqor-compress --files-from - -0 -i\n"
      "  velqor-compress --in-place a.html b.htm --report jsonl\n"
      "\n"
      "Exit status: 0 all pages done, 1 some page failed, 2 bad usage.\n"
      "Manual: man velqor-compress");

  Settings s;
  // The passes are turned off by negative flags. They are inverted into s.options after parsing,
  // so every pass is on unless its flag is given.
  bool noReturns = false, noSpaces = false, noStrong = false, noBlockquote = false;
  std::string extensions;
  // Stays "text" unless --report is given; --report-file can still switch the format to jsonl.
  std::string report = "text";
  // Collects every positional argument into s.inputs in command-line order.
  app.add_option("PAGE", s.inputs, "A page, or a folder searched for pages; - is\n"
                                   "standard input")
      ->option_text("...");

  // Each group name becomes a heading in --help, and the options appear under it in the order they
  // are added.
  const char* choosing = "Choosing pages";
  app.add_option("--files-from", s.filesFrom,
                 "Read page names from FILE, one a line (- for\nstandard input)")
      ->type_name("FILE")
      ->group(choosing);
  app.add_flag("-0,--null", s.nulSeparated, "Names in --files-from end with NUL, not newline")
      ->group(choosing);
  app.add_option("--ext", extensions, "Extensions of pages in folders (default: htm,html)")
      ->type_name("LIST")
      ->group(choosing);
  // One value per option, so `--exclude b site` leaves `site` a page.
  app.add_option("--glob", s.globs, "Pages in folders must match PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->option_text("PATTERN")
      ->allow_extra_args(false)
      ->group(choosing);
  app.add_option("--exclude", s.excludes, "Leave out files and folders matching PATTERN\n"
                                          "(repeatable)")
      ->type_name("PATTERN")
      ->option_text("PATTERN")
      ->allow_extra_args(false)
      ->group(choosing);
  app.add_flag("--hidden", s.hidden, "Search hidden files and folders too")->group(choosing);
  app.add_flag("-L,--follow", s.follow, "Follow symbolic links found in folders")->group(choosing);

  const char* results = "Where results go";
  // The option object is kept so that count() can tell `-o ''` from no -o at all. The string alone
  // is empty in both cases.
  auto* output = app.add_option("-o,--output", s.output,
                                "Write the one page to FILE (- for standard output;\n"
                                "the default)")
                     ->type_name("FILE")
                     ->group(results);
  app.add_flag("-i,--in-place", s.inPlace, "Rewrite each page in its own file")->group(results);
  auto* outDir = app.add_option("--out-dir", s.outDir, "Write each page into DIR")
                     ->type_name("DIR")
                     ->group(results);
  app.add_option("--base", s.base, "Listed pages keep their path below DIR (default: .)")
      ->type_name("DIR")
      ->group(results);
  app.add_flag("--copy-others", s.copyOthers, "With --out-dir, copy the files that are not\n"
                                              "pages too")
      ->group(results);
  app.add_flag("-n,--dry-run", s.dryRun, "Only report; write nothing")->group(results);

  const char* reporting = "Report";
  app.add_flag("-q,--quiet", s.quiet, "Only errors: no total, no page lines")->group(reporting);
  app.add_flag("-v,--verbose", s.verbose, "A line for each page, not only the total")
      ->group(reporting);
  app.add_option("--report", report, "text (default) or jsonl")
      ->check(CLI::IsMember({"text", "jsonl"}))
      ->type_name("FORMAT")
      ->group(reporting);
  // Kept for count(), which makes the report jsonl and catches an empty file name.
  auto* reportFile =
      app.add_option("--report-file", s.reportFile, "Write the jsonl report to F, not stderr")
          ->type_name("F")
          ->group(reporting);

  const char* passes = "Passes (all four on unless turned off)";
  app.add_flag("--no-returns", noReturns, "Keep line breaks that follow '>'")->group(passes);
  app.add_flag("--no-spaces", noSpaces, "Keep runs of three spaces")->group(passes);
  app.add_flag("--no-strong", noStrong, "Keep <strong> tags")->group(passes);
  app.add_flag("--no-blockquote", noBlockquote, "Keep <blockquote> tags")->group(passes);

  const char* other = "Other";
  // With no -j, s.jobs keeps whatever value Settings starts with.
  app.add_option("-j,--jobs", s.jobs, "Pages worked on at once (default: one per core)")
      ->type_name("N")
      ->group(other);
  // Made again here so that they come last, in a group of their own.
  app.set_help_flag("-h,--help", "Show this help and exit")->group(other);
  app.set_version_flag("-V,--version", std::string("velqor-compress ") + VELQOR_VERSION,
                       "Show the version and exit")
      ->group(other);

  // CLI11 reports --help and --version by throwing a ParseError whose exit code is 0, so both
  // normal ends and real errors arrive here.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or version text and returns the status to exit with.
    if (e.get_exit_code() == 0) {  // --help or --version, printed on standard output
      exitStatus = app.exit(e);
    } else {
      // "The following argument was not expected" becomes "the following argument was not
      // expected". A first word in capitals, such as "INI", keeps its case because its second
      // letter is not lowercase.
      std::string message = e.what();
      // CLI11 starts its sentences with a capital; ours follow the program's name.
      if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
          std::islower(static_cast<unsigned char>(message[1]))) {
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
      }
      PrintUsageError(message);
      exitStatus = kExitUsage;
    }
    return std::nullopt;
  }
  // The given flags are set from the option counts before Check runs, because Check reads them.
  s.outputGiven = output->count() > 0;
  s.outDirGiven = outDir->count() > 0;
  s.baseGiven = app.count("--base") > 0;
  s.filesFromGiven = app.count("--files-from") > 0;
  s.options.returns = !noReturns;
  s.options.spaces2Tab = !noSpaces;
  s.options.strongs = !noStrong;
  s.options.blockquotes = !noBlockquote;
  // --report-file alone makes the report jsonl, even with an explicit `--report text`.
  s.report = report == "jsonl" || reportFile->count() > 0 ? ReportFormat::Jsonl : ReportFormat::Text;
  // True when either option is given, even as `--report text`.
  s.reportGiven = app.count("--report") > 0 || reportFile->count() > 0;
  try {
    // Without --ext, s.extensions keeps the list Settings starts with.
    if (app.count("--ext") > 0) s.extensions = ParseExtensions(extensions);
    // Checked here and not in Check, because only this function can see whether --report-file was
    // given.
    if (reportFile->count() > 0 && s.reportFile.empty()) {
      throw UsageError("--report-file '': an empty name names no file");
    }
    // Errors from ParseExtensions and from Check are printed the same way as CLI11's and give
    // kExitUsage.
    Check(s);
  } catch (const UsageError& e) {
    PrintUsageError(e.what());
    exitStatus = kExitUsage;
    return std::nullopt;
  }
  return s;
}

}  // namespace velqor::cli
