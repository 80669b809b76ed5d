/*
 * Folder wraps an open folder descriptor with the folder's device and inode identity, its mode and
 * a display path used to name it in errors. Open, Child and Parent each get a descriptor from
 * OpenFolderFd, which falls back to an O_PATH descriptor when the folder cannot be read. Make then
 * stats that descriptor, checks it against an optional expected identity and hands the descriptor
 * to a shared Folder. The inode flags and whether a default ACL exists are read at most once per
 * folder, on first use of flags(), appendOnly() or hasDefaultAcl().
 */
#include "pagefiles/folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <mutex>

#include "posix.h"

namespace velqor::pagefiles {

using detail::Errno;
using detail::Fd;
using detail::LastError;
using detail::Throw;

// Kept behind a pointer so const accessors can fill it; once makes concurrent first callers share
// a single computation.
struct Folder::Private {
  std::once_flag once;
  unsigned flags = 0;
  bool defaultAcl = false;
};

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  // With an empty display the bare name is shown; "a/" and "a" both join with "b" to "a/b".
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Opens a folder for listing and flushing; one that may be entered but not
// listed still takes pages, through an O_PATH descriptor.
int OpenFolderFd(int at, const char* name, int extra, bool& pathOnly) {
  pathOnly = false;
  int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
  // Only a permission refusal retries, since O_PATH needs no read right on the folder itself.
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra);
    pathOnly = fd >= 0;
  }
  return fd;
}

FolderRef Make(Fd fd, bool pathOnly, std::string display, std::optional<FileId> expected) {
  struct stat st {};
  // Identity comes from the descriptor, so it describes what was opened even if the name has moved
  // since.
  if (::fstat(fd.get(), &st) != 0) Throw(display, LastError());
  const FileId id{st.st_dev, st.st_ino};
  // On this throw the Fd still owns the descriptor and closes it.
  if (expected && id != *expected) Throw(display, make_error_code(PageErrc::kChanged));
  return std::make_shared<Folder>(fd.Release(), pathOnly, id, st.st_mode, std::move(display));
}

}  // namespace

Folder::Folder(int fd, bool pathOnly, FileId id, mode_t mode, std::string display)
    : fd_(fd),
      pathOnly_(pathOnly),
      id_(id),
      mode_(mode),
      display_(std::move(display)),
      lazy_(std::make_unique<Private>()) {}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Folder::Show(const std::string& name) const { return Join(display_, name); }

FolderRef Folder::Open(const std::string& path, std::optional<FileId> expected) {
  if (path.empty()) Throw(path, Errno(ENOENT), "an empty name names no folder");
  bool pathOnly = false;
  Fd fd(OpenFolderFd(AT_FDCWD, path.c_str(), 0, pathOnly));
  if (!fd) Throw(path, LastError());
  return Make(std::move(fd), pathOnly, path, expected);
}

FolderRef Folder::Child(const std::string& name, std::optional<FileId> expected,
                        bool follow) const {
  const std::string display = Show(name);
  bool pathOnly = false;
  Fd fd(OpenFolderFd(fd_, name.c_str(), follow ? 0 : O_NOFOLLOW, pathOnly));
  if (!fd) {
    // Saved because the fstatat below may overwrite errno.
    const int error = errno;
    struct stat st {};
    // The fstatat tells a refused symbolic link apart from a real non-folder.
    if ((error == ELOOP || error == ENOTDIR) &&
        ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      Throw(display, make_error_code(PageErrc::kLinkRefused));
    }
    // A folder replaced by a file since it was found is a change, not a
    // mistake of the user's.
    if (expected && (error == ENOTDIR || error == ENOENT)) {
      Throw(display, make_error_code(PageErrc::kChanged));
    }
    Throw(display, Errno(error));
  }
  return Make(std::move(fd), pathOnly, display, expected);
}

FolderRef Folder::Parent(FileId expected, std::string display) const {
  bool pathOnly = false;
  // ".." is taken relative to this descriptor, not the path text; expected confirms it is the
  // recorded parent.
  Fd fd(OpenFolderFd(fd_, "..", 0, pathOnly));
  if (!fd) Throw(display, LastError());
  return Make(std::move(fd), pathOnly, std::move(display), expected);
}

unsigned Folder::flags() const {
  // The result is cached, so later flag changes on disk are not seen.
  std::call_once(lazy_->once, [this] {
    // An O_PATH descriptor takes no ioctl; such a folder is rare enough to
    // open once more for it.
    Fd own;
    int fd = fd_;
    if (pathOnly_) {
      own = Fd(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      fd = own.get();
    }
    int flags = 0;
    // If the ioctl fails, flags stay 0 and appendOnly() reports false.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      lazy_->flags = static_cast<unsigned>(flags);
    }
    char probe[1];
    // A zero-size probe only asks whether the attribute exists: the call returns its length when
    // present and -1 otherwise.
    lazy_->defaultAcl = !pathOnly_ && (::fgetxattr(fd_, "system.posix_acl_default", probe, 0) >= 0);
    if (pathOnly_) {
      // No way to read its xattrs without read permission; assume a default
      // ACL, which only costs listing the new file's attributes.
      lazy_->defaultAcl = true;
    }
  });
  return lazy_->flags;
}

bool Folder::appendOnly() const { return (flags() & FS_APPEND_FL) != 0; }

bool Folder::hasDefaultAcl() const {
  // Called only to fill defaultAcl.
  flags();
  return lazy_->defaultAcl;
}

void RaiseDescriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit files{};
    // Raises the soft limit to the hard one, once per process; a failing setrlimit is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  });
}

std::size_t DescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    // With no limit or no answer, 1 << 20, that is 1048576, is reported.
    return std::size_t{1} << 20;
  }
  return static_cast<std::size_t>(files.rlim_cur);
}

}  // namespace velqor::pagefiles
