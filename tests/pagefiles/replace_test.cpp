// The safe writing path: what a replaced page keeps, who can read it while it
// is written, where a write may land, and what is left after a failure.
#include "pagefiles/replace.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "pagefiles/cleanup.h"
#include "test_files.h"

namespace velqor::pagefiles {
namespace {

using namespace velqor::testing;
using namespace std::string_literals;

// A raw system.posix_acl_access value: version 2, then (tag, perm, id)
// entries in tag order. Raw so the test needs no ACL library.
std::string AclValue(std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  // Appends the raw bytes of each value in host byte order: a 4-byte version, then 2 + 2 + 4 = 8
  // bytes per entry. Five entries make 4 + 40 = 44 bytes.
  std::string blob;
  auto put = [&](auto v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(std::uint32_t{2});
  for (const auto& [tag, perm, id] : entries) {
    put(tag);
    put(perm);
    put(id);
  }
  return blob;
}

// Used as the id of every entry except the user one, which carries id 1.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
// user::rw- user:1:rw- group::rw- mask::rw- other::r--
const std::string kAclWithUser1 = AclValue(
    {{0x01, 6, kNoId}, {0x02, 6, 1}, {0x04, 6, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});

// What a page has besides its bytes.
struct Attributes {
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::map<std::string, std::string> xattrs;
  // The defaulted == compares all four fields, including the whole xattr map, so an ACL that is
  // lost or gained makes two Attributes unequal.
  bool operator==(const Attributes&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Attributes& a) {
  out << "owner " << a.owner << " group " << a.group << " mode " << std::oct << a.mode << std::dec;
  // Prints only the size of each value, since ACL values are binary; gtest uses this in failure
  // messages.
  for (const auto& [name, value] : a.xattrs) out << " " << name << "(" << value.size() << ")";
  return out;
}

// Uses the l- calls, so a symlink's own attributes are read and not its target's; the mode is
// masked to 07777 so the file-type bits drop out.
Attributes AttributesOf(const std::string& path) {
  const struct stat st = Stat(path);
  Attributes a{st.st_uid, st.st_gid, st.st_mode & 07777, {}};
  char names[4096];
  const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  // llistxattr returns NUL-separated names; each step moves past one name and its NUL. A failed
  // list (-1) runs no steps.
  for (ssize_t at = 0; at < n;) {
    const std::string name(names + at);
    char value[4096];
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    // A value that could not be read is stored as an empty string, so the name still counts in
    // comparisons.
    a.xattrs[name] = std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
    at += static_cast<ssize_t>(name.size()) + 1;
  }
  return a;
}

void SetXattr(const std::string& path, const std::string& name, const std::string& value) {
  // Flags 0 create the attribute or replace it, and a failure ends the calling test with errno's
  // text.
  ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << name << ": " << std::strerror(errno);
}

WriteOptions Expecting(const FileIdentity& id) {
  WriteOptions options;
  options.expected = id;
  return options;
}

void WriteText(const std::string& path, std::string_view text, const WriteOptions& options = {}) {
  const std::string_view pieces[] = {text};
  WritePage(path, pieces, options);
}

// The error a call threw, or an empty optional.
template <typename F>
std::optional<PageFileError> ErrorOf(F&& f) {
  try {
    f();
  } catch (const PageFileError& e) {
    return e;
  }
  return std::nullopt;
}

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root (CI runs as root)"

TEST(ReadLoop, APageLargerThanOneReadComesWhole) {
  ScratchDir dir;
  std::mt19937 gen(3);
  std::string big(300000, '\0');
  // A fixed seed 3 and truncation to char give the same 300000 random bytes on every run.
  for (char& c : big) c = static_cast<char>(gen());
  const std::string fixtures[] = {"", "a", "<p>\r\n</p>", big};
  for (const auto& bytes : fixtures) {
    Spit(dir / "page.html", bytes);
    // Chunks of 1, 7 and 4096 bytes make a page take many reads; at 1 byte the large page takes
    // 300000 reads, and every size from empty up must come back whole.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE("size " + std::to_string(bytes.size()) + ", chunk " + std::to_string(chunk));
      FileIdentity id;
      EXPECT_EQ(ReadPage(dir / "page.html", &id, chunk), bytes);
      const struct stat st = Stat(dir / "page.html");
      // The identity filled in by ReadPage must match a stat taken afterwards: device, inode, size
      // and modification time.
      EXPECT_EQ(id, (FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim}));
    }
  }
}

TEST(Pieces, AreWrittenAsOneFile) {
  ScratchDir dir;
  // The empty piece adds nothing, and the output is the plain join of the other pieces.
  const std::string_view pieces[] = {"<p>", "", "first half", "|", "second half</p>\r\n"};
  WritePage(dir / "page.html", pieces);
  EXPECT_EQ(Slurp(dir / "page.html"), "<p>first half|second half</p>\r\n");
  // More pieces than one writev() takes.
  std::vector<std::string_view> many(3000, "ab");
  WritePage(dir / "page.html", many);
  std::string joined;
  for (int i = 0; i < 3000; ++i) joined += "ab";
  EXPECT_EQ(Slurp(dir / "page.html"), joined);
}

// Root can give the temporary everything, so the page is replaced by rename
// and still has all it had.
TEST(KeptAttributes, RenameKeepsOwnerGroupModeAclAndXattrs) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool acl;
    bool xattr;
  };
  const Case cases[] = {
      {"another user's private page", kNobody, kNogroup, 0600, false, false},
      {"a shared page with an ACL entry", 0, kUsers, 0664, true, false},
      {"set-group-ID bit and a user attribute", kNobody, kUsers, 02640, false, true},
      // Bits a change of owner clears: the mode must be set after the owner.
      {"set-user-ID executable", kNobody, kUsers, 04755, false, false},
      {"set-group-ID executable", kNobody, kUsers, 02750, false, false},
      {"everything at once", kNobody, kUsers, 0660, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string page = dir / "page.html";
    Spit(page, "old");
    // Owner first and mode second, because a change of owner clears the set-user-ID and
    // set-group-ID bits; the other order would lose them during setup.
    ASSERT_EQ(::chown(page.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(page.c_str(), c.mode), 0);
    if (c.acl) SetXattr(page, "system.posix_acl_access", kAclWithUser1);
    if (c.xattr) SetXattr(page, "user.origin", "from the editor");
    const Attributes before = AttributesOf(page);
    // A new inode after the write proves the page was replaced by rename and not written into.
    const ino_t inode = Stat(page).st_ino;

    WriteText(page, "new");
    EXPECT_EQ(Slurp(page), "new");
    EXPECT_EQ(AttributesOf(page), before);
    EXPECT_NE(Stat(page).st_ino, inode) << "expected a rename";
    EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
  }
}

// Not root: the owner rewriting their own page with an ACL and an attribute
// gets it all back through the rename.
TEST(KeptAttributes, AnOwnerWhoIsNotRootKeepsAclAndXattrsByRename) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string page = dir / "page.html";
  Spit(page, "old");
  ASSERT_EQ(::chown(page.c_str(), kNobody, kUsers), 0);
  SetXattr(page, "system.posix_acl_access", kAclWithUser1);
  SetXattr(page, "user.origin", "from the editor");
  const Attributes before = AttributesOf(page);
  const ino_t inode = Stat(page).st_ino;
  // kNobody owns the page, so the rename path is expected; the page's group kUsers is also passed
  // to AsNobody.
  EXPECT_EQ(AsNobody(
                [&] {
                  WriteText(page, "new");
                  return std::string("ok");
                },
                {kUsers}),
            "ok");
  EXPECT_EQ(Slurp(page), "new");
  EXPECT_EQ(AttributesOf(page), before);
  EXPECT_NE(Stat(page).st_ino, inode) << "expected a rename";
  EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
}

// A folder's default ACL reaches a new file, so the temporary gets an ACL the
// page never had; the replaced page must not.
TEST(KeptAttributes, NoAclTheOldPageDidNotHave) {
  ScratchDir dir;
  // default: user::rwx user:1:rwx group::r-x mask::rwx other::r-x
  const std::string defaultAcl = AclValue(
      {{0x01, 7, kNoId}, {0x02, 7, 1}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}});
  Spit(dir / "page.html", "old");
  ::chmod((dir / "page.html").c_str(), 0644);
  // Every file created in the folder from now on inherits an access ACL, and that includes the
  // temporary.
  SetXattr(dir.path(), "system.posix_acl_default", defaultAcl);
  const Attributes before = AttributesOf(dir / "page.html");
  // Precondition: the old page has no access ACL, so an ACL on the replaced page could only come
  // from the inherited default.
  ASSERT_EQ(before.xattrs.count("system.posix_acl_access"), 0u);
  WriteText(dir / "page.html", "new");
  EXPECT_EQ(AttributesOf(dir / "page.html"), before);
  // A new page still inherits the default ACL, as any new file would.
  WriteText(dir / "fresh.html", "x");
  EXPECT_EQ(AttributesOf(dir / "fresh.html").xattrs.count("system.posix_acl_access"), 1u);
}

// Inode flags (chattr) of a file, or nothing where the file system has none.
std::optional<unsigned> FlagsOf(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a fifo; an open or ioctl failure gives nullopt, and
  // callers treat that as a file system without flags.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = 0;
  const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? std::optional<unsigned>(static_cast<unsigned>(flags)) : std::nullopt;
}

bool SetFlags(const std::string& path, unsigned flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int value = static_cast<int>(flags);
  // FS_IOC_SETFLAGS replaces the whole flag word, which is why callers OR the new bits into the
  // current flags.
  const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &value) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Flags a user sets on a page (chattr +A, +S, +d) stay with it when it is
// replaced by rename.
TEST(KeptAttributes, InodeFlagsAUserSetsAreKept) {
  ScratchDir dir;
  const std::string page = dir / "page.html";
  Spit(page, "old");
  const auto before = FlagsOf(page);
  const unsigned wanted = FS_NOATIME_FL | FS_SYNC_FL | FS_NODUMP_FL;
  if (!before || !SetFlags(page, *before | wanted)) {
    GTEST_SKIP() << "the file system here takes no inode flags";
  }
  const ino_t inode = Stat(page).st_ino;
  WriteText(page, "new");
  EXPECT_EQ(Slurp(page), "new");
  EXPECT_NE(Stat(page).st_ino, inode) << "expected a rename";
  ASSERT_TRUE(FlagsOf(page));
  // Only the requested bits are checked, since the file system may set others of its own on the
  // new inode.
  EXPECT_EQ(*FlagsOf(page) & wanted, wanted);
}

// A folder where names can be added but never removed (chattr +a): nothing
// is created there that could not be taken away again. A page there is
// written into, its backup kept in the state folder; a new page takes its
// name at once; an output below an output folder that would have to be
// replaced is refused.
TEST(AppendOnlyFolder, NothingIsLeftThatCouldNeverBeRemoved) {
  SKIP_UNLESS_ROOT();  // setting +a needs CAP_LINUX_IMMUTABLE
  ScratchDir dir;
  ::mkdir((dir / "log").c_str(), 0755);
  ::mkdir((dir / "state").c_str(), 0700);
  Spit(dir / "log/page.html", "old, and longer than the new");
  Spit(dir / "log/out.html", "an earlier output");
  const auto flags = FlagsOf(dir / "log");
  // FS_APPEND_FL on a folder lets names be added but never removed.
  if (!flags || !SetFlags(dir / "log", *flags | FS_APPEND_FL)) {
    GTEST_SKIP() << "the file system here takes no append-only flag";
  }
  // The destructor clears the flag again; unset is destroyed before dir, so the folder can be
  // removed even when a later ASSERT ends the test early.
  struct Unset {
    std::string path;
    unsigned flags;
    ~Unset() { SetFlags(path, flags); }
  } unset{dir / "log", *flags};
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  const ino_t inode = Stat(dir / "log/page.html").st_ino;

  WriteText(dir / "log/page.html", "new");
  EXPECT_EQ(Slurp(dir / "log/page.html"), "new");
  // The same inode shows the page was written into, not replaced.
  EXPECT_EQ(Stat(dir / "log/page.html").st_ino, inode) << "expected a write into the page";
  WriteText(dir / "log/fresh.html", "fresh");
  EXPECT_EQ(Slurp(dir / "log/fresh.html"), "fresh");

  const OutputFolder out = OutputFolder::Open(dir / "log");
  const std::string_view pieces[] = {"replaced"};
  const auto error = ErrorOf([&] { WritePageBelow(out, "out.html", pieces); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), dir / "log/out.html: cannot be replaced: the folder " +
                                            dir.path() + "/log is append-only (chattr +a)");
  EXPECT_EQ(Slurp(dir / "log/out.html"), "an earlier output");
  ::unsetenv("XDG_STATE_HOME");
  // state/velqor exists but holds nothing, so the backup was removed; log holds only the three
  // pages, so no temporary was left in it.
  EXPECT_EQ(dir.Tree(), (std::set<std::string>{"log", "log/page.html", "log/out.html",
                                               "log/fresh.html", "state", "state/velqor"}));
}

// A group member rewriting a shared page: the owner cannot be kept by a
// rename, so the page is written into and keeps owner, group and ACL.
TEST(InPlace, GroupMemberKeepsTheSharedPageAsItWas) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string page = dir / "page.html";
  Spit(page, "<p>old old old</p>");
  // Owned by root, so kNobody, a member of kUsers, cannot give a new file this owner.
  ASSERT_EQ(::chown(page.c_str(), 0, kUsers), 0);
  SetXattr(page, "system.posix_acl_access", kAclWithUser1);
  ASSERT_EQ(::chmod(page.c_str(), 0664), 0);
  const Attributes before = AttributesOf(page);
  const ino_t inode = Stat(page).st_ino;

