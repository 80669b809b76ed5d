// The companion as a batch tool: choosing pages, lists, the JSON report,
// workers, grouped writing and the faults a careless or hostile user meets.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "cli_fixture.h"

namespace {

using namespace velqor_cli_test;
using Files = std::map<std::string, std::string>;

const std::string kPage = "<p>\r\n<strong>网页</strong>   x\r\n";
const std::string kCompact = "<p><b>网页</b>\tx\r\n";
const std::string kOddName = "odd name\nline.html";
const std::string kBadName = "bad\xff\xfe.html";

class Batch : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    for (const std::string name :
         {"index.html", "UPPER.HTML", "a/page.htm", "b/skip.html", ".git/x.html", ".hidden.html"}) {
      Spit(P("site/" + name), kPage);
    }
    Spit(P("site/" + kOddName), kPage);
    Spit(P("site/" + kBadName), kPage);
    Spit(P("site/a/notes.txt"), "   ");
    Spit(P("site/img/logo.png"), "PNG   \r\n");
    fs::create_symlink("index.html", P("site/link.html"));
    fs::create_symlink("../a", P("site/b/loop"));
  }

  // The files below `folder`, relative to it.
  Files Below(const std::string& folder) const {
    Files files;
    for (const auto& [name, bytes] : Tree()) {
      if (name.rfind(folder + "/", 0) == 0) files[name.substr(folder.size() + 1)] = bytes;
    }
    return files;
  }
};

Files Pages(std::initializer_list<std::string> names) {
  Files files;
  for (const auto& n : names) files[n] = kCompact;
  return files;
}

Files With(Files files, const Files& more) {
  files.insert(more.begin(), more.end());
  return files;
}

TEST_F(Batch, ChoosingPagesAndWhereTheyGo) {
  const Files site =
      Pages({"index.html", "UPPER.HTML", "a/page.htm", "b/skip.html", kOddName, kBadName});
  Spit(P("list0"), "site/" + kOddName + '\0' + "site/a/page.htm" + '\0');
  // A file named "-" and a list naming it: only the command line's "-" is
  // standard input.
  Spit(P("-"), kPage);
  Spit(P("list-dash"), "-\n");
  // A link to a folder above it: -L must see the loop, not walk it forever.
  Spit(P("anc/index.html"), kPage);
  Spit(P("anc/sub/deeper/p.html"), kPage);
  fs::create_symlink("../..", P("anc/sub/deeper/top"));
  const struct {
    std::vector<std::string> args;
    std::string stdinBytes;
    Files expected;
    std::vector<std::string> shell = {};  // runs the companion as "$@"
  } cases[] = {
      {{"site"}, "", site},
      {{"site", "--hidden"}, "", With(site, Pages({".git/x.html", ".hidden.html"}))},
      {{"site", "--copy-others"},
       "",
       With(site, {{"a/notes.txt", "   "}, {"img/logo.png", "PNG   \r\n"}})},
      {{"site", "--exclude", "b"},
       "",
       Pages({"index.html", "UPPER.HTML", "a/page.htm", kOddName, kBadName})},
      {{"--exclude", "*.HTML", "--exclude", "a/*", "site"},
       "",
       Pages({"index.html", "b/skip.html", kOddName, kBadName})},
      {{"site", "--glob", "a/*"}, "", Pages({"a/page.htm"})},
      {{"--glob", "index*", "site"}, "", Pages({"index.html"})},
      {{"site", "--ext", "htm"}, "", Pages({"a/page.htm"})},
      {{"site", "--ext", ".HTM,png", "--glob", "*"},
       "",
       With(Pages({"a/page.htm"}), {{"img/logo.png", "PNG\t\r\n"}})},
      {{"site", "-L", "--exclude", "b"},
       "",
       With(Pages({"index.html", "UPPER.HTML", "a/page.htm", kOddName, kBadName}),
            Pages({"link.html"}))},
      {{"site", "-L", "--glob", "*page*"}, "", Pages({"a/page.htm", "b/loop/page.htm"})},
      {{"--files-from", "list0", "-0"}, "", Pages({"site/" + kOddName, "site/a/page.htm"})},
      {{"--files-from", "-"},
       "site/index.html\nsite/a/page.htm\n",
       Pages({"site/index.html", "site/a/page.htm"})},
      {{"--files-from", "-", "--null", "--base", "site"}, "site/link.html", Pages({"link.html"})},
      {{"site/index.html", "./site/a//page.htm"},
       "",
       Pages({"site/index.html", "site/a/page.htm"})},
      {{"site/index.html", "site/a/page.htm", "--base", "site/"},
       "",
       Pages({"index.html", "a/page.htm"})},
      {{"anc", "-L"}, "", Pages({"index.html", "sub/deeper/p.html"})},
      {{"--files-from", "list-dash"}, "<i>standard input</i>", Pages({"-"})},
      {{"--files-from", "-"}, "-\n", Pages({"-"})},
      // A list may be any stream: a pipe, /dev/stdin, a FIFO.
      {{},
       "",
       Pages({"site/a/page.htm"}),
       {"/bin/bash", "-c", R"("$@" --files-from <(printf 'site/a/page.htm\n'))", "bash"}},
      {{"--files-from", "/dev/stdin"},
       "",
       Pages({"site/index.html"}),
       {"/bin/sh", "-c", R"(printf 'site/index.html\n' | "$@")", "sh"}},
      {{"--files-from", ".io/fifo"},
       "",
       Pages({"site/index.html"}),
       {"/bin/sh", "-c",
        R"(mkfifo .io/fifo && { timeout 20 sh -c "printf 'site/index.html\n' > .io/fifo" & } && "$@")",
        "sh"}},
  };
  const Files before = Below("site");
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.shell) shown += a + " ";
    for (const auto& a : c.args) shown += a + " ";
    fs::remove_all(P("out"));
    auto args = c.args;
    args.insert(args.end(), {"--out-dir", "out"});
    prefix_ = c.shell;
    const Result r = Run(args, c.stdinBytes);
    prefix_.clear();
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(Below("out"), c.expected) << shown;
    EXPECT_EQ(Below("site"), before) << shown;
  }
}

