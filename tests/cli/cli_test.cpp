// velqor-compress run as a process, the way users and scripts run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_fixture.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace velqor_cli_test;
namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kPage = "<p>\r\n<strong>网页</strong>   x\r\n";
const std::string kCompact = "<p><b>网页</b>\tx\r\n";
const std::string kReport = ": 30 -> 16 characters, 47% saved\n";

TEST_F(Cli, OnePageIntoAnOutputFile) {
  Spit(P("a.html"), kPage);
  const Result r = Run({"a.html", "-o", "b.html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Slurp(P("b.html")), kCompact);
  EXPECT_EQ(Slurp(P("a.html")), kPage);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "a.html" + kReport);
}

// 250 characters to 199, many of them three bytes long: the window's own
// example, so the percentage is 21 (truncated quotient), counted in characters.
TEST_F(Cli, ReportCountsCharactersAndMatchesTheWindowsPercentage) {
  std::string page = "<strong>>";
  for (int i = 0; i < 23; ++i) page += "\r\n";
  for (int i = 0; i < 195; ++i) page += "网";
  Spit(P("a.html"), page);
  const Result r = Run({"a.html", "-o", "b.html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "a.html: 250 -> 199 characters, 21% saved\n");
}

// Under a GBK locale a GBK page counts GBK characters: 网页 is two, where the
// same four bytes read as UTF-8 would be three.
TEST_F(Cli, ReportCountsInTheLocalesCharacterSet) {
  const std::string page = "<p>\xCD\xF8\xD2\xB3</p>   \r\n";
  Spit(P("g.html"), page);
  EXPECT_EQ(Run({"--dry-run", "g.html"}).err, "g.html: 15 -> 13 characters, would save 14%\n");

  // CI machines carry only C and C.UTF-8; compile the GBK locale privately.
  const std::string build =
      "localedef -i zh_CN -f GBK " + (io_ / "zh_CN.GBK").string() + " >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "cannot build zh_CN.GBK here";
  const Result r =
      Run({"--dry-run", "g.html"}, "", {"LC_ALL=zh_CN.GBK", "LOCPATH=" + io_.string()});
  EXPECT_EQ(r.err, "g.html: 14 -> 12 characters, would save 15%\n");
}

TEST_F(Cli, StandardInputToStandardOutputByteForByte) {
  const std::string page = "\xEF\xBB\xBF<i>\r\n\0\xFF\xFE\xCD\xF8   </i>"s;
  const Result r = Run({"-"}, page);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\xEF\xBB\xBF<i>\0\xFF\xFE\xCD\xF8\t</i>"s);
  EXPECT_EQ(r.err, "");
}

// Standard input to standard output is a filter: silent when all is well, as
// cat and gzip -c are, unless a report is asked for. Anything else that names
// one page keeps that page's line.
TEST_F(Cli, AFilterIsSilentUnlessAReportIsAsked) {
  const std::string line = "standard input" + kReport;
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, kCompact, ""},
      {{"-"}, kCompact, ""},
      {{"-", "-o", "-"}, kCompact, ""},
      {{"-v"}, kCompact, line},
      {{"--report", "text"}, kCompact, line},
      {{"-", "-o", "b.html"}, "", line},
      {{"-n"}, "", "standard input: 30 -> 16 characters, would save 47%\n"},
      {{"-q", "-o", "b.html"}, "", ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const Result r = Run(c.args, kPage);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
  const Result json = Run({"--report", "jsonl"}, kPage);
  EXPECT_EQ(json.out, kCompact);
  EXPECT_EQ(json.err.rfind(R"({"bytes_after":)", 0), 0u) << json.err;
}

TEST_F(Cli, StandardInputIntoAFile) {
  const Result r = Run({"-", "-o", "b.html"}, kPage);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Slurp(P("b.html")), kCompact);
}

TEST_F(Cli, OnePageWithoutDestinationGoesToStandardOutput) {
  Spit(P("a.html"), kPage);
  const Result r = Run({"a.html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kCompact);
  EXPECT_EQ(Slurp(P("a.html")), kPage);
}

TEST_F(Cli, EmptyPageSavesNothingAndStillWrites) {
  Spit(P("a.html"), "");
  const Result r = Run({"a.html", "-o", "b.html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(P("b.html")));
  EXPECT_EQ(r.err, "a.html: 0 -> 0 characters, 0% saved\n");
}

TEST_F(Cli, FolderIntoOutDirKeepsRelativePaths) {
  Spit(P("site/index.html"), kPage);
  Spit(P("site/a/b/deep.htm"), kPage);
  Spit(P("site/a/UPPER.HTML"), kPage);
  Spit(P("site/a/notes.txt"), "   ");
  Spit(P("lone.htm"), kPage);
  const Result r = Run({"site", "lone.htm", "--out-dir", "out", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto tree = Tree();
  EXPECT_EQ(tree.at("out/index.html"), kCompact);
  EXPECT_EQ(tree.at("out/a/b/deep.htm"), kCompact);
  EXPECT_EQ(tree.at("out/a/UPPER.HTML"), kCompact);
  EXPECT_EQ(tree.at("out/lone.htm"), kCompact);
  EXPECT_EQ(tree.count("out/a/notes.txt"), 0u);
  EXPECT_EQ(tree.at("site/index.html"), kPage);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "site/a/UPPER.HTML" + kReport + "site/a/b/deep.htm" + kReport +
                       "site/index.html" + kReport + "lone.htm" + kReport +
                       "total: 4 pages, 120 -> 64 characters, 47% saved\n");
}

// An output folder inside the searched folder holds pages that would be
// inputs and outputs at once (s/docs/index.html replaced by s/index.html's
// result): refused, unless --exclude leaves that folder out of the search.
TEST_F(Cli, OutDirInsideASearchedFolderIsRefusedUnlessExcluded) {
  Spit(P("s/index.html"), "<h1>HOME</h1>");
  Spit(P("s/docs/index.html"), "<h1>DOCS</h1>");
  const auto before = Tree();
  for (const char* outDir : {"s/docs", "s", "s/new", "./s/docs/"}) {
    const Result r = Run({"s", "--out-dir", outDir});
    EXPECT_EQ(r.status, 2) << outDir;
    EXPECT_NE(r.err.find("inside the searched folder"), std::string::npos) << r.err;
    EXPECT_EQ(Tree(), before) << outDir;
  }
  Spit(P("site/index.html"), kPage);
  ASSERT_EQ(Run({"site", "--out-dir", "site/min", "--exclude", "min"}).status, 0);
  const Result again = Run({"site", "--out-dir", "site/min", "--exclude", "min"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(fs::exists(P("site/min/min")));
  EXPECT_EQ(Slurp(P("site/min/index.html")), kCompact);
}

TEST_F(Cli, InPlaceRewritesEveryPage) {
  Spit(P("a.html"), kPage);
  Spit(P("site/b.htm"), kPage);
  ASSERT_EQ(::chmod(P("a.html").c_str(), 0640), 0);
  const Result r = Run({"--in-place", "a.html", "site"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Tree(),
            (std::map<std::string, std::string>{{"a.html", kCompact}, {"site/b.htm", kCompact}}));
  EXPECT_EQ(fs::status(P("a.html")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(Cli, DryRunOnlyReports) {
  Spit(P("a.html"), kPage);
  Spit(P("site/b.htm"), kPage);
  const auto before = Tree();
  const Result r = Run({"--dry-run", "a.html", "site"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(r.err, "dry run: 2 pages, 60 -> 32 characters, would save 47%\n");
}

// As rsync reports: a batch gives its failures and a total, -v a line for
// each page too, -q only its failures; a dry run says what would be done. One
// page named alone gives its own line and no total.
TEST_F(Cli, WhatEachReportLevelShows) {
  Spit(P("a.html"), kPage);
  Spit(P("site/b.htm"), kPage);
  Spit(P("site/c.txt"), "   ");
  const std::string missing = "velqor-compress: missing.html: no such file or folder\n";
  const std::string a = "a.html" + kReport, b = "site/b.htm" + kReport;
  const std::string aWould = "a.html: 30 -> 16 characters, would save 47%\n";
  const std::string bWould = "site/b.htm: 30 -> 16 characters, would save 47%\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 1, missing + "total: 2 pages, 60 -> 32 characters, 47% saved; 1 failed\n"},
      {{"-v"}, 1, a + missing + b + "total: 2 pages, 60 -> 32 characters, 47% saved; 1 failed\n"},
      {{"--verbose", "--copy-others"},
       1,
       a + missing + b + "site/c.txt: copied\n" +
           "total: 2 pages, 60 -> 32 characters, 47% saved; 1 file copied; 1 failed\n"},
      {{"-q"}, 1, missing},
      {{"-n"}, 1, missing + "dry run: 2 pages, 60 -> 32 characters, would save 47%; 1 failed\n"},
      {{"-n", "-v", "--copy-others"},
       1,
       aWould + missing + bWould + "site/c.txt: would be copied\n" +
           "dry run: 2 pages, 60 -> 32 characters, would save 47%; 1 file would be copied; "
           "1 failed\n"},
      {{"-n", "-q"}, 1, missing},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += arg + " ";
    fs::remove_all(P("out"));
    auto args = c.args;
    args.insert(args.end(), {"a.html", "missing.html", "site", "--out-dir", "out"});
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
  // A folder is a batch even when it holds one page; a page named alone is not.
  fs::remove(P("site/c.txt"));
  EXPECT_EQ(Run({"-n", "site"}).err, "dry run: 1 page, 30 -> 16 characters, would save 47%\n");
  EXPECT_EQ(Run({"-n", "a.html"}).err, aWould);
  EXPECT_EQ(Run({"a.html", "-o", "x.html"}).err, a);
  EXPECT_EQ(Run({"-q", "a.html", "-o", "x.html"}).err, "");
  // -q and -v ask for opposite things.
  const Result both = Run({"-q", "-v", "-n", "site"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--verbose"), std::string::npos) << both.err;
}

TEST_F(Cli, EachNoOptionTurnsOffOnePass) {
  const std::string page = "<a>\r\n   <strong><blockquote>";
  const struct {
    const char* option;
    std::string expected;
  } cases[] = {
      {"--no-returns", "<a>\r\n\t<b><ul>"},
      {"--no-spaces", "<a>   <b><ul>"},
      {"--no-strong", "<a>\t<strong><ul>"},
      {"--no-blockquote", "<a>\t<b><blockquote>"},
  };
  EXPECT_EQ(Run({"-"}, page).out, "<a>\t<b><ul>");
  for (const auto& c : cases) {
    const Result r = Run({c.option, "-"}, page);
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.out, c.expected) << c.option;
  }
}

TEST_F(Cli, AFailingPageIsReportedAndTheOthersGoOn) {
  Spit(P("good1.html"), kPage);
  Spit(P("good2.html"), kPage);
  fs::create_directories(P("out/bad.html"));  // a folder where the output should go
  Spit(P("bad.html"), kPage);
  const Result r =
      Run({"good1.html", "missing.html", "bad.html", "good2.html", "--out-dir", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Slurp(P("out/good1.html")), kCompact);
  EXPECT_EQ(Slurp(P("out/good2.html")), kCompact);
  EXPECT_NE(r.err.find("velqor-compress: missing.html: no such file or folder\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("velqor-compress: out/bad.html: is a folder\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("total: 2 pages, 60 -> 32 characters, 47% saved; 2 failed\n"),
            std::string::npos)
      << r.err;

  // -q silences the report, never an error.
  const Result quiet =
      Run({"-q", "good1.html", "missing.html", "bad.html", "good2.html", "--out-dir", "out"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err,
            "velqor-compress: missing.html: no such file or folder\n"
            "velqor-compress: out/bad.html: is a folder\n");
}

TEST_F(Cli, NeverWritesOverItsInputUnlessAsked) {
  Spit(P("a.html"), kPage);
  Spit(P("site/b.html"), kPage);
  const auto before = Tree();
  EXPECT_EQ(Run({"a.html", "-o", "a.html"}).status, 1);
  EXPECT_EQ(Run({"a.html", "-o", "./a.html"}).status, 1);
  const Result r = Run({"site/b.html", "--out-dir", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("use --in-place"), std::string::npos) << r.err;
  EXPECT_EQ(Tree(), before);
}

// One page's result must not land on another page that was given as input:
// that page would be replaced by a different page's content.
TEST_F(Cli, NeverWritesOverAnotherInputPage) {
  Spit(P("x/a.html"), "<b>x</b>");
  Spit(P("a.html"), "<b>top</b>");
  Spit(P("site/b.html"), "<b>site</b>");
  Spit(P("out/b.html"), "<b>out</b>");
  const auto before = Tree();
  const std::vector<std::string> runs[] = {
      {"a.html", "x/a.html", "--out-dir", "x"},
      {"site", "out/b.html", "--out-dir", "out"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": is also an input page ("), std::string::npos) << r.err;
    auto after = Tree();
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
  }
}

TEST_F(Cli, TwoPagesNeverShareOneOutput) {
  Spit(P("x/page.html"), "<b>one</b>");
  Spit(P("y/page.html"), "<b>two</b>");
  const Result r = Run({"x", "y", "--out-dir", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Slurp(P("out/page.html")), "<b>one</b>");
  EXPECT_NE(r.err.find("also the output of x/page.html"), std::string::npos) << r.err;
}

// A write that fails half-way (here a file size limit, which binds root too)
// leaves the old output whole and no temporary file.
TEST_F(Cli, FailedWriteLeavesNoHalfWrittenOutput) {
  std::string big = kPage;
  while (big.size() < 300000) big += kPage;  // compacts to far above the limit
  Spit(P("big.html"), big);
  Spit(P("small.html"), kPage);
  Spit(P("out/big.html"), "old output");

  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Result r = Run({"big.html", "small.html", "--out-dir", "out"});
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("velqor-compress: out/big.html: File too large"), std::string::npos)
      << r.err;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(P("out"))) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"big.html", "small.html"}));
  EXPECT_TRUE(Slurp(P("out/big.html")) == "old output");
  EXPECT_EQ(Slurp(P("out/small.html")), kCompact);
}

TEST_F(Cli, BadUsageChangesNothingAndExitsWithTwo) {
  Spit(P("a.html"), kPage);
  Spit(P("b.html"), kPage);
  Spit(P("site/c.html"), kPage);
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "a.html"},
      {"a.html", "b.html"},
      {"site"},
      {"site", "-o", "x.html"},
      {"a.html", "b.html", "-o", "x.html"},
      {"a.html", "-o", "x.html", "--out-dir", "out"},
      {"a.html", "--in-place", "--out-dir", "out"},
      {"-", "a.html"},
      {"-", "--in-place"},
      {"-", "--out-dir", "out"},
      {"-o"},
      {"-j"},
      {"a.html", "-j", "many"},
      {"a.html", "--report", "xml"},
      {"a.html", "--glob"},
  };
  const auto before = Tree();
  // One line naming the program and the fault, one saying where to read more,
  // whether CLI11 or the companion's own checks found the fault.
  const std::string tryHelp = "Try 'velqor-compress --help' for more information.\n";
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    const Result r = Run(args, kPage);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind("velqor-compress: ", 0), 0u) << shown << r.err;
    ASSERT_GT(r.err.size(), tryHelp.size()) << shown;
    EXPECT_EQ(r.err.substr(r.err.size() - tryHelp.size()), tryHelp) << shown << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << shown << r.err;
  }
  EXPECT_EQ(Tree(), before);
}

// Runs the companion with standard error on a new terminal `columns` wide
// (standard input and output on /dev/null) and returns what the terminal got,
// its line ends back to "\n".
Result OnATerminal(const fs::path& dir, std::vector<std::string> args,
                   unsigned short columns = 80) {
  Result r;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1;
  args.insert(args.begin(), VELQOR_COMPRESS);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return r;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::execv(VELQOR_COMPRESS, argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != '\r' || i + 1 == seen.size() || seen[i + 1] != '\n') r.err += seen[i];
  }
  return r;
}

// Each draw of the progress line ("\r" + line + wipe to the end) as <P>, each
// wipe of the whole line as <C>.
std::string MarkProgress(const std::string& seen) {
  static const std::regex draw(
      "\r[0-9]+/[0-9]+ pages \\([0-9]+%\\), [0-9.]+ [kMGT]?B/s, [0-9:]+ left\x1b\\[K");
  return std::regex_replace(std::regex_replace(seen, draw, "<P>"), std::regex("\r\x1b\\[K"), "<C>");
}

// On a terminal a batch shows one line that is redrawn in place (pages done of
// all, bytes read per second, time left), wiped before any report line and at
// the end, so the report reads as it does in a file. Never for one page, with
// -q or with the JSON report, nor in a pipe.
TEST_F(Cli, ProgressLineOnlyOnATerminal) {
  for (const char* name : {"a.html", "b.html", "c.html"}) Spit(P(name), kPage);
  const std::string total = "dry run: 3 pages, 90 -> 48 characters, would save 47%\n";
  const std::string lines =
      "a.html: 30 -> 16 characters, would save 47%\n"
      "b.html: 30 -> 16 characters, would save 47%\n"
      "c.html: 30 -> 16 characters, would save 47%\n";
  const struct {
    std::vector<std::string> args;
    std::string report;  // what is left once each run of draws and its wipe are taken out
    bool progress;
  } cases[] = {
      {{"-n", "a.html", "b.html", "c.html"}, total, true},
      {{"-n", "-v", "a.html", "b.html", "c.html"}, lines + total, true},
      {{"-n", "-q", "a.html", "b.html", "c.html"}, "", false},
      {{"-n", "a.html"}, "a.html: 30 -> 16 characters, would save 47%\n", false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const Result r = OnATerminal(dir_, c.args);
    EXPECT_EQ(r.status, 0) << shown;
    if (!c.progress) {
      EXPECT_EQ(r.err, c.report) << shown;
      continue;
    }
    EXPECT_EQ(r.err.rfind("\r1/3 pages (33%), ", 0), 0u) << shown << r.err;
    // Draws one after the other, then a wipe before anything else is said.
    const std::string rest = std::regex_replace(MarkProgress(r.err), std::regex("(<P>)+<C>"), "");
    EXPECT_EQ(rest, c.report) << shown << r.err;
  }
  const Result json = OnATerminal(dir_, {"-n", "--report", "jsonl", "a.html", "b.html"});
  EXPECT_EQ(json.err.find('\r'), std::string::npos) << json.err;
  EXPECT_EQ(json.err.find("\x1b"), std::string::npos) << json.err;
  EXPECT_NE(json.err.find(R"("status":"dry-run")"), std::string::npos) << json.err;

  // A terminal 20 columns wide: the line never wraps, or its wipe would leave
  // the top half on the screen.
  const Result narrow = OnATerminal(dir_, {"-n", "a.html", "b.html", "c.html"}, 20);
  EXPECT_EQ(narrow.err.rfind("\r1/3 pages (33%)\x1b[K", 0), 0u) << narrow.err;

  // At most one draw a tenth of a second (and the first): counted against
  // the time the whole run took as this test saw it, so a slow machine only
  // allows more draws.
  for (int i = 0; i < 400; ++i) Spit(P("many/p" + std::to_string(i) + ".html"), kPage);
  const auto start = std::chrono::steady_clock::now();
  const Result many = OnATerminal(dir_, {"-n", "many"});
  const auto tenths = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(100);
  std::size_t draws = 0;
  for (std::size_t at = 0; (at = many.err.find(" pages (", at)) != std::string::npos; ++at) ++draws;
  EXPECT_GE(draws, 1u) << many.err;
  EXPECT_LE(draws, static_cast<std::size_t>(tenths) + 1) << many.err;

  // Standard error into a pipe: the report alone.
  prefix_ = {"/bin/sh", "-c", R"("$@" 2>&1 >/dev/null | cat >&2)", "sh"};
  const std::pair<const char*, std::string> piped[] = {
      {"-n", total}, {"-v", lines + total}, {"-q", ""}};
  for (const auto& [option, report] : piped) {
    EXPECT_EQ(Run({"-n", option, "a.html", "b.html", "c.html"}).err, report) << option;
  }
  prefix_.clear();
}

// Columns a line takes on a terminal: a Chinese character takes two.
std::size_t Columns(const std::string& line) {
  std::mbstate_t state{};
  std::size_t columns = 0;
  for (std::size_t i = 0; i < line.size();) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, line.data() + i, line.size() - i, &state);
    if (n == 0 || n > line.size() - i) return std::string::npos;  // not UTF-8
    const int w = ::wcwidth(c);
    columns += w < 0 ? 1 : std::size_t(w);
    i += n;
  }
  return columns;
}

TEST_F(Cli, HelpAndVersion) {
  const struct {
    const char* option;
    bool help;
  } cases[] = {{"--help", true}, {"-h", true}, {"--version", false}, {"-V", false}};
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  const std::string before = saved ? saved : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (const auto& c : cases) {
    const Result r = Run({c.option});
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.err, "") << c.option;
    if (!c.help) {
      EXPECT_EQ(r.out.rfind("velqor-compress ", 0), 0u) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("--out-dir DIR"), std::string::npos) << c.option;
    EXPECT_NE(r.out.find("-V,--version"), std::string::npos) << c.option;
    // Fits an 80-column terminal without a single line wrapping.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(Columns(line), 80u) << line;
    }
  }
  std::setlocale(LC_CTYPE, before.c_str());
}

// The help names every status the JSON report can give a page.
TEST_F(Cli, HelpNamesEveryStatusOfTheReport) {
  Spit(P("site/a.html"), kPage);
  Spit(P("site/same.html"), "<p>already small</p>");
  Spit(P("site/logo.png"), "png");
  const std::vector<std::string> runs[] = {
      {"site", "missing.html", "--out-dir", "out", "--copy-others"},  // ok, copied, failed
      {"site", "--in-place"},                                          // unchanged
      {"site", "--dry-run"},                                           // dry-run
  };
  std::set<std::string> statuses;
  for (auto args : runs) {
    args.insert(args.end(), {"--report", "jsonl"});
    std::istringstream lines(Run(args).err);
    for (std::string line; std::getline(lines, line);) {
      const auto j = nlohmann::json::parse(line);
      if (j.contains("status")) statuses.insert(j["status"].get<std::string>());
    }
  }
  EXPECT_EQ(statuses.size(), 5u);
  // The help lists them as "status" (ok, unchanged, ... or failed).
  const std::string help = Run({"--help"}).out;
  const std::size_t from = help.find("\"status\" (");
  ASSERT_NE(from, std::string::npos) << help;
  std::string list = help.substr(from + 10, help.find(')', from) - from - 10);
  std::replace(list.begin(), list.end(), ',', ' ');
  std::istringstream words(list);
  std::set<std::string> named{std::istream_iterator<std::string>(words), {}};
  named.erase("or");
  EXPECT_EQ(named, statuses);
}

}  // namespace
