/*
 * Tests the plain ReadPage and WritePage calls: pages come back byte for byte even where a text
 * layer would alter them, a replaced page loses its old bytes but keeps its permission bits and
 * symlink, and long or relative names work. Each test makes its own TempDir, writes fixtures with
 * Spit and checks them with Slurp, so only the call under test goes through pagefiles. Error tests
 * check the Fault, the path and the reason in each PageFileError. They also compare the folder
 * listing and the count from OpenDescriptors before and after, so a leftover temporary or
 * descriptor shows up.
 */
#include "pagefiles/pagefiles.h"

#include "pagefiles/cleanup.h"
#include "test_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velqor::pagefiles {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Unique scratch folder under the system temp folder; its whole tree is deleted when the test
// ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pagefiles-test-XXXXXX").string();
    // mkdtemp rewrites the six trailing X characters inside the buffer itself, so the pattern must
    // be a mutable std::string and not a literal.
    path_ = ::mkdtemp(pattern.data());
  }
  // remove_all also removes any temporary that a failed write left, so one test's leftovers never
  // reach another.
  ~TempDir() { fs::remove_all(path_); }
  // Joins with a plain "/" and checks nothing, so dir / "no-folder/page.html" names a path whose
  // folder may not exist.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Only direct children, by name, in a set so order does not matter; tests compare it to an
  // expected set to show no temporary stayed behind.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

// Binary mode so no byte is translated; a file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates first, so a shorter fixture never keeps the tail of a longer one.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts entries in /proc/self/fd; comparing a count taken before an operation with one taken
// after shows whether the operation kept a descriptor open.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string RandomBytes(std::size_t size) {
  // Fixed seed 7, so the 1 MiB fixture is the same on every run and a failure can be reproduced.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(byte(gen));
  return s;
}

struct Fixture {
  const char* name;
  std::string bytes;
};

// Pages that a decoding or line-end-translating layer would alter.
const std::vector<Fixture>& Fixtures() {
  // Built once, on the first call; the "s" literals keep their embedded NUL bytes, which a plain C
  // string would end at.
  static const std::vector<Fixture> fixtures = {
      {"empty", ""},
      {"crlf", "<p>\r\n<b>x</b>\r\n"},
      {"lone cr and lf", "a\rb\nc\r"},
      {"no final newline", "<html></html>"},
      {"utf8 bom", "\xEF\xBB\xBF<p>网页</p>\r\n"},
      {"utf16 bom", "\xFF\xFE<\0p\0>\0"s},
      {"invalid utf8", "\xFF\xFE\xC0\xAF\xED\xA0\x80\xE4\xB8"},
      {"gbk", "<p>\xCD\xF8\xD2\xB3\x81\x40</p>"},
      {"nul bytes", "\0a\0\0b\0"s},
      {"ctrl-z", "text\x1A more"},
      {"random 1 MiB", RandomBytes(1 << 20)},
  };
  return fixtures;
}

TEST(PageFiles, EveryFixtureRoundTripsByteForByte) {
  TempDir dir;
  for (const auto& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string source = dir / "source.htm";
    Spit(source, f.bytes);
    const std::string read = ReadPage(source);
    EXPECT_EQ(read, f.bytes);

    // Into a new file, and back over the very file it came from.
    WritePage(dir / "copy.htm", read);
    EXPECT_EQ(Slurp(dir / "copy.htm"), f.bytes);
    WritePage(source, read);
    EXPECT_EQ(Slurp(source), f.bytes);
    EXPECT_EQ(ReadPage(source), f.bytes);
  }
}

TEST(PageFiles, WritingShorterTextLeavesNoOldBytes) {
  TempDir dir;
  const std::string page = dir / "page.html";
  // 10000 bytes, then "short": the file must end at exactly 5 bytes and then at 0, so no old tail
  // survives.
  Spit(page, std::string(10000, 'x'));
  WritePage(page, "short");
  EXPECT_EQ(Slurp(page), "short");
  WritePage(page, "");
  EXPECT_EQ(fs::file_size(page), 0u);
}

TEST(PageFiles, ReadingAgainGivesTheFreshContentWhole) {
  TempDir dir;
  const std::string page = dir / "page.html";
  Spit(page, "first");
  EXPECT_EQ(ReadPage(page), "first");
  // A longer second content shows that ReadPage returns the current file in full and nothing stale
  // or cut short.
  Spit(page, "second, longer");
  EXPECT_EQ(ReadPage(page), "second, longer");
}