TEST_F(Batch, StandardInputIsThePageWhenNoneIsGiven) {
  const Result r = Run({}, kPage);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCompact);
  const Result toFile = Run({"-o", "x.html"}, kPage);
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(Slurp(P("x.html")), kCompact);
}

// Names with any byte survive the JSON report: a name that is not UTF-8 comes
// with its exact bytes in base64.
TEST_F(Batch, JsonReportOnePerPageInOrderWithASummary) {
  Spit(P("site/b/same.html"), kCompact);
  for (const bool toFile : {false, true}) {
    fs::remove_all(P("out"));
    std::vector<std::string> args = {"site",          "missing.html", "--out-dir", "out",
                                     "--copy-others", "--report",     "jsonl"};
    if (toFile)
      args = {"site",          "missing.html",  "--out-dir", "out",
              "--copy-others", "--report-file", "r.jsonl"};
    const Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(toFile ? Slurp(P("r.jsonl")) : r.err);
    if (toFile) {
      EXPECT_EQ(r.err, "velqor-compress: missing.html: no such file or folder\n");
    }
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);)
      objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 11u) << r.err;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i + 1 < objects.size(); ++i)
      paths.push_back(objects[i].value("path", ""));
    EXPECT_EQ(paths,
              (std::vector<std::string>{
                  "site/UPPER.HTML", "site/a/notes.txt", "site/a/page.htm", "site/b/same.html",
                  "site/b/skip.html", "site/bad\xEF\xBF\xBD\xEF\xBF\xBD.html", "site/img/logo.png",
                  "site/index.html", "site/" + kOddName, "missing.html"}));
    const auto& bad = objects[5];
    EXPECT_EQ(bad["path_base64"], "c2l0ZS9iYWT//i5odG1s");  // base64 of "site/bad\xff\xfe.html"
    EXPECT_EQ(bad["output_base64"], "b3V0L2JhZP/+Lmh0bWw=");
    const auto& page = objects[2];
    EXPECT_EQ(page["output"], "out/a/page.htm");
    EXPECT_EQ(page["status"], "ok");
    EXPECT_EQ(page["bytes_before"], kPage.size());
    EXPECT_EQ(page["bytes_after"], kCompact.size());
    EXPECT_EQ(page["chars_before"], 30);
    EXPECT_EQ(page["chars_after"], 16);
    EXPECT_EQ(page["percent"], 47);
    EXPECT_FALSE(page.contains("path_base64"));
    EXPECT_EQ(objects[1], (nlohmann::json{{"path", "site/a/notes.txt"},
                                          {"output", "out/a/notes.txt"},
                                          {"status", "copied"},
                                          {"bytes_before", 3},
                                          {"bytes_after", 3}}));
    EXPECT_EQ(objects[9]["status"], "failed");
    EXPECT_EQ(objects[9]["error"], "missing.html: no such file or folder");
    // Every field. Copies are counted apart; sizes and characters are the
    // pages' own, and the percentage comes from characters, as in the text
    // report: 网页 is 2 characters in 6 bytes, so bytes would give 38.
    EXPECT_EQ(objects.back(),
              (nlohmann::json{{"summary",
                               {{"pages", 7},
                                {"failed", 1},
                                {"copied", 2},
                                {"bytes_before", 6 * kPage.size() + kCompact.size()},
                                {"bytes_after", 7 * kCompact.size()},
                                {"chars_before", 6 * 30 + 16},
                                {"chars_after", 7 * 16},
                                {"percent", 43}}}}));
  }
  const Result text = Run({"site", "--dry-run"});
  EXPECT_EQ(text.err, "dry run: 7 pages, 196 -> 112 characters, would save 43%\n");
}

