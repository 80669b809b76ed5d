// The writing path seen from outside the process: signals at random moments,
// a file-size limit, a concurrent edit, and the order of the system calls that
// make a replaced page durable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Exit {
  bool signaled = false;
  int code = -1;  // exit status, or the signal's number
  std::string err;
};

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cli-safety-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path P(const std::string& relative) const { return dir_ / relative; }

  // Starts a program in the test folder, standard error into a file; `limit`
  // is a file-size limit in bytes (0: none). Signals the test process ignores
  // are not passed on: the child starts with every signal at its default.
  pid_t Start(std::vector<std::string> args, rlim_t limit = 0,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (limit > 0) {
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
      }
      const int err = ::open((dir_ / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Exit Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Exit e;
    e.signaled = WIFSIGNALED(status);
    e.code = e.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
    e.err = Slurp(dir_ / ".err");
    return e;
  }

  Exit Run(std::vector<std::string> args, rlim_t limit = 0,
           std::vector<std::pair<std::string, std::string>> env = {}) {
    return Wait(Start(args, limit, std::move(env)));
  }

  // The companion started with the pause shim: it stops just before the
  // `count`th call `call` (on a path whose last part is `name`, where the
  // call takes one) until Go(), so a test acts at that very moment.
  class Paused {
   public:
    Paused(Safety& test, std::vector<std::string> args, const std::string& call,
           const std::string& name, int count = 1,
           std::vector<std::pair<std::string, std::string>> more = {})
        : test_(test), fifo_(test.P(".pause")) {
      ::mkfifo(fifo_.c_str(), 0600);
      std::vector<std::pair<std::string, std::string>> env = {
          {"LD_PRELOAD", CLI_PAUSE_SHIM},
          {"VELQOR_PAUSE_CALL", call},
          {"VELQOR_PAUSE_COUNT", std::to_string(count)},
          {"VELQOR_PAUSE_FIFO", fifo_.string()},
          {"XDG_STATE_HOME", test.P(".state").string()}};
      if (!name.empty()) env.push_back({"VELQOR_PAUSE_NAME", name});
      env.insert(env.end(), more.begin(), more.end());
      pid_ = test.Start(std::move(args), 0, std::move(env));
    }
    ~Paused() {
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      fs::remove(fifo_);
    }
    pid_t pid() const { return pid_; }

    // Waits until the run stops at its call; false if it ended first.
    bool Stopped() {
      const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      for (int waited = 0; waited < 60000; waited += 10) {
        char c;
        if (::read(fd, &c, 1) == 1) {
          ::close(fd);
          return true;
        }
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(10 * 1000);
      }
      ::close(fd);
      return false;
    }
    // Lets it go on from where it stopped.
    void Go() {
      for (int tries = 0; tries < 6000; ++tries) {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          (void)::write(fd, "c", 1);
          ::close(fd);
          return;
        }
        ::usleep(10 * 1000);
      }
    }
    Exit Finish() {
      const Exit e = test_.Wait(pid_);
      pid_ = -1;
      return e;
    }

   private:
    Safety& test_;
    fs::path fifo_;
    pid_t pid_ = -1;
    int status_ = 0;
  };

  std::vector<std::string> Strays() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (e.path().filename().string().find(".velqor-") != std::string::npos) {
        found.push_back(e.path().lexically_relative(dir_).string());
      }
    }
    return found;
  }

  fs::path dir_;
};

// A page of typical markup, `mb` megabytes, and what the passes make of it.
std::string BigPage(std::size_t bytes) {
  const std::string block =
      "<div>\r\n      <p>网页 <strong>x</strong></p>\r\n   "
      "<BLOCKQUOTE>q</BLOCKQUOTE>\r\n</div>\r\n";
  std::string page;
  page.reserve(bytes + block.size());
  while (page.size() < bytes) page += block;
  return page;
}

const std::string kCompress = VELQOR_COMPRESS;