  const std::string result = AsNobody(
      [&] {
        WriteText(page, "<p>new</p>");
        return std::string("ok");
      },
      {kUsers});
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(Slurp(page), "<p>new</p>");
  EXPECT_EQ(AttributesOf(page), before);
  // The same inode: the page was written into, which is how it kept its owner, group and ACL.
  EXPECT_EQ(Stat(page).st_ino, inode);
  EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
}

// The folder takes no new file, so the page's backup goes to the user's state
// folder while it is written into; with no state folder to use, the page is
// refused rather than rewritten without a backup.
TEST(InPlace, WritablePageInAFolderThatIsNotIsWrittenIntoAndANewPageNamesTheFolder) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  ::mkdir((dir / "ro").c_str(), 0755);
  ::mkdir((dir / "state").c_str(), 0700);
  // kNobody owns the state folder, so it can put a backup there; the ro folder stays root's with
  // mode 0755, so kNobody cannot create anything in it.
  ASSERT_EQ(::chown((dir / "state").c_str(), kNobody, kNogroup), 0);
  const std::string page = dir / "ro/page.html";
  Spit(page, "old, and longer than the new");
  ASSERT_EQ(::chown(page.c_str(), kNobody, kNogroup), 0);
  ::chmod(dir.path().c_str(), 0755);

  const std::string refused = AsNobody([&] {
    ::setenv("XDG_STATE_HOME", "/proc/no-state-here", 1);
    const auto error = ErrorOf([&] { WriteText(page, "new"); });
    return error ? std::string(error->what()) : std::string("no error");
  });
  EXPECT_NE(refused.find(page + ": cannot keep a backup of it while it is rewritten in place"),
            std::string::npos)
      << refused;
  EXPECT_EQ(Slurp(page), "old, and longer than the new");

  EXPECT_EQ(AsNobody([&] {
              ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
              WriteText(page, "new");
              return std::string("ok");
            }),
            "ok");
  EXPECT_EQ(Slurp(page), "new");
  // Either no backup folder was made or it is empty; any file in it means a backup outlived the
  // rewrite.
  EXPECT_EQ(fs::exists(dir / "state/velqor") ? fs::is_empty(dir / "state/velqor") : true, true)
      << "a backup outlived the rewrite";

  const std::string fresh = dir / "ro/fresh.html";
  const std::string result = AsNobody([&] {
    const auto error = ErrorOf([&] { WriteText(fresh, "x"); });
    if (!error) return std::string("no error");
    // Any fault other than PermissionDenied comes back with a "fault " prefix, so the equality
    // check below fails and shows it.
    if (error->fault() != Fault::PermissionDenied) return std::string("fault ") + error->what();
    return std::string(error->what());
  });
  EXPECT_EQ(result, fresh + ": cannot create files in the folder " + dir.path() +
                        "/ro/ (Permission denied)");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(InPlace, HardLinkedPageStaysOneFileUnderEveryName) {
  ScratchDir dir;
  Spit(dir / "page.html", "old");
  ASSERT_EQ(::link((dir / "page.html").c_str(), (dir / "other.html").c_str()), 0);
  const ino_t inode = Stat(dir / "page.html").st_ino;
  // Writing into the inode keeps both names on one file; a rename would move page.html to a new
  // inode and leave other.html with the old text.
  WriteText(dir / "page.html", "new, longer than the old");
  EXPECT_EQ(Slurp(dir / "other.html"), "new, longer than the old");
  EXPECT_EQ(Stat(dir / "page.html").st_ino, inode);
  EXPECT_EQ(Stat(dir / "page.html").st_nlink, 2u);
  // An empty write truncates the shared inode, so other.html becomes empty too.
  WriteText(dir / "page.html", "");
  EXPECT_EQ(Slurp(dir / "other.html"), "");
  EXPECT_EQ(dir.Tree(), (std::set<std::string>{"other.html", "page.html"}));
}