// Names that would act on a terminal or forge report lines are quoted as GNU
// ls --quoting-style=shell-escape shows them, in report lines and in errors;
// the JSON report keeps them exact.
TEST_F(Batch, NamesAreQuotedForTheTerminal) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"q/a\nb.html", R"('q/a'$'\n''b.html')"},
      {"q/\x1b]0;owned\x07.html", R"('q/'$'\033'']0;owned'$'\a''.html')"},
      {"q/\x1b[2J", R"('q/'$'\033''[2J')"},
      {"q/bad\xff\xfe.html", R"('q/bad'$'\377\376''.html')"},
      {"q/it's\t.html", R"('q/it'\''s'$'\t''.html')"},
      {"q/tail\n", R"('q/tail'$'\n')"},
      {"q/c1\xc2\x9b.html", R"('q/c1'$'\302\233''.html')"},
      {"q/s\xed\xa0\x80.html", R"('q/s'$'\355\240\200''.html')"},  // a surrogate: no UTF-8
      {"q/o\xc0\xaf.html", R"('q/o'$'\300\257''.html')"},          // overlong '/'
      {"q/x\x7fy'\n'.html", R"('q/x'$'\177''y'\'''$'\n'\''.html')"},
      {"q/网页 it's.html", "q/网页 it's.html"},  // nothing a terminal acts on: as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Spit(P(c.name), "<p>\r\n");
    Result r = Run({"-n", c.name});
    EXPECT_EQ(r.err, c.shown + ": 5 -> 3 characters, would save 40%\n");
    fs::remove(P(c.name));
    r = Run({"-n", c.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velqor-compress: " + c.shown + ": no such file or folder\n");
    // JSON has exact escapes of its own: the name as it is (its bytes in
    // base64 when it is not UTF-8), in the error too.
    r = Run({"-n", c.name, "--report", "jsonl"});
    const auto page = nlohmann::json::parse(r.err.substr(0, r.err.find('\n')));
    if (page.contains("path_base64")) continue;
    EXPECT_EQ(page["path"], c.name);
    EXPECT_EQ(page["error"], c.name + ": no such file or folder");
  }
}

// Many pages of different sizes in nested folders: the outputs and the
// report are the same whatever the number of workers.
TEST_F(Batch, TwoWorkersGiveWhatOneGives) {
  std::mt19937 random(7);
  const char* pieces[] = {"<p>",          "\r\n", "   ", "<strong>", "</STRONG>",
                          "<blockquote>", "网页", "x",   ">"};
  for (int i = 0; i < 300; ++i) {
    std::string page;
    const int length = 1 + static_cast<int>(random() % 400);
    for (int k = 0; k < length; ++k) page += pieces[random() % std::size(pieces)];
    Spit(P("gen/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/p" +
           std::to_string(i) + ".html"),
         page);
  }
  const Result one = Run({"gen", "--out-dir", "out1", "-j", "1", "-v"});
  const Result two = Run({"gen", "--out-dir", "out2", "-j", "2", "-v"});
  const Result many = Run({"gen", "--out-dir", "out3", "-j", "5", "-v"});
  const Result most = Run({"gen", "--out-dir", "out4", "-j", "1024", "-v"});  // the most allowed
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(most.status, 0) << most.err;
  EXPECT_EQ(Below("out1").size(), 300u);
  EXPECT_EQ(Below("out1"), Below("out2"));
  EXPECT_EQ(Below("out1"), Below("out3"));
  EXPECT_EQ(Below("out1"), Below("out4"));
  EXPECT_EQ(one.err, two.err);
  EXPECT_EQ(one.err, many.err);
  EXPECT_EQ(one.err, most.err);
}

// Nothing is written in any mode of a dry run, whatever the order of options.
TEST_F(Batch, DryRunWritesNothingInEveryMode) {
  const std::vector<std::string> cases[] = {
      {"--dry-run", "--in-place", "site/index.html"},
      {"--in-place", "site", "--dry-run"},
      {"site/index.html", "-n", "-o", "x.html"},
      {"-n", "site", "--out-dir", "out", "--copy-others"},
      {"-n", "site/index.html"},
      {"-n"},
  };
  const Files before = Tree();
  for (const auto& args : cases) {
    const Result r = Run(args, kPage);
    EXPECT_EQ(r.status, 0) << args.front() << r.err;
    EXPECT_EQ(r.out, "") << args.front();
    EXPECT_EQ(Tree(), before) << args.front();
    EXPECT_FALSE(fs::exists(P("out")));
  }
}