// Kills at random moments of a batch rewritten in place: every page is its
// old or its new self, no temporary is left, and the program ends by the
// signal (or finishes first).
TEST_F(Safety, SignalsAtRandomMomentsLeaveEveryPageOldOrNewAndNoTemporary) {
  const std::string page = BigPage(4 << 20);
  Spit(P("ref/a.html"), page);
  ASSERT_EQ(Run({kCompress, "-q", "ref/a.html", "-o", "ref/new.html"}).code, 0);
  const std::string compacted = Slurp(P("ref/new.html"));
  ASSERT_NE(compacted, page);

  std::mt19937 gen(11);
  int interrupted = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", round " + std::to_string(round));
      std::vector<std::string> args = {kCompress, "-q", "--in-place"};
      for (int i = 0; i < 4; ++i) {
        const std::string name = "site/p" + std::to_string(i) + ".html";
        Spit(P(name), page);
        args.push_back(name);
      }
      const pid_t pid = Start(args);
      timespec delay{0, std::uniform_int_distribution<long>(1, 150)(gen) * 1000 * 1000};
      ::nanosleep(&delay, nullptr);
      ::kill(pid, sig);
      const Exit e = Wait(pid);
      if (e.signaled) {
        ++interrupted;
        EXPECT_EQ(e.code, sig);
      } else {
        EXPECT_EQ(e.code, 0) << e.err;
      }
      for (int i = 0; i < 4; ++i) {
        const std::string now = Slurp(P("site/p" + std::to_string(i) + ".html"));
        EXPECT_TRUE(now == page || now == compacted) << "page " << i << " is neither";
      }
      EXPECT_EQ(Strays(), std::vector<std::string>{});
    }
  }
  // Not a check of speed: only that some kills landed while it worked.
  EXPECT_GT(interrupted, 0);
}

// SIGXFSZ is ignored by the program itself, so a page over the file-size
// limit fails cleanly: status 1, "File too large", nothing changed or left.
TEST_F(Safety, AFileSizeLimitFailsThePageCleanly) {
  const std::string page = BigPage(1 << 20);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "--in-place" : "-o");
    Spit(P("a.html"), page);
    fs::remove(P("out.html"));
    const Exit e = inPlace ? Run({kCompress, "--in-place", "a.html"}, 100000)
                           : Run({kCompress, "a.html", "-o", "out.html"}, 100000);
    EXPECT_FALSE(e.signaled) << "killed by signal " << e.code;
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.err.find("File too large"), std::string::npos) << e.err;
    EXPECT_EQ(Slurp(P("a.html")), page);
    EXPECT_FALSE(fs::exists(P("out.html")));
    EXPECT_EQ(Strays(), std::vector<std::string>{});
  }
}

