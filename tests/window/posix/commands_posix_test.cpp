// The commands' tests that need what only POSIX systems have: modes, the
// umask, another user, an address-space limit, pipes and symbolic links.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands_world.h"

namespace velqor::window::test {

std::vector<BadPath> SystemUnreadable() {
  return {
      {"under a regular file", [](World& w) { return w.page + "/inner.htm"; },
       "路径中有一项不是文件夹"},
      {"a pipe",
       [](World& w) {
         const std::string fifo = w.dir / "pipe.htm";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       },
       "不是普通文件"},
      {"a name too long", [](World& w) { return w.dir / (std::string(300, 'n') + ".htm"); },
       "文件名太长"},
      {"a link to itself",
       [](World& w) {
         fs::create_symlink("loop.htm", w.dir / "loop.htm");
         return w.dir / "loop.htm";
       },
       "符号链接层数过多"},
  };
}

std::vector<BadPath> SystemUnwritable() {
  return {
      {"under a regular file", [](World& w) { return w.page + "/out.htm"; },
       "路径中有一项不是文件夹"},
      {"a name too long", [](World& w) { return w.dir / (std::string(300, 'n') + ".htm"); },
       "文件名太长"},
  };
}

namespace {

TEST(UnreadablePage, APageLargerThanMemoryIsRefusedAndChangesNothing) {
  World world;
  world.Open(world.page);
  const std::string huge = world.dir / "huge.htm";
  WriteFile(huge, "");
  fs::resize_file(huge, std::uintmax_t{8} << 30);  // sparse: takes no disk
  // Room for the test's own small allocations, none for the page.
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  const auto mapped = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  if (mapped > (1ull << 40)) GTEST_SKIP() << "a sanitizer holds the address space";
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = mapped + (512u << 20);
  const std::vector<std::string> before = Snapshot(world);
  world.desktop.ClearCalls();
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
  world.Open(huge);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
  EXPECT_EQ(Snapshot(world), before);
  ASSERT_EQ(world.desktop.calls().size(), 2u);
  EXPECT_EQ(world.desktop.calls()[1].prompt, "无法打开文件“" + huge + "”：内存不足");
  EXPECT_EQ(world.desktop.calls()[1].style, 16);
}

// Runs `body` as a user the permissions apply to: as it is when not root,
// else in a forked child that has become nobody (CI runs as root, and root
// reads and writes every file). The child reports through its exit status;
// its failures print as usual.
void AsUnprivilegedUser(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t nogroup = 65534;
    const uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroup, nogroup, nogroup) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      std::fprintf(stderr, "cannot become nobody\n");
      ::_exit(3);
    }
    body();
    std::fflush(nullptr);
    // Without the parent's exit handlers: the parent still owns its Qt.
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged part failed (status " << status << "); see its output above";
}

TEST(UnreadablePage, WithoutReadPermissionSaysSo) {
  AsUnprivilegedUser([] {
    World world;
    fs::permissions(world.page, fs::perms::none);
    world.Open(world.page);
    ASSERT_EQ(world.desktop.calls().size(), 2u);
    EXPECT_EQ(world.desktop.calls()[1].prompt, "无法打开文件“" + world.page + "”：没有访问权限");
    EXPECT_TRUE(world.form.HTMLtext.empty());
    EXPECT_FALSE(world.form.Compress.Enabled());
  });
}

// A new file grants no more than the page it was made from (less the
// umask, as a copy does); a file saved over keeps its own mode.
TEST(SavedPage, ANewFileGetsThePagesModeLessTheUmask) {
  struct Case {
    const char* name;
    mode_t page;
    std::optional<mode_t> existing;  // the target, if it exists before
    mode_t saved;
  };
  const Case cases[] = {
      {"a private page", 0600, std::nullopt, 0600},
      {"an executable page", 0755, std::nullopt, 0755},
      {"a page writable by all, less the umask", 0666, std::nullopt, 0644},
      {"over a file of another mode", 0600, 0664, 0664},
  };
  const mode_t saved = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    ::chmod(world.page.c_str(), c.page);
    if (c.existing) {
      WriteFile(world.out, "old");
      ::chmod(world.out.c_str(), *c.existing);
    }
    world.Open(world.page);
    world.CompressAndSave(world.out);
    struct stat st {};
    ASSERT_EQ(::stat(world.out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.saved);
  }
  ::umask(saved);
}

TEST(UnwritablePage, AReadOnlyTargetKeepsItsContent) {
  AsUnprivilegedUser([] {
    World world;
    fs::create_directory(world.dir / "locked");
    const std::string target = world.dir / "locked/out.htm";
    WriteFile(target, "old");
    fs::permissions(world.dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(target, fs::perms::owner_read);
    world.Open(world.page);
    world.CompressAndSave(target);
    fs::permissions(world.dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(ReadFile(target), "old");
    ASSERT_EQ(world.desktop.calls().size(), 4u);
    EXPECT_EQ(world.desktop.calls()[3].prompt, "无法保存文件“" + target + "”：没有访问权限");
  });
}

}  // namespace
}  // namespace velqor::window::test