TEST_F(Batch, DashAsOutputIsStandardOutput) {
  const Result r = Run({"site/index.html", "-o", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kCompact);
  EXPECT_FALSE(fs::exists(P("-")));
}

// -o to a device or a pipe writes to it as `cat > /dev/null` does: there is no
// file to replace, and the device stays a device.
TEST_F(Batch, OutputToADeviceOrAPipeIsWrittenToDirectly) {
  const std::string line = "site/index.html: 30 -> 16 characters, 47% saved\n";
  const struct {
    std::vector<std::string> shell;  // runs the companion as "$@"
    std::string output;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, "/dev/null", 0, "", line},
      {{"/bin/bash", "-c", R"(set -o pipefail; "$@" | cat)", "bash"},
       "/dev/stdout",
       0,
       kCompact,
       line},
      {{"/bin/sh", "-c",
        R"(mkfifo .io/pipe && { timeout 20 cat .io/pipe & } && "$@"; s=$?; wait; exit $s)", "sh"},
       ".io/pipe",
       0,
       kCompact,
       line},
      {{}, "/dev/full", 1, "", "velqor-compress: /dev/full: out of space\n"},
  };
  const Files before = Tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    prefix_ = c.shell;
    const Result r = Run({"site/index.html", "-o", c.output});
    prefix_.clear();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Tree(), before);
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Messages that name the cause, and nothing written.
TEST_F(Batch, MistakesAreNamed) {
  fs::create_symlink("nowhere", P("dangling"));
  Spit(P("list"), "site/index.html\n");
  // A page beside the test's folder: outside the working folder.
  const std::string outside = "../" + dir_.filename().string() + "-outside.html";
  Spit(P(outside), kPage);
  const std::string cores = std::to_string(std::thread::hardware_concurrency());
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{""}, 2, "velqor-compress: '': an empty name names no page\n"},
      {{"site/index.html", "-o", ""}, 2, "velqor-compress: -o '': an empty name names no file\n"},
      {{"site", "--out-dir", ""},
       2,
       "velqor-compress: --out-dir '': an empty name names no folder\n"},
      {{"site", "--out-dir", "dangling"},
       1,
       "velqor-compress: --out-dir dangling: a symbolic link to nowhere, which does not exist\n"},
      {{"site/index.html", "-o", "missing/"},
       2,
       "velqor-compress: -o missing/: names a folder, which does not exist; -o takes a file\n"},
      {{"site/index.html", "-o", "site/"}, 1, "velqor-compress: site/: is a folder\n"},
      {{"--copy-others", "site"}, 2, "velqor-compress: --copy-others needs --out-dir DIR\n"},
      {{outside, "--out-dir", "out"},
       1,
       "velqor-compress: " + outside +
           ": lies outside the working folder, so it has no place in --out-dir; give --base DIR\n"},
      {{"-j", "1000000000", "-n", "site"},
       2,
       "velqor-compress: -j 1000000000: at most 1024 workers (this machine has " + cores +
           " cores)\n"},
      // A report file that is one of the run's own files, by whatever name.
      {{"--in-place", "--report-file", "site/index.html", "site/index.html", "site/a/page.htm"},
       2,
       "velqor-compress: --report-file site/index.html: is the page site/index.html; "
       "a report never takes a page's place\n"},
      {{"-n", "site", "--report-file", "./site/a/../a/page.htm"},
       2,
       "velqor-compress: --report-file ./site/a/../a/page.htm: is the page site/a/page.htm; "
       "a report never takes a page's place\n"},
      {{"site/index.html", "-o", "new.html", "--report-file", "./new.html"},
       2,
       "velqor-compress: --report-file ./new.html: is the output of site/index.html\n"},
      {{"site/index.html", "--report-file", "/dev/stdout"},
       2,
       "velqor-compress: --report-file /dev/stdout: is standard output, which carries the pages\n"},
      {{"-", "-o", "x.html", "--report-file", "/dev/stdin"},
       2,
       "velqor-compress: --report-file /dev/stdin: is the page read from standard input; "
       "a report never takes a page's place\n"},
      {{"-n", "--files-from", "list", "--report-file", "list"},
       2,
       "velqor-compress: --report-file list: is the list of --files-from\n"},
  };
  const Files before = Tree();
  for (const auto& c : cases) {
    const Result r = Run(c.args, kPage);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
    EXPECT_EQ(Tree(), before) << c.message;
  }
  EXPECT_EQ(Slurp(P(outside)), kPage);
  fs::remove(P(outside));
}