// An editor appends to the page between the program's read and its write.
TEST_F(Safety, AConcurrentEditIsNotLost) {
  const std::string page = BigPage(32 << 20);
  Spit(P("a.html"), page);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, P("a.html").c_str(), IN_CLOSE_NOWRITE), 0);
  const pid_t pid = Start({kCompress, "--in-place", "a.html"});
  // The page was read whole and closed: edit it now, while it is compacted.
  alignas(inotify_event) char buffer[4096];
  ASSERT_GT(::read(watch, buffer, sizeof buffer), 0);
  { std::ofstream(P("a.html"), std::ios::app) << "<p>the edit</p>"; }
  const Exit e = Wait(pid);
  ::close(watch);
  EXPECT_EQ(e.code, 1);
  EXPECT_NE(e.err.find("changed since it was read"), std::string::npos) << e.err;
  EXPECT_EQ(Slurp(P("a.html")), page + "<p>the edit</p>");
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// A disk that fails half-way through a write into the page (a hard-linked
// page, which a rename would split): while its backup is written, the page is
// left as it was; while the page itself is written, the old bytes are put
// back. Either way the failure is reported and nothing is left behind.
TEST_F(Safety, AWriteIntoThePageThatFailsHalfWayPutsTheOldBytesBack) {
  struct Case {
    const char* failing;  // which pwritev() fails: the backup's, then the page's
    std::string message;
  };
  const Case cases[] = {
      {"1",
       ": cannot keep a backup of it while it is rewritten in place (Input/output error); "
       "left as it was\n"},
      {"2", ": Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("failing write ") + c.failing);
    fs::remove(P("a.html"));
    fs::remove(P("b.html"));
    Spit(P("a.html"), "old old old old");
    fs::create_hard_link(P("a.html"), P("b.html"));
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("LD_PRELOAD", PAGEFILES_FAIL_WRITE_SHIM, 1);
      ::setenv("VELQOR_FAIL_PWRITEV", c.failing, 1);
      const int err = ::open(P(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::execl(PAGEFILES_BATCH_TOOL, PAGEFILES_BATCH_TOOL, "page", P("a.html").c_str(), "NEW",
              nullptr);
      ::_exit(127);
    }
    const Exit e = Wait(pid);
    EXPECT_FALSE(e.signaled);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.err, P("a.html").string() + c.message);
    EXPECT_EQ(Slurp(P("a.html")), "old old old old");
    EXPECT_EQ(Slurp(P("b.html")), "old old old old");
    EXPECT_EQ(Strays(), std::vector<std::string>{});
  }
}

// One system call of an strace log, joined from its unfinished and resumed
// halves; `at` is where it started, `done` where it returned.
struct Call {
  int pid = 0;
  std::string name;
  std::string args;
  long result = 0;
  std::size_t at = 0;
  std::size_t done = 0;
};

std::vector<Call> ParseStrace(const std::string& log) {
  std::vector<Call> calls;
  std::map<int, std::size_t> pending;  // pid -> index of its unfinished call
  std::istringstream in(log);
  std::string line;
  static const std::regex whole(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  static const std::regex start(R"(^(\d+)\s+(\w+)\((.*)\s+<unfinished \.\.\.>$)");
  static const std::regex resumed(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(-?\d+).*$)");
  for (std::size_t n = 0; std::getline(in, line); ++n) {
    std::smatch m;
    if (std::regex_match(line, m, whole)) {
      calls.push_back({std::stoi(m[1]), m[2], m[3], std::stol(m[4]), n, n});
    } else if (std::regex_match(line, m, start)) {
      pending[std::stoi(m[1])] = calls.size();
      calls.push_back({std::stoi(m[1]), m[2], m[3], 0, n, 0});
    } else if (std::regex_match(line, m, resumed)) {
      const auto it = pending.find(std::stoi(m[1]));
      if (it == pending.end()) continue;
      Call& c = calls[it->second];
      c.args += m[3];
      c.result = std::stol(m[4]);
      c.done = n;
      pending.erase(it);
    }
  }
  return calls;
}

std::vector<std::string> Args(const std::string& args) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == '"' && (i == 0 || args[i - 1] != '\\')) quoted = !quoted;
    if (c == ',' && !quoted) {
      out.push_back(current);
      current.clear();
      if (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  out.push_back(current);
  return out;
}

bool IsFlush(const Call& c) {
  return c.name == "fsync" || c.name == "fdatasync" || c.name == "syncfs";
}

bool IsOurs(const std::string& quotedName) {
  return quotedName.find(".velqor-") != std::string::npos;
}

// The descriptor number in "/proc/self/fd/N" (quoted), or "" for another path.
std::string ProcFd(const std::string& quotedPath) {
  const std::string prefix = "\"/proc/self/fd/";
  if (quotedPath.rfind(prefix, 0) != 0) return "";
  return quotedPath.substr(prefix.size(), quotedPath.size() - prefix.size() - 1);
}

// Runs `args` under strace and checks, for every page that took its place (a
// temporary renamed over it, or an unnamed temporary linked in as a new
// file), that its new bytes were flushed before and its folder after; and
// for every page rewritten in place, that its backup was flushed (file and
// folder) before the page's first change, and the page's new bytes before
// its backup went. Returns the number of pages so checked.
int CheckFlushOrder(const fs::path& dir, std::vector<std::string> args) {
  const fs::path log = dir / ".strace";
  std::string command =
      "strace -f -qq -o '" + log.string() +
      "' -e trace=openat,linkat,rename,renameat,renameat2,fsync,fdatasync,syncfs,pwritev,"
      "pwrite64,write,writev,ftruncate,fallocate,unlinkat";
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>/dev/null >/dev/null";
  if (std::system(("cd '" + dir.string() + "' && " + command).c_str()) != 0) {
    ADD_FAILURE() << "failed: " << command;
    return 0;
  }
  const std::vector<Call> calls = ParseStrace(Slurp(log));
  // The last call before `before` that opened descriptor `fd` (descriptors
  // are the whole process's, whichever thread opened them).
  auto openedAt = [&](const std::string& fd, std::size_t before) {
    std::size_t at = calls.size();
    for (std::size_t k = 0; k < before; ++k) {
      if (calls[k].name == "openat" && std::to_string(calls[k].result) == fd) at = k;
    }
    return at;
  };
  // Whether descriptor `fd` (opened at `opened`) or its file system was
  // flushed, finished before call `by` began.
  auto flushedBefore = [&](const std::string& fd, std::size_t opened, std::size_t by) {
    for (std::size_t i = opened + 1; i < by; ++i) {
      const Call& c = calls[i];
      if (!IsFlush(c) || c.result != 0 || c.done >= calls[by].at) continue;
      if (c.name == "syncfs" || Args(c.args)[0] == fd) return true;
    }
    return false;
  };
  auto folderFlushedAfter = [&](const std::string& folder, std::size_t after) {
    for (std::size_t i = after + 1; i < calls.size(); ++i) {
      const Call& c = calls[i];
      if (IsFlush(c) && c.result == 0 && c.at > calls[after].done &&
          (Args(c.args)[0] == folder || c.name == "syncfs")) {
        return true;
      }
    }
    return false;
  };
  int checked = 0;
  for (std::size_t r = 0; r < calls.size(); ++r) {
    const Call& commit = calls[r];
    if (commit.result != 0) continue;
    const auto ca = Args(commit.args);
    std::string fd, folder;
    std::size_t opened = calls.size();
    if (commit.name.rfind("rename", 0) == 0 && ca.size() >= 4 && IsOurs(ca[1]) && !IsOurs(ca[3])) {
      folder = ca[0];
      // The temporary got its name by linkat from /proc/self/fd/N, or was
      // created by that name (file systems without unnamed files).
      for (std::size_t i = 0; i < r; ++i) {
        const Call& c = calls[i];
        const auto a = Args(c.args);
        if (c.name == "linkat" && c.result == 0 && a.size() >= 4 && a[3] == ca[1]) {
          fd = ProcFd(a[1]);
          opened = openedAt(fd, i);
        } else if (c.name == "openat" && c.result >= 0 && a.size() >= 2 && a[1] == ca[1]) {
          fd = std::to_string(c.result);
          opened = i;
        }
      }
    } else if (commit.name == "linkat" && ca.size() >= 4 && !ProcFd(ca[1]).empty() &&
               !IsOurs(ca[3])) {
      folder = ca[2];
      fd = ProcFd(ca[1]);
      opened = openedAt(fd, r);
    } else {
      continue;
    }
    SCOPED_TRACE(commit.name + " (" + commit.args + ")");
    if (opened >= calls.size()) {
      ADD_FAILURE() << "no open of the temporary found";
      continue;
    }
    EXPECT_TRUE(flushedBefore(fd, opened, r))
        << "the new bytes were not flushed before the page took its place";
    EXPECT_TRUE(folderFlushedAfter(folder, r)) << "the folder was not flushed after";
    ++checked;
  }
  // Pages written into: the backup's creation starts each.
  for (std::size_t b = 0; b < calls.size(); ++b) {
    const Call& create = calls[b];
    const auto ba = Args(create.args);
    if (create.name != "openat" || create.result < 0 || ba.size() < 3 ||
        ba[1].find(".bak\"") == std::string::npos || ba[2].find("O_CREAT") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE("backup " + ba[1]);
    const std::string backupFd = std::to_string(create.result);
    // The page: the one descriptor of this thread emptied after the backup.
    std::size_t firstChange = calls.size();
    std::string pageFd;
    for (std::size_t i = b + 1; i < calls.size() && pageFd.empty(); ++i) {
      if (calls[i].pid == create.pid && calls[i].name == "ftruncate" &&
          Args(calls[i].args)[0] != backupFd) {
        pageFd = Args(calls[i].args)[0];
        firstChange = i;
      }
    }
    if (firstChange >= calls.size()) {
      ADD_FAILURE() << "the page was never changed";
      continue;
    }
    EXPECT_TRUE(flushedBefore(backupFd, b, firstChange))
        << "the backup was not flushed before the page changed";
    bool folderFlushed = false;
    for (std::size_t i = b + 1; i < firstChange && !folderFlushed; ++i) {
      folderFlushed = IsFlush(calls[i]) && calls[i].result == 0 && Args(calls[i].args)[0] == ba[0];
    }
    EXPECT_TRUE(folderFlushed) << "the backup's folder was not flushed before the page changed";
    // The backup goes only after the page's last change is flushed.
    std::size_t removed = calls.size(), lastChange = firstChange;
    for (std::size_t i = firstChange; i < calls.size() && removed == calls.size(); ++i) {
      const Call& c = calls[i];
      if (c.pid != create.pid) continue;
      const auto a = Args(c.args);
      if ((c.name == "pwritev" || c.name == "pwrite64" || c.name == "ftruncate" ||
           c.name == "fallocate") &&
          a[0] == pageFd) {
        lastChange = i;
      }
      if (c.name == "unlinkat" && a.size() >= 2 && a[1] == ba[1]) removed = i;
    }
    if (removed >= calls.size()) {
      ADD_FAILURE() << "the backup was never removed";
      continue;
    }
    bool pageFlushed = false;
    for (std::size_t i = lastChange + 1; i < removed && !pageFlushed; ++i) {
      pageFlushed = IsFlush(calls[i]) && calls[i].result == 0 && Args(calls[i].args)[0] == pageFd;
    }
    EXPECT_TRUE(pageFlushed) << "the page's new bytes were not flushed before its backup went";
    ++checked;
  }
  return checked;
}

// A page of markup the passes change, and what they make of it.
const std::string kOld = "<p>\r\n<strong>x</strong>      y</p>\r\n";
const std::string kNew = "<p><b>x</b>\t\ty</p>";

// Someone who can write in the tree swaps a page, or a folder on its path,
// for a symbolic link once the run has found it: the run never follows it,
// whatever it was about to do, and goes on with the other pages.
TEST_F(Safety, APageOrFolderSwappedForALinkDuringARunIsNeverFollowed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* call;
    const char* at;
    int count;
    std::function<void(const fs::path&)> swap;
    std::string said;     // in the error
    std::string written;  // the page of the tree that must still be done ("" for none)
  };
  auto linkPage = [](const char* to) {
    return [to](const fs::path& d) {
      fs::rename((d / "site/a.html"), (d / "site/a.orig"));
      fs::create_symlink((d / to), (d / "site/a.html"));
    };
  };
  const Case cases[] = {
      {"--in-place, a page swapped for a link to a file outside",
       {kCompress, "-q", "--in-place", "site"},
       "openat",
       "a.html",
       1,
       linkPage("victim/v.html"),
       "site/a.html: is a symbolic link, which is not followed here",
       "site/sub/b.html"},
      {"--in-place, a folder on the way swapped for a link to a folder outside",
       {kCompress, "-q", "--in-place", "site"},
       "openat",
       "sub",
       2,
       [](const fs::path& d) {
         fs::rename((d / "site/sub"), (d / "site/sub.orig"));
         fs::create_directory_symlink((d / "victim"), (d / "site/sub"));
       },
       "site/sub/b.html: is a symbolic link, which is not followed here",
       "site/a.html"},
      {"--out-dir, a page swapped for a link to a private file",
       {kCompress, "-q", "site", "--out-dir", "out"},
       "openat",
       "a.html",
       1,
       linkPage("secret/s.html"),
       "site/a.html: is a symbolic link, which is not followed here",
       "out/sub/b.html"},
      {"-L --in-place, a page swapped for another file",
       {kCompress, "-q", "-L", "--in-place", "site"},
       "openat",
       "a.html",
       1,
       [](const fs::path& d) {
         Spit((d / "site/a.new"), kOld + "other");
         fs::rename((d / "site/a.new"), (d / "site/a.html"));
       },
       "site/a.html: is no longer the file it was when the run began",
       "site/sub/b.html"},
      {"a page named on the command line swapped for a link",
       {kCompress, "-q", "--in-place", "site/a.html"},
       "openat",
       "a.html",
       1,
       linkPage("victim/v.html"),
       "site/a.html: is no longer the file it was when the run began",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"site", "out", "victim", "secret"}) fs::remove_all(P(folder));
    Spit(P("site/a.html"), kOld);
    Spit(P("site/sub/b.html"), kOld);
    Spit(P("victim/v.html"), kOld);
    Spit(P("victim/b.html"), kOld);
    Spit(P("secret/s.html"), kOld);
    fs::permissions(P("secret/s.html"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(P("secret"), fs::perms::owner_all);

    Paused run(*this, c.args, c.call, c.at, c.count);
    ASSERT_TRUE(run.Stopped()) << Slurp(P(".err"));
    c.swap(dir_);
    run.Go();
    const Exit e = run.Finish();
    EXPECT_FALSE(e.signaled);
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.err.find(c.said), std::string::npos) << e.err;
    EXPECT_EQ(Slurp(P("victim/v.html")), kOld);
    EXPECT_EQ(Slurp(P("victim/b.html")), kOld);
    EXPECT_EQ(Slurp(P("secret/s.html")), kOld);
    EXPECT_FALSE(fs::exists(P("out/a.html")));
    if (!c.written.empty()) {
      EXPECT_EQ(Slurp(P(c.written)), kNew);
    }
    EXPECT_EQ(Strays(), std::vector<std::string>{});
  }
}

// A page that a rename would split (it has a second name) is written into,
// behind a flushed backup. Killed at any moment of that, the page is whole
// again after the next run, which says what it put right; a caught signal
// lets the rewrite finish first and leaves nothing.
TEST_F(Safety, AKillDuringARewriteInPlaceIsPutRightByTheNextRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* call;  // where the run is stopped
    int count;
    int sig;
    std::string leftBehind;  // the page right after the kill: "old", "torn" or "new"
    std::string said;        // by the next run
  };
  const Case cases[] = {
      {"killed after the backup, before the page changed",
       {kCompress, "-q", "--in-place", "site"},
       "ftruncate",
       1,
       SIGKILL,
       "old",
       "was still as it was when its run was interrupted"},
      {"killed while the page is written",
       {kCompress, "-q", "--in-place", "site"},
       "pwritev",
       2,
       SIGKILL,
       "torn",
       "restored site/a-too.html from site/.velqor-"},
      {"the same page named on the command line",
       {kCompress, "-q", "--in-place", "site/a.html"},
       "pwritev",
       2,
       SIGKILL,
       "torn",
       "restored site/a.html from site/.velqor-"},
      {"SIGTERM while the page is written",
       {kCompress, "-q", "--in-place", "site"},
       "pwritev",
       2,
       SIGTERM,
       "new",
       ""},
      {"SIGINT after the backup",
       {kCompress, "-q", "--in-place", "site"},
       "ftruncate",
       1,
       SIGINT,
       "new",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(P("site"));
    fs::remove_all(P(".state"));
    Spit(P("site/a.html"), kOld);
    fs::create_hard_link(P("site/a.html"), P("site/a-too.html"));
    struct stat st {};
    ::stat(P("site/a.html").c_str(), &st);
    const std::string backup = "site/.velqor-" + std::to_string(st.st_ino) + ".bak";
    {
      Paused run(*this, c.args, c.call, "", c.count);
      ASSERT_TRUE(run.Stopped()) << Slurp(P(".err"));
      ::kill(run.pid(), c.sig);
      if (c.sig != SIGKILL) run.Go();  // a caught signal waits for the rewrite
      const Exit e = run.Finish();
      EXPECT_TRUE(e.signaled);
      EXPECT_EQ(e.code, c.sig);
    }
    const std::string now = Slurp(P("site/a.html"));
    EXPECT_EQ(Slurp(P("site/a-too.html")), now) << "the two names parted";
    if (c.leftBehind == "old") {
      EXPECT_EQ(now, kOld);
    }
    if (c.leftBehind == "new") {
      EXPECT_EQ(now, kNew);
    }
    if (c.leftBehind == "torn") {
      EXPECT_NE(now, kOld);
    }
    EXPECT_EQ(Strays(), c.leftBehind == "new" ? std::vector<std::string>{}
                                              : std::vector<std::string>{backup});

    // The next run puts it right, says so, and does its own work.
    const Exit next = Run(c.args, 0, {{"XDG_STATE_HOME", P(".state").string()}});
    EXPECT_EQ(next.code, 0) << next.err;
    if (!c.said.empty()) {
      EXPECT_NE(next.err.find(c.said), std::string::npos) << next.err;
    }
    EXPECT_EQ(Slurp(P("site/a.html")), kNew);
    EXPECT_EQ(Slurp(P("site/a-too.html")), kNew);
    EXPECT_EQ(Strays(), std::vector<std::string>{});
  }
}

// Killed in the middle of a group's renames, a run leaves at most the one
// temporary it had just named; the next run over the folder removes it and
// says so, but never a temporary that a live run still holds. Where the file
// system has no unnamed files, the group's temporaries are named from the
// start: the same lock rule covers every one of them.
TEST_F(Safety, AKilledRunLeavesOneTemporaryWhichTheNextRunRemoves) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t left;  // named temporaries at the kill, at the 5th of 20 renames
  };
  const Case cases[] = {
      {"unnamed temporaries", {}, 1},
      {"a file system without unnamed files", {{"VELQOR_NO_TMPFILE", "1"}}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(P("site"));
    fs::remove_all(P("out"));
    for (int i = 0; i < 20; ++i) Spit(P("site/p" + std::to_string(i) + ".html"), kOld);
    {
      Paused run(*this, {kCompress, "-q", "--in-place", "site"}, "renameat", "", 5, c.env);
      ASSERT_TRUE(run.Stopped()) << Slurp(P(".err"));
      // A live run's temporaries are left alone by another run over the folder.
      const Exit meanwhile = Run({kCompress, "-q", "site", "--out-dir", "out"});
      EXPECT_EQ(meanwhile.code, 0) << meanwhile.err;
      ASSERT_EQ(Strays().size(), c.left);
      ::kill(run.pid(), SIGKILL);
      run.Finish();
    }
    const std::vector<std::string> left = Strays();
    ASSERT_EQ(left.size(), c.left);
    for (const auto& name : left) EXPECT_EQ(name.rfind("site/.velqor-", 0), 0u) << name;
    // Files of the user's that merely look alike are never taken for leftovers.
    Spit(P("site/.velqor-notes.tmp"), "mine");
    Spit(P("site/.velqor-ABCDEFGHIJKL.tmp"), "mine too");
    const Exit next = Run({kCompress, "-q", "--in-place", "site"});
    EXPECT_EQ(next.code, 0) << next.err;
    for (const auto& name : left) {
      EXPECT_NE(next.err.find("removed " + name + ", a temporary left by an interrupted run"),
                std::string::npos)
          << next.err;
    }
    const std::vector<std::string> after = Strays();
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
              (std::set<std::string>{"site/.velqor-ABCDEFGHIJKL.tmp", "site/.velqor-notes.tmp"}));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Slurp(P("site/p" + std::to_string(i) + ".html")), kNew);
    fs::remove(P("site/.velqor-notes.tmp"));
    fs::remove(P("site/.velqor-ABCDEFGHIJKL.tmp"));
  }
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