// The space is made sure of before a byte is written: over the file-size
// limit the page is left whole.
TEST(InPlace, OverTheSizeLimitThePageIsUntouched) {
  InstallTemporaryCleanup();  // SIGXFSZ ignored, as in both programs
  ScratchDir dir;
  Spit(dir / "page.html", "old");
  // The hard link makes the write go into the page, so the limit has to be met before any byte is
  // written; "old" surviving shows that it is.
  ASSERT_EQ(::link((dir / "page.html").c_str(), (dir / "other.html").c_str()), 0);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  // 4096 bytes, against a 100000-byte page.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto error = ErrorOf([&] { WriteText(dir / "page.html", std::string(100000, 'n')); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), std::errc::file_too_large);
  EXPECT_EQ(Slurp(dir / "page.html"), "old");
}

TEST(Permissions, AsAnotherUserReadOnlyAndUnreadablePagesAreRefusedAndKept) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string page = dir / "page.html";
  Spit(page, "x");
  ::chown(page.c_str(), kNobody, kNogroup);
  struct Case {
    const char* name;
    mode_t mode;
    bool write;
  };
  // The cases run in order on the same page, and each one sets its own mode before its call.
  const Case cases[] = {
      {"unreadable page, read", 0200, false},
      {"read-only page in a writable folder, written", 0444, true},
      {"unwritable page owned by another user", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(page.c_str(), c.mode);
    // For mode 0 the page goes to root, because as its owner kNobody could change the mode back.
    if (c.mode == 0) ::chown(page.c_str(), 0, 0);
    const std::string result = AsNobody([&] {
      const auto error = ErrorOf([&] {
        if (c.write) {
          WriteText(page, "y");
        } else {
          ReadPage(page);
        }
      });
      if (!error) return std::string("no error");
      return std::string(FaultText(error->fault()));
    });
    EXPECT_EQ(result, "permission denied");
    EXPECT_EQ(Slurp(page), "x");
    EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
  }
}