TEST(PageFiles, ReplacedPageKeepsItsPermissionBits) {
  TempDir dir;
  const std::string page = dir / "page.html";
  Spit(page, "old");
  ASSERT_EQ(::chmod(page.c_str(), 0640), 0);
  WritePage(page, "new");
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  // 07777 also covers the set-user-ID, set-group-ID and sticky bits, so any change to them would
  // fail the check as well.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Slurp(page), "new");
}

TEST(PageFiles, NewPageGetsTheUmasksPermissions) {
  TempDir dir;
  // A creation mode of 0666 under umask 027 gives 0666 & ~027 = 0640, which is the value expected;
  // the old umask is restored straight after the write.
  const mode_t old = ::umask(027);
  WritePage(dir / "new.html", "x");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PageFiles, WritingThroughASymlinkReplacesItsTargetAndKeepsTheLink) {
  TempDir dir;
  Spit(dir / "real.html", "old");
  // The link target is relative, so resolving it depends on the link's own folder; Entries must
  // then hold only these two names.
  fs::create_symlink("real.html", dir / "link.html");
  WritePage(dir / "link.html", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link.html"));
  EXPECT_EQ(Slurp(dir / "real.html"), "new");
  EXPECT_EQ(dir.Entries(), (std::set<std::string>{"link.html", "real.html"}));
}

TEST(PageFiles, LongestNameStillGetsItsTemporary) {
  TempDir dir;
  // 250 + ".html" is 255 characters, the longest name that common Linux file systems allow, so a
  // temporary name built by adding to it would not fit; the single entry afterwards shows the
  // temporary was still made and removed.
  const std::string page = dir / (std::string(250, 'n') + ".html");
  WritePage(page, "abc");
  EXPECT_EQ(Slurp(page), "abc");
  EXPECT_EQ(dir.Entries().size(), 1u);
}

TEST(PageFiles, RelativePathInTheWorkingFolder) {
  TempDir dir;
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  WritePage("page.htm", "abc");
  const std::string back = ReadPage("page.htm");
  // The old working folder is restored before any EXPECT, so a failure does not leave the process
  // inside a folder that TempDir then deletes.
  fs::current_path(cwd);
  EXPECT_EQ(back, "abc");
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"page.htm"});
}

// A write that fails half-way, made real with a file size limit (which binds
// root too): the old page must survive whole and no temporary may remain.
TEST(PageFiles, FailedWriteLeavesTheOldPageWholeAndNoStrayFile) {
  TempDir dir;
  const std::string page = dir / "page.html";
  const std::string old = "<p>the old page</p>\r\n";
  Spit(page, old);

  // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with it ignored,
  // the write fails with EFBIG instead, and that error is what this test checks.
  InstallTemporaryCleanup();  // SIGXFSZ ignored, as both programs do at start
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // A 4096-byte soft limit: the 21-byte old page fits, but the 100000-byte new page cannot be
  // written.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    WritePage(page, std::string(100000, 'n'));
  } catch (const PageFileError& e) {
    threw = true;
    EXPECT_EQ(e.path(), page);
    EXPECT_EQ(e.code(), std::errc::file_too_large);
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_TRUE(threw);
  EXPECT_EQ(Slurp(page), old);
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"page.html"});
}

struct ErrorCase {
  const char* name;
  // Builds its case inside the given folder, so each case gets fresh state.
  std::string (*setUp)(const TempDir&);  // returns the path to use
  Fault fault;
};

std::string MissingFile(const TempDir& d) { return d / "missing.html"; }
std::string MissingFolder(const TempDir& d) { return d / "no-folder/page.html"; }
std::string AFolder(const TempDir& d) {
  fs::create_directory(d / "folder");
  return d / "folder";
}
std::string UnderAFile(const TempDir& d) {
  Spit(d / "file.html", "x");
  return d / "file.html/page.html";
}
std::string AFifo(const TempDir& d) {
  ::mkfifo((d / "fifo").c_str(), 0600);
  return d / "fifo";
}