TEST_F(Safety, NewBytesAreFlushedBeforeTheRenameAndTheFolderAfter) {
  if (!HaveStrace()) GTEST_SKIP() << "needs strace (Debian package strace, in scripts/deps)";
  Spit(P("a.html"), "<p>\r\n<strong>x</strong>   y</p>\r\n");
  Spit(P("site/b.html"), "<p>\r\n</p>");
  Spit(P("site/sub/c.html"), "<p>\r\n</p>");
  EXPECT_EQ(CheckFlushOrder(dir_, {kCompress, "-q", "a.html", "-o", "out.html"}), 1);
  EXPECT_EQ(CheckFlushOrder(dir_, {kCompress, "-q", "a.html", "-o", "out.html"}), 1);  // over it
  EXPECT_EQ(CheckFlushOrder(dir_, {kCompress, "-q", "--in-place", "a.html"}), 1);
  EXPECT_EQ(CheckFlushOrder(dir_, {kCompress, "-q", "site", "--out-dir", "min"}), 2);
  // Written into, for the hard link a rename would split.
  fs::create_hard_link(P("site/b.html"), P("site/b-link.html"));
  EXPECT_EQ(CheckFlushOrder(dir_, {kCompress, "-q", "--in-place", "site/b.html"}), 1);
}