// A drop folder: others may enter it and create files, but not list it.
TEST(Permissions, AFolderThatCannotBeListedStillTakesAPage) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0755);
  ::mkdir((dir / "drop").c_str(), 0733);
  ::chmod((dir / "drop").c_str(), 0733);
  const std::string page = dir / "drop/page.html";
  EXPECT_EQ(AsNobody([&] {
              WriteText(page, "first");
              WriteText(page, "second");
              return std::string("ok");
            }),
            "ok");
  EXPECT_EQ(Slurp(page), "second");
  // The page keeps kNobody as its owner, so it was created by kNobody, whether by rename or
  // directly.
  EXPECT_EQ(Stat(page).st_uid, kNobody);
  EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
}

// Another user watching the folder opens every name that appears in it, as
// soon as it appears, while root rewrites a private page again and again.
TEST(PrivateTemporary, NoOtherUserCanOpenAnythingWhileAPrivatePageIsRewritten) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string page = dir / "page.html";
  Spit(page, "secret");
  ::chmod(page.c_str(), 0600);
  // The writer waits on this pipe until the watcher's inotify watch is in place, so no name
  // appears before it can be seen.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::thread writer([&] {
    char c;
    (void)::read(ready[0], &c, 1);
    for (int i = 0; i < 40; ++i) WriteText(page, "secret " + std::to_string(i));
    // Creating "done" is the watcher's signal to stop reading.
    Spit(dir / "done", "");
  });
  const std::string result = AsNobody([&] {
    const int in = ::inotify_init1(IN_CLOEXEC);
    // IN_CREATE and IN_MOVED_TO report names made in the folder and names renamed into it, so both
    // temporaries and the renamed page are seen.
    if (in < 0 || ::inotify_add_watch(in, dir.path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      return std::string("no inotify");
    }
    (void)::write(ready[1], "g", 1);
    int opened = 0, seen = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (bool done = false; !done;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        // Each event is its fixed header followed by len bytes of name, so the cursor moves by
        // both.
        p += sizeof(inotify_event) + event->len;
        const std::string name = event->len ? event->name : "";
        if (name == "done") {
          done = true;
          continue;
        }
        ++seen;
        // Opened as kNobody; every success counts against the test, including the renamed page
        // itself, which is 0600 root's.
        const int fd = ::openat(AT_FDCWD, (dir.path() + "/" + name).c_str(), O_RDONLY);
        if (fd >= 0) {
          ++opened;
          ::close(fd);
        }
      }
    }
    // "0" when nothing could be opened; fewer than 40 names seen adds a note, since 40 rewrites
    // should make at least that many.
    return std::to_string(opened) +
           (seen >= 40 ? std::string() : " (saw only " + std::to_string(seen) + " names)");
  });
  (void)::write(ready[1], "g", 1);  // in case the watcher never started
  writer.join();
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(result, "0") << "names another user could open while a private page was rewritten";
  // The last of the 40 rewrites, numbered 0 to 39.
  EXPECT_EQ(Slurp(page), "secret 39");
}