// A page refused before it is read writes nothing, so its JSON "output" is
// null, never the folder or file it was refused. A page that failed while it
// was written names the output it failed on.
TEST_F(Batch, ARefusedPageHasNoOutput) {
  const std::string outside = "../" + dir_.filename().string() + "-outside.html";
  Spit(P(outside), kPage);
  Spit(P("a.html"), kPage);
  Spit(P("x/a.html"), kPage);
  Spit(P("x/index.html"), kPage);
  fs::create_directories(P("bad/site/index.html"));  // a folder where the output should go
  const struct {
    std::vector<std::string> args;
    std::string path;
    nlohmann::json output;
  } cases[] = {
      {{outside, "--out-dir", "out"}, outside, nullptr},              // outside the working folder
      {{"a.html", "x/a.html", "--out-dir", "x"}, "a.html", nullptr},  // onto another input
      {{"site", "x", "--out-dir", "out"}, "x/index.html", nullptr},   // onto another's output
      {{"a.html", "-o", "a.html"}, "a.html", nullptr},                // onto itself
      {{"site/index.html", "--out-dir", "bad"}, "site/index.html", "bad/site/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(P("out"));
    auto args = c.args;
    args.insert(args.end(), {"--report", "jsonl"});
    const Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.err);
    bool seen = false;
    for (std::string line; std::getline(lines, line);) {
      const auto object = nlohmann::json::parse(line);
      if (object.value("path", "") != c.path) continue;
      seen = true;
      EXPECT_EQ(object["status"], "failed");
      ASSERT_TRUE(object.contains("output")) << line;
      EXPECT_EQ(object["output"], c.output) << line;
    }
    EXPECT_TRUE(seen) << r.err;
  }
  fs::remove(P(outside));
}