// The same for pages committed as a group, staged from two threads.
TEST_F(Safety, GroupedFlushesComeBeforeEveryRenameAndEveryFolderAfter) {
  if (!HaveStrace()) GTEST_SKIP() << "needs strace (Debian package strace, in scripts/deps)";
  for (const std::string mode : {"syncfs", "fdatasync", "fsync"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(CheckFlushOrder(dir_, {PAGEFILES_BATCH_TOOL, mode, "out-" + mode, "30", "100", "2"}),
              30);
  }
}

// Kills at random moments of a grouped commit: every page old or new, and
// after a caught signal no temporary.
TEST_F(Safety, KillsDuringAGroupedCommitLeaveEveryPageOldOrNew) {
  std::mt19937 gen(5);
  const std::string tool = PAGEFILES_BATCH_TOOL;
  std::string fresh;
  while (fresh.size() < 20000) fresh += "<p>new page text</p>\r\n";
  fresh.resize(20000);
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", round " + std::to_string(round));
      fs::remove_all(P("out"));
      for (int i = 0; i < 1000; ++i) {
        Spit(P("out/d" + std::to_string(i % 100) + "/p" + std::to_string(i) + ".html"), "old");
      }
      const pid_t pid = Start({tool, "syncfs", "out", "1000", "20000", "2", "250"});
      timespec delay{0, std::uniform_int_distribution<long>(1, 300)(gen) * 1000 * 1000};
      ::nanosleep(&delay, nullptr);
      ::kill(pid, sig);
      const Exit e = Wait(pid);
      if (e.signaled) {
        EXPECT_EQ(e.code, sig);
      }
      for (int i = 0; i < 1000; ++i) {
        const std::string now =
            Slurp(P("out/d" + std::to_string(i % 100) + "/p" + std::to_string(i) + ".html"));
        EXPECT_TRUE(now == "old" || now == fresh) << "page " << i;
      }
      // SIGKILL cannot be caught; like a power cut it may leave temporaries,
      // never a damaged page.
      if (sig != SIGKILL) {
        EXPECT_EQ(Strays(), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