TEST(ConcurrentEdit, AChangedPageIsLeftAlone) {
  struct Case {
    const char* name;
    // A second name forces the write into the page, so the identity check is tested on that path
    // as well as on rename.
    bool hardLinked;  // written into rather than renamed over
    void (*edit)(const std::string& page);
  };
  const Case cases[] = {
      {"appended", false, [](const std::string& p) { std::ofstream(p, std::ios::app) << "EDIT"; }},
      {"appended to a hard-linked page", true,
       [](const std::string& p) { std::ofstream(p, std::ios::app) << "EDIT"; }},
      {"replaced by an editor's save", false,
       [](const std::string& p) {
         Spit(p + ".new", "EDIT");
         fs::rename(p + ".new", p);
       }},
      {"deleted", false, [](const std::string& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string page = dir / "page.html";
    Spit(page, "<p>page</p>");
    if (c.hardLinked) ::link(page.c_str(), (dir / "other.html").c_str());
    FileIdentity id;
    // Records the identity that the later write expects to find.
    ReadPage(page, &id);
    c.edit(page);
    // Whatever the edit left, including "(gone)" after a delete, is what must still be there after
    // the refused write.
    const std::string afterEdit = fs::exists(page) ? Slurp(page) : "(gone)";
    WriteOptions options;
    options.expected = id;
    const auto error = ErrorOf([&] { WriteText(page, "<p>compacted</p>", options); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), PageErrc::kChanged);
    EXPECT_EQ(error->fault(), Fault::Other);
    EXPECT_EQ(std::string(error->what()), page + ": changed since it was read; left as it was");
    // The refused write changed nothing, and the page is still missing if it was deleted.
    EXPECT_EQ(fs::exists(page) ? Slurp(page) : "(gone)", afterEdit);
    EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
  }
}

TEST(ConcurrentEdit, UnchangedPageIsReplaced) {
  ScratchDir dir;
  Spit(dir / "page.html", "<p>page</p>");
  FileIdentity id;
  ReadPage(dir / "page.html", &id);
  WriteText(dir / "page.html", "new", Expecting(id));
  EXPECT_EQ(Slurp(dir / "page.html"), "new");
}

// Links planted in an output folder by someone who can write there.
TEST(OutputFolderWrites, NeverFollowALinkAndNeverLeaveTheFolder) {
  struct Case {
    const char* name;
    void (*plant)(const ScratchDir& dir);
    std::string relative;
    std::error_code code;
  };
  const Case cases[] = {
      {"the page is a link to a victim's file",
       [](const ScratchDir& d) {
         fs::create_symlink(d / "victim/config.html", d / "out/index.html");
       },
       "index.html", make_error_code(PageErrc::kLinkRefused)},
      {"a folder on the way is a link to a victim's folder",
       [](const ScratchDir& d) { fs::create_directory_symlink(d / "victim", d / "out/a"); },
       "a/index.html", make_error_code(PageErrc::kLinkRefused)},
      {"a deeper folder is a link",
       [](const ScratchDir& d) {
         fs::create_directories(d / "out/a");
         fs::create_directory_symlink("../../victim", d / "out/a/b");
       },
       "a/b/index.html", make_error_code(PageErrc::kLinkRefused)},
      {"a dangling link to a place the write would create",
       [](const ScratchDir& d) { fs::create_symlink(d / "victim/new.html", d / "out/new.html"); },
       "new.html", make_error_code(PageErrc::kLinkRefused)},
      {"dot-dot", [](const ScratchDir&) {}, "../victim/config.html",
       make_error_code(PageErrc::kOutsideFolder)},
      {"absolute", [](const ScratchDir&) {}, "/tmp/x.html",
       make_error_code(PageErrc::kOutsideFolder)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directories(dir / "victim");
    fs::create_directories(dir / "out");
    Spit(dir / "victim/config.html", "victim");
    c.plant(dir);
    // Taken after the links are planted, so any folder, page or temporary the refused write made
    // shows up as a difference.
    const auto before = dir.Tree();
    const OutputFolder out = OutputFolder::Open(dir / "out");
    const std::string_view pieces[] = {"PAGE"};
    const auto error = ErrorOf([&] { WritePageBelow(out, c.relative, pieces); });
    ASSERT_TRUE(error);
    // Links give kLinkRefused, and ".." or absolute names give kOutsideFolder.
    EXPECT_EQ(error->code(), c.code) << error->what();
    EXPECT_EQ(Slurp(dir / "victim/config.html"), "victim");
    EXPECT_EQ(dir.Tree(), before);
  }
}

TEST(OutputFolderWrites, CreateFoldersAndReplaceByRenameEvenAHardLink) {
  ScratchDir dir;
  Spit(dir / "victim.html", "victim");
  // The output folder does not yet exist, and Open makes the new/out folders.
  const OutputFolder out = OutputFolder::Open(dir / "new/out");
  const std::string_view pieces[] = {"A", "B"};
  // Missing folders a, b and c are created, and the "." component is accepted.
  WritePageBelow(out, "a/b/./c/index.html", pieces);
  EXPECT_EQ(Slurp(dir / "new/out/a/b/c/index.html"), "AB");
  // Someone hard-links a file of theirs into the output: the output's name is
  // replaced, their file is not written.
  ::link((dir / "victim.html").c_str(), (dir / "new/out/a/page.html").c_str());
  WritePageBelow(out, "a/page.html", pieces);
  EXPECT_EQ(Slurp(dir / "new/out/a/page.html"), "AB");
  // The planted name was replaced by rename, so the hard-linked victim keeps its bytes.
  EXPECT_EQ(Slurp(dir / "victim.html"), "victim");
  EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
}

// Words that name the real cause.
TEST(Messages, NameTheRealCause) {
  ScratchDir dir;
  Spit(dir / "file", "x");
  fs::create_symlink("missing-folder/page.html", dir / "link-to-nowhere.html");
  fs::create_symlink("nowhere", dir / "dangling-out");
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string what;
  };
  const std::string_view pieces[] = {"x"};
  const Case cases[] = {
      {"an empty name", [&] { WritePage("", pieces); }, ": an empty name names no file"},
      {"an empty name, read", [&] { ReadPage(""); }, ": an empty name names no file"},
      {"a missing folder named with '/'", [&] { WritePage(dir / "missing/", pieces); },
       dir / "missing/: no such folder (a name ending in '/' names a folder, not a file)"},
      {"an existing folder named with '/'", [&] { WritePage(dir.path() + "/", pieces); },
       dir.path() + "/: is a folder"},
      {"a link whose folder is missing", [&] { WritePage(dir / "link-to-nowhere.html", pieces); },
       dir / "link-to-nowhere.html: is a symbolic link to missing-folder/page.html, and the "
             "folder " +
           dir.path() + "/missing-folder/ does not exist"},
      {"a missing folder", [&] { WritePage(dir / "no/page.html", pieces); },
       dir / "no/page.html: the folder " + dir.path() + "/no/ does not exist"},
      {"an output folder that is a dangling link",
       [&] { OutputFolder::Open(dir / "dangling-out"); },
       dir / "dangling-out: is a symbolic link to nowhere, which does not exist"},
      {"an output folder under a file", [&] { OutputFolder::Open(dir / "file/out"); },
       dir / "file/out: " + dir.path() + "/file is a file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = ErrorOf(c.call);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), c.what);
  }
  // Only the three names made at the start remain, so no failing call created anything.
  EXPECT_EQ(dir.Tree(), (std::set<std::string>{"file", "link-to-nowhere.html", "dangling-out"}));
}

TEST(Messages, ADanglingLinkNamedByTheUserCreatesItsTarget) {
  ScratchDir dir;
  fs::create_symlink("target.html", dir / "link.html");
  // A dangling link named directly by the caller is followed, and its target is created, unlike a
  // link under an output folder.
  WriteText(dir / "link.html", "x");
  EXPECT_TRUE(fs::is_symlink(dir / "link.html"));
  EXPECT_EQ(Slurp(dir / "target.html"), "x");
}

TEST(Messages, APathNearPathMaxIsWritten) {
  ScratchDir dir;
  std::string path = dir.path();
  // Adds 201-character parts while the path is under 3829. It stops between 3829 and 4029, so the
  // final name is 4085 - size - 1 characters: between 55 and 255, always a legal name length.
  while (path.size() < 4085 - 256) {
    path += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  path += "/" + std::string(4085 - path.size() - 1, 'p');
  // 4085 characters, just under the 4096-byte PATH_MAX including its NUL.
  ASSERT_EQ(path.size(), 4085u);
  WriteText(path, "near the limit");
  EXPECT_EQ(ReadPage(path), "near the limit");
  WriteText(path, "again, over the old");
  EXPECT_EQ(ReadPage(path), "again, over the old");
}

class Batches : public ::testing::TestWithParam<FlushMethod> {};

TEST_P(Batches, PagesStagedFromSeveralThreadsAreAllCommitted) {
  ScratchDir dir;
  // 200 pages over 7 subfolders chosen by i % 7; odd i go below the output folder, even i to their
  // path under in.
  const int kThreads = 4, kEach = 50;
  for (int i = 0; i < kThreads * kEach; ++i) {
    fs::create_directories(dir / ("in/" + std::to_string(i % 7)));
    Spit(dir / ("in/" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".html"), "old");
  }
  const OutputFolder out = OutputFolder::Open(dir / "out");
  PageBatch batch({GetParam()});
  std::vector<PageBatch::Ticket> tickets(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        const int i = t * kEach + k;
        const std::string name = std::to_string(i % 7) + "/p" + std::to_string(i) + ".html";
        const std::string text = "page " + std::to_string(i);
        // The text is split after 3 characters, "pag" and the rest, so each page is committed from
        // two pieces.
        const std::string_view pieces[] = {std::string_view(text).substr(0, 3),
                                           std::string_view(text).substr(3)};
        // Each thread writes only its own slots, i from t * 50 to t * 50 + 49, so the vector needs
        // no lock.
        tickets[static_cast<std::size_t>(i)] =
            i % 2 ? batch.StageBelow(out, name, pieces) : batch.Stage(dir / ("in/" + name), pieces);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Nothing is replaced before Commit.
  EXPECT_EQ(Slurp(dir / "in/0/p0.html"), "old");
  const auto results = batch.Commit();
  ASSERT_EQ(results.size(), tickets.size());
  for (int i = 0; i < kThreads * kEach; ++i) {
    const std::string name = std::to_string(i % 7) + "/p" + std::to_string(i) + ".html";
    const std::string where = i % 2 ? dir / ("out/" + name) : dir / ("in/" + name);
    // Commit's results are indexed by ticket, so a page is matched to its result by the ticket
    // Stage gave for it.
    const auto& result = results[tickets[static_cast<std::size_t>(i)]];
    EXPECT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.path, where);
    EXPECT_EQ(Slurp(where), "page " + std::to_string(i));
  }
  EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
}

TEST_P(Batches, OnePageFailingLeavesTheOthersGoingThrough) {
  ScratchDir dir;
  Spit(dir / "a.html", "old a");
  Spit(dir / "b.html", "old b");
  Spit(dir / "c.html", "old c");
  FileIdentity idB;
  ReadPage(dir / "b.html", &idB);
  PageBatch batch({GetParam()});
  const std::string_view pieces[] = {"new"};
  const auto a = batch.Stage(dir / "a.html", pieces);
  // A missing folder throws at Stage, and the batch still takes the pages staged after it.
  EXPECT_THROW(batch.Stage(dir / "missing/x.html", pieces), PageFileError);
  const auto b = batch.Stage(dir / "b.html", pieces, Expecting(idB));
  const auto c = batch.Stage(dir / "c.html", pieces);
  // The change comes after staging, so only the identity check at Commit can catch it.
  Spit(dir / "b.html", "edited b");  // after staging, before the commit
  const auto results = batch.Commit();
  EXPECT_FALSE(results[a].error);
  ASSERT_TRUE(results[b].error);
  EXPECT_EQ(results[b].error->code(), PageErrc::kChanged);
  EXPECT_FALSE(results[c].error);
  EXPECT_EQ(Slurp(dir / "a.html"), "new");
  EXPECT_EQ(Slurp(dir / "b.html"), "edited b");
  EXPECT_EQ(Slurp(dir / "c.html"), "new");
  EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
  // The batch is empty again and takes the next group.
  batch.Stage(dir / "a.html", std::vector<std::string_view>{"next"});
  EXPECT_EQ(batch.Commit().size(), 1u);
  EXPECT_EQ(Slurp(dir / "a.html"), "next");
}

TEST_P(Batches, ABatchNeverCommittedLeavesEveryPageAndNoTemporary) {
  ScratchDir dir;
  Spit(dir / "a.html", "old");
  {
    PageBatch batch({GetParam()});
    const std::string_view pieces[] = {"new"};
    batch.Stage(dir / "a.html", pieces);
    batch.Stage(dir / "b.html", pieces);
    // Staged temporaries have no names until their commit, so nothing of
    // them can be left by a kill now.
    EXPECT_EQ(dir.Strays(), std::vector<std::string>{});
  }
  EXPECT_EQ(Slurp(dir / "a.html"), "old");
  EXPECT_EQ(dir.Tree(), std::set<std::string>{"a.html"});
}

// The batch tests run once for each FlushMethod, named by the lambda below.
INSTANTIATE_TEST_SUITE_P(EveryFlush, Batches,
                         ::testing::Values(FlushMethod::kSyncfs, FlushMethod::kFdatasyncEach,
                                           FlushMethod::kFsyncEach),
                         [](const ::testing::TestParamInfo<FlushMethod>& param) {
                           switch (param.param) {
                             case FlushMethod::kSyncfs:
                               return "Syncfs";
                             case FlushMethod::kFdatasyncEach:
                               return "FdatasyncEach";
                             case FlushMethod::kFsyncEach:
                               return "FsyncEach";
                           }
                           return "Unknown";
                         });

// A signal while pages are staged: the program ends by that signal, its
// temporaries are gone and every page is as it was.
TEST(Signals, StagedTemporariesAreRemovedAndTheProgramDiesOfTheSignal) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    Spit(dir / "a.html", "old");
    const pid_t pid = ::fork();
    if (pid == 0) {
      // No core file from SIGQUIT.
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      struct sigaction inherited {};
      ::sigaction(sig, nullptr, &inherited);
      // An ignored signal stays ignored after InstallTemporaryCleanup, as the next test checks, so
      // it is reset to the default first or the child would not die of it.
      if (inherited.sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);
      InstallTemporaryCleanup();
      PageBatch batch;
      const std::string_view pieces[] = {"new"};
      // One page is staged from another thread, so the cleanup must also cover temporaries that a
      // thread other than the signalled one made.
      std::thread other([&] { batch.Stage(dir / "b.html", pieces); });
      other.join();
      batch.Stage(dir / "a.html", pieces);
      // Exit 3 means staged temporaries already had names; after the kill, a child that lives
      // through the 5-second sleep exits with 4, and both codes fail the WIFSIGNALED check.
      if (!dir.Strays().empty()) ::_exit(3);  // no names until the commit
      ::kill(::getpid(), sig);
      ::sleep(5);
      ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Slurp(dir / "a.html"), "old");
    // Only a.html is left: b.html never came into being and no temporary remains.
    EXPECT_EQ(dir.Tree(), std::set<std::string>{"a.html"});
  }
}

// The child exits 0 only if SIGHUP, ignored before installation, is still ignored, SIGXFSZ is
// ignored, and SIGTERM has a handler that is neither default nor ignore.
TEST(Signals, AnIgnoredSignalStaysIgnoredAndFileSizeSignalIsIgnored) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    InstallTemporaryCleanup();
    struct sigaction hup {
    }, xfsz{}, term{};
    ::sigaction(SIGHUP, nullptr, &hup);
    ::sigaction(SIGXFSZ, nullptr, &xfsz);
    ::sigaction(SIGTERM, nullptr, &term);
    ::_exit(hup.sa_handler == SIG_IGN && xfsz.sa_handler == SIG_IGN && term.sa_handler != SIG_DFL &&
                    term.sa_handler != SIG_IGN
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace velqor::pagefiles