TEST(PageFiles, ReadErrorsNameThePathAndTheReason) {
  const ErrorCase cases[] = {
      {"missing file", MissingFile, Fault::NotFound},
      {"missing folder", MissingFolder, Fault::NotFound},
      {"a folder", AFolder, Fault::IsDirectory},
      {"under a file", UnderAFile, Fault::NotADirectory},
      {"a fifo, refused rather than waited on", AFifo, Fault::NotRegularFile},
  };
  // Taken once, before all the cases, so a descriptor leaked by any one case shows up in the final
  // comparison.
  const std::size_t fds = OpenDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.setUp(dir);
    try {
      ReadPage(path);
      ADD_FAILURE() << "no error";
    } catch (const PageFileError& e) {
      EXPECT_EQ(e.fault(), c.fault);
      EXPECT_EQ(e.path(), path);
      EXPECT_EQ(e.reason(), FaultText(c.fault));
      // what() is the path, ": ", and then the fault's text.
      EXPECT_EQ(std::string(e.what()), path + ": " + std::string(FaultText(c.fault)));
    }
  }
  EXPECT_EQ(OpenDescriptors(), fds);
}

TEST(PageFiles, WriteErrorsNameThePathAndLeaveNothingBehind) {
  // No missing-file case here, because writing to a missing file in an existing folder creates it.
  const ErrorCase cases[] = {
      {"missing folder", MissingFolder, Fault::NotFound},
      {"a folder", AFolder, Fault::IsDirectory},
      {"under a file", UnderAFile, Fault::NotADirectory},
      {"a fifo", AFifo, Fault::NotRegularFile},
  };
  const std::size_t fds = OpenDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.setUp(dir);
    // Taken after setUp, so any temporary left by the failed write shows up as a difference.
    const auto before = dir.Entries();
    try {
      WritePage(path, "page");
      ADD_FAILURE() << "no error";
    } catch (const PageFileError& e) {
      EXPECT_EQ(e.fault(), c.fault);
      EXPECT_EQ(e.path(), path);
    }
    EXPECT_EQ(dir.Entries(), before);
  }
  EXPECT_EQ(OpenDescriptors(), fds);
}

TEST(PageFiles, DeviceIsNotAPage) {
  EXPECT_THROW(
      {
        try {
          WritePage("/dev/null", "x");
        } catch (const PageFileError& e) {
          EXPECT_EQ(e.fault(), Fault::NotRegularFile);
          throw;
        }
      },
      PageFileError);
}

// As another user, so that it runs as root too.
TEST(PageFiles, PermissionDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root (CI runs as root)";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string page = dir / "page.html";
  Spit(page, "x");
  ::chown(page.c_str(), testing::kNobody, testing::kNogroup);
  ::chmod(page.c_str(), 0);
  // Turns any PageFileError into its fault text, or into "no error", so the outcome can come back
  // out of AsNobody as a string.
  auto fault = [](auto&& call) {
    try {
      call();
    } catch (const PageFileError& e) {
      return std::string(FaultText(e.fault()));
    }
    return std::string("no error");
  };
  EXPECT_EQ(testing::AsNobody([&] { return fault([&] { ReadPage(page); }); }), "permission denied");
  // A read-only page in a writable folder: rename could replace it, but a
  // plain write could not, so neither may WritePage.
  ::chmod(page.c_str(), 0444);
  EXPECT_EQ(testing::AsNobody([&] { return fault([&] { WritePage(page, "y"); }); }),
            "permission denied");
  EXPECT_EQ(Slurp(page), "x");
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(testing::AsNobody([&] { return fault([&] { WritePage(page, "y"); }); }),
            "permission denied");
  EXPECT_EQ(Slurp(page), "x");
  ::chmod(dir.path().c_str(), 0700);
}

TEST(PageFiles, SystemErrorsMapToFaults) {
  EXPECT_EQ(FaultOf({ENOSPC, std::generic_category()}), Fault::NoSpace);
  // A quota error counts as NoSpace, the same as a full disk; EIO has no fault of its own, so it
  // becomes Other and keeps the system message as its reason.
  EXPECT_EQ(FaultOf({EDQUOT, std::generic_category()}), Fault::NoSpace);
  EXPECT_EQ(FaultOf({EACCES, std::generic_category()}), Fault::PermissionDenied);
  EXPECT_EQ(FaultOf({EIO, std::generic_category()}), Fault::Other);
  const PageFileError io(Fault::Other, "/p", {EIO, std::generic_category()});
  EXPECT_EQ(io.reason(), std::generic_category().message(EIO));
}

TEST(PageFiles, NoDescriptorOutlivesAnOperation) {
  TempDir dir;
  const std::size_t fds = OpenDescriptors();
  WritePage(dir / "page.html", "abc");
  ReadPage(dir / "page.html");
  EXPECT_EQ(OpenDescriptors(), fds);
}

}  // namespace
}  // namespace velqor::pagefiles