// A report cut short (a full disk, a closed or full standard error, a file-size
// limit standing in for a disk that fills mid-line) is a failure, said where
// it can be; with nothing to say there is nothing to fail.
TEST_F(Batch, AReportNotWrittenWholeIsAFailure) {
  const struct {
    std::vector<std::string> args;
    std::string stderrPath;
    rlim_t sizeLimit;  // 0: none
    int status;
    std::string err;
  } cases[] = {
      {{"-n", "site", "--report-file", "/dev/full"},
       "",
       0,
       1,
       "velqor-compress: --report-file /dev/full: out of space; the report is incomplete\n"},
      {{"-n", "site", "--report-file", "r.jsonl"},
       "",
       300,
       1,
       "velqor-compress: --report-file r.jsonl: File too large; the report is incomplete\n"},
      {{"-n", "site", "--report", "jsonl"}, "/dev/full", 0, 1, ""},
      {{"-n", "site"}, "/dev/full", 0, 1, ""},
      {{"-n", "site", "-q"}, "/dev/full", 0, 0, ""},
      {{"-n", "site", "--report-file", "r.jsonl"}, "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.stderrPath + " " + std::to_string(c.sizeLimit));
    fs::remove(P("r.jsonl"));
    stderr_ = c.stderrPath;
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    if (c.sizeLimit > 0) {
      rlimit limit = saved;
      limit.rlim_cur = c.sizeLimit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    const Result r = Run(c.args);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    stderr_.clear();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.sizeLimit > 0) {
      EXPECT_EQ(fs::file_size(P("r.jsonl")), c.sizeLimit);
    }
  }
}

// `velqor-compress a.html >> a.html` would read what it writes; cat refuses.
TEST_F(Batch, StandardOutputThatIsTheInputIsRefused) {
  stdout_ = P("site/index.html");
  const Result r = Run({"site/index.html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velqor-compress: site/index.html: input file is output file\n");
  EXPECT_EQ(Slurp(P("site/index.html")), kPage);

  stdout_ = io_ / "in";  // `velqor-compress < a.html >> a.html`
  const Result filter = Run({}, kPage);
  EXPECT_EQ(filter.status, 1);
  EXPECT_EQ(filter.err, "velqor-compress: standard input: input file is output file\n");
  EXPECT_EQ(Slurp(io_ / "in"), kPage);
}

TEST_F(Batch, InPlaceDoesEachFileOnceAndLeavesUnchangedPagesAlone) {
  Spit(P("same.html"), kCompact);
  ASSERT_EQ(::link(P("same.html").c_str(), P("same-link.html").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(P("same.html").c_str(), &before), 0);
  const Result r = Run({"--in-place", "-v", "site/index.html", "site/index.html",
                        "./site/index.html", "site/link.html", "same.html"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "site/index.html: 30 -> 16 characters, 47% saved\n"
            "same.html: 16 -> 16 characters, 0% saved\n"
            "total: 2 pages, 46 -> 32 characters, 31% saved\n");
  struct stat after {};
  ASSERT_EQ(::stat(P("same.html").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(fs::is_symlink(P("site/link.html")));

  // So says the JSON report of a real run: `unchanged`, with no output.
  const Result json = Run({"--in-place", "--report", "jsonl", "site/a/page.htm", "same.html"});
  EXPECT_EQ(json.status, 0) << json.err;
  std::istringstream lines(json.err);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 3u) << json.err;
  EXPECT_EQ(objects[0]["status"], "ok");
  EXPECT_EQ(objects[0]["output"], "site/a/page.htm");
  EXPECT_EQ(objects[1], (nlohmann::json{{"path", "same.html"},
                                        {"output", nullptr},
                                        {"status", "unchanged"},
                                        {"bytes_before", kCompact.size()},
                                        {"bytes_after", kCompact.size()},
                                        {"chars_before", 16},
                                        {"chars_after", 16},
                                        {"percent", 0}}));
  ASSERT_EQ(::stat(P("same.html").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Links in a searched folder are not followed unless asked: a link planted
// there cannot send a rewrite outside the tree. A link named by the user is.
TEST_F(Batch, InPlaceSearchLeavesLinksAlone) {
  Spit(P("victim/config.html"), kPage);
  fs::create_symlink("../../victim/config.html", P("site/a/planted.html"));
  fs::create_symlink("../victim", P("site/victim"));
  ASSERT_EQ(Run({"--in-place", "site"}).status, 0);
  EXPECT_EQ(Slurp(P("victim/config.html")), kPage);
  EXPECT_EQ(Run({"--in-place", "site/a/planted.html"}).status, 0);
  EXPECT_EQ(Slurp(P("victim/config.html")), kCompact);
}

// Links planted in the output folder are never followed: not for the page,
// not for a folder on the way.
TEST_F(Batch, OutDirWritesNeverFollowLinks) {
  Spit(P("victim/config.html"), "secret");
  fs::create_directories(P("out"));
  fs::create_symlink("../victim/config.html", P("out/index.html"));
  fs::create_symlink("../victim", P("out/a"));
  const Result r = Run({"site", "--out-dir", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("velqor-compress: out/a: is a symbolic link, which is not followed here\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find(
          "velqor-compress: out/index.html: is a symbolic link, which is not followed here\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(Slurp(P("victim/config.html")), "secret");
  EXPECT_EQ(fs::directory_iterator(P("victim"))->path().filename(), "config.html");
  EXPECT_EQ(Slurp(P("out/UPPER.HTML")), kCompact);
}

// A folder that cannot be listed is a failed page. Run as nobody: root reads
// any folder.
TEST_F(Batch, UnlistableFolderCountsAsFailed) {
  ASSERT_TRUE(AsNobody()) << "cannot hand the test's folder to nobody";
  ASSERT_EQ(::chmod(P("site/b").c_str(), 0), 0);
  const Result r = Run({"site", "--dry-run"});
  ::chmod(P("site/b").c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("velqor-compress: site/b: cannot list folder: permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; 1 failed\n"), std::string::npos) << r.err;
}

// Out of memory anywhere is a reported failure with status 1, not an abort.
TEST_F(Batch, OutOfMemoryIsAFailureNotAnAbort) {
  const int fd = ::open(P("site/huge.html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{600} << 20), 0);  // sparse: costs no disk
  ::close(fd);
  prefix_ = {"/usr/bin/prlimit", "--as=" + std::to_string(std::size_t{300} << 20), "--"};
  const Result r = Run({"site", "--out-dir", "out", "-j", "2"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("velqor-compress: site/huge.html: "), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(P("out/index.html")), kCompact);
}

// The page is replaced only if it is still the file that was read: an edit
// made meanwhile is never lost.
TEST_F(Batch, AConcurrentEditIsNeverLost) {
  std::string big;
  while (big.size() < (std::size_t{24} << 20)) big += kPage;
  const std::string edit = "<i>EDIT</i>";
  std::mt19937 random(11);
  for (int trial = 0; trial < 6; ++trial) {
    Spit(P("big.html"), big);
    std::thread editor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
      std::ofstream(P("big.html"), std::ios::app) << edit;
    });
    const Result r = Run({"--in-place", "big.html"});
    editor.join();
    const std::string now = Slurp(P("big.html"));
    EXPECT_EQ(now.substr(now.size() - edit.size()), edit) << "trial " << trial << ": " << r.err;
  }
}

// Killed at any moment of a batch, every page is old or new and no temporary
// is left behind.
TEST_F(Batch, KilledAtAnyMomentEveryPageIsOldOrNew) {
  std::string page;
  while (page.size() < 16000) page += kPage;
  std::string compact;
  for (std::size_t i = 0; i < page.size() / kPage.size(); ++i) compact += kCompact;
  const int kPages = 600;
  std::mt19937 random(5);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int killed = 0;  // rounds where the signal came before the end
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < kPages; ++i)
      Spit(P("kill/d" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".html"), page);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(VELQOR_COMPRESS, VELQOR_COMPRESS, "--in-place", "kill", "-q", nullptr);
      ::_exit(127);
    }
    const int signal = signals[round % 3];
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      // Finished before the signal, or killed with the status 128 + signal.
      EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + signal)
          << WEXITSTATUS(status);
      killed += WEXITSTATUS(status) != 0;
    } else {
      EXPECT_EQ(WTERMSIG(status), signal);
      ++killed;
    }
    for (const auto& e : fs::recursive_directory_iterator(P("kill"))) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename();
      EXPECT_EQ(name.find(".velqor-"), std::string::npos) << "temporary left: " << name;
      const std::string bytes = Slurp(e.path());
      EXPECT_TRUE(bytes == page || bytes == compact)
          << name << " holds " << bytes.size() << " bytes";
    }
    fs::remove_all(P("kill"));
  }
  EXPECT_GT(killed, 0) << "every run ended before its signal: the batch is too small to test";
}

// What a new output may grant: no more than its source, less the umask, as
// `cp` without -p gives a copy; folders made below --out-dir follow the
// folders they mirror.
TEST_F(Batch, OutputsNeverGrantMoreThanTheirSources) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string source;  // a file or folder whose mode is set
    mode_t mode;
    std::string output;  // what the run creates from it
    mode_t expected;
  };
  const Case cases[] = {
      {"a private page into --out-dir",
       {"src", "--out-dir", "out"},
       "src/p.html",
       0600,
       "out/p.html",
       0600},
      {"an executable page keeps its x bits",
       {"src", "--out-dir", "out"},
       "src/p.html",
       0755,
       "out/p.html",
       0755},
      {"a page writable by all, less the umask",
       {"src", "--out-dir", "out"},
       "src/p.html",
       0666,
       "out/p.html",
       0644},
      {"a private folder", {"src", "--out-dir", "out"}, "src/sub", 0700, "out/sub", 0700},
      {"an ordinary folder a web server must enter",
       {"src", "--out-dir", "out"},
       "src/sub",
       0755,
       "out/sub",
       0755},
      {"a listed page's folder below --base",
       {"src/sub/q.html", "--out-dir", "out", "--base", "src"},
       "src/sub",
       0750,
       "out/sub",
       0750},
      {"a copied file",
       {"src", "--out-dir", "out", "--copy-others"},
       "src/data.txt",
       0640,
       "out/data.txt",
       0640},
      {"-o to a new file", {"src/p.html", "-o", "new.html"}, "src/p.html", 0600, "new.html", 0600},
  };
  const mode_t umask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(P("src"));
    fs::remove_all(P("out"));
    fs::remove(P("new.html"));
    Spit(P("src/p.html"), kPage);
    Spit(P("src/sub/q.html"), kPage);
    Spit(P("src/data.txt"), "data");
    ASSERT_EQ(::chmod(P(c.source).c_str(), c.mode), 0);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(P(c.output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
  ::umask(umask);
}

// A folder tree as deep as a path can be long, made and read one level at a
// time (a whole path would pass PATH_MAX).
struct DeepTree {
  static constexpr int kLevels = 1100;
  static int Descend(const fs::path& top, int levels, bool create) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels && fd >= 0; ++i) {
      if (create) ::mkdirat(fd, "dddd", 0755);
      const int next = ::openat(fd, "dddd", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    return fd;
  }
  static void Make(const fs::path& top, const std::string& page) {
    fs::create_directories(top);
    const int fd = Descend(top, kLevels, true);
    const int out = ::openat(fd, "deep.html", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)::write(out, page.data(), page.size());
    ::close(out);
    ::close(fd);
  }
  static std::string Read(const fs::path& top) {
    const int fd = Descend(top, kLevels, false);
    const int in = ::openat(fd, "deep.html", O_RDONLY);
    std::string bytes(4096, '\0');
    const ssize_t n = ::read(in, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(in);
    ::close(fd);
    return bytes;
  }
  static void Remove(const fs::path& top) {
    // Deepest first, each level from its parent's descriptor.
    for (int level = kLevels; level > 0; --level) {
      const int fd = Descend(top, level - 1, false);
      if (level == kLevels) {
        const int leaf = ::openat(fd, "dddd", O_RDONLY | O_DIRECTORY);
        ::unlinkat(leaf, "deep.html", 0);
        ::close(leaf);
      }
      ::unlinkat(fd, "dddd", AT_REMOVEDIR);
      ::close(fd);
    }
  }
};

// A tree deeper than the descriptors a process may open, with a page whose
// path is longer than PATH_MAX: found, read and rewritten, under a soft limit
// the program raises and under a hard one it cannot.
TEST_F(Batch, DeepTreesAndLongPathsUnderADescriptorLimit) {
  for (const std::string limit : {"--nofile=1024:20000", "--nofile=64:64"}) {
    SCOPED_TRACE(limit);
    DeepTree::Make(P("deep"), kPage);
    prefix_ = {"/usr/bin/prlimit", limit, "--"};
    const Result r = Run({"--in-place", "deep"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(DeepTree::Read(P("deep")), kCompact);
  }
  prefix_.clear();
  DeepTree::Remove(P("deep"));
}

// A group of pages waiting for their commit holds descriptors; with one page
// per folder and a low limit, the groups give way and every page is done.
TEST_F(Batch, AGroupGivesWayToALowDescriptorLimit) {
  for (int i = 0; i < 1000; ++i) Spit(P("many/d" + std::to_string(i) + "/p.html"), kPage);
  prefix_ = {"/usr/bin/prlimit", "--nofile=256:256", "--"};
  const Result r = Run({"-q", "--in-place", "many"});
  prefix_.clear();
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  int done = 0;
  for (int i = 0; i < 1000; ++i)
    done += Slurp(P("many/d" + std::to_string(i) + "/p.html")) == kCompact;
  EXPECT_EQ(done, 1000);
}

// Near a full disk a group cannot hold every page's new bytes at once: pages
// that found no room are tried again alone once the group's commit has
// freed the old ones, so the run does what one run per page would.
TEST_F(Batch, NearAFullDiskEveryPageIsDoneAsAloneItWouldBe) {
  ScratchMount disk(P("small"));
  if (const std::string why = disk.Mount("tmpfs", 1); !why.empty()) GTEST_SKIP() << why;
  std::string page;
  while (page.size() < 20000) page += kPage;
  for (int i = 0; i < 40; ++i) Spit(P("small/p" + std::to_string(i) + ".html"), page);
  const Result r = Run({"-q", "--in-place", "small"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  int done = 0;
  for (int i = 0; i < 40; ++i)
    done += Slurp(P("small/p" + std::to_string(i) + ".html")).size() < page.size();
  EXPECT_EQ(done, 40);
  for (const auto& e : fs::directory_iterator(P("small"))) {
    EXPECT_EQ(e.path().filename().string().find(".velqor-"), std::string::npos) << e.path();
  }
}

// A page rewritten in place on a copy-on-write file system with little room:
// the room its rewrite needs is made sure of (its backup) before the first
// byte changes, so it is rewritten whole or refused whole, never damaged.
TEST_F(Batch, ARewriteInPlaceWithLittleRoomOnCopyOnWriteIsWholeOrRefused) {
  ScratchMount disk(P("cow"));
  if (const std::string why = disk.Mount("btrfs", 256); !why.empty()) GTEST_SKIP() << why;
  std::string page;
  while (page.size() < (40u << 20)) page += kPage;
  Spit(P("cow/page.html"), page);
  fs::create_hard_link(P("cow/page.html"), P("cow/also.html"));
  std::system(("sync -f '" + P("cow").string() + "'").c_str());
  // Fill the disk but for about 12 MB.
  const fs::space_info free = fs::space(P("cow"));
  ASSERT_GT(free.available, 12u << 20);
  Spit(P("cow/filler"), std::string(free.available - (12u << 20), 'f'));
  std::system(("sync -f '" + P("cow").string() + "'").c_str());

  Result r = Run({"-q", "--in-place", "cow/page.html"}, "",
                 {"LC_ALL=C.UTF-8", "XDG_STATE_HOME=" + P(".state").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cow/page.html: cannot keep a backup of it while it is rewritten in place"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Slurp(P("cow/page.html")) == page) << "the page was damaged";
  EXPECT_TRUE(Slurp(P("cow/also.html")) == page);

  // With room, the same rewrite is done whole.
  fs::remove(P("cow/filler"));
  std::system(("sync -f '" + P("cow").string() + "'").c_str());
  r = Run({"-q", "--in-place", "cow/page.html"}, "",
          {"LC_ALL=C.UTF-8", "XDG_STATE_HOME=" + P(".state").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string now = Slurp(P("cow/page.html"));
  EXPECT_LT(now.size(), page.size());
  EXPECT_TRUE(Slurp(P("cow/also.html")) == now);
  for (const auto& e : fs::directory_iterator(P("cow"))) {
    EXPECT_EQ(e.path().filename().string().find(".velqor-"), std::string::npos) << e.path();
  }
}

}  // namespace
