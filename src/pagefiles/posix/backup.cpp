#include "pagefiles/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "in_place.h"
#include "pagefiles/backup_record.h"
#include "posix.h"
#include "temporaries.h"

namespace velqor::pagefiles {

using detail::BackupHeader;
using detail::BesideName;
using detail::Errno;
using detail::Fd;
using detail::LastError;
using detail::Pieces;
using detail::StateName;
using detail::Throw;

namespace {

// $XDG_STATE_HOME/velqor, else ~/.local/state/velqor; empty if neither is set
// to an absolute path.
std::string StateFolderPath() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velqor";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/velqor";
  return "";
}

// Opens the state folder, creating it private (and the folders above it) when
// `create`. Sets errno and returns an empty Fd when it cannot.
Fd OpenStateFolder(const std::string& path, bool create) {
  if (path.empty()) {
    errno = ENOENT;
    return Fd();
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd || !create || errno != ENOENT) return fd;
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
  }
  return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The absolute path of an open folder, for a backup kept away from it.
std::string AbsolutePath(int fd) {
  std::string path(4096, '\0');
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    const ssize_t n = ::readlink(self.c_str(), path.data(), path.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      // A folder removed meanwhile reads "... (deleted)": no path to keep.
      return path.front() == '/' ? path : "";
    }
    path.resize(path.size() * 2);
  }
}

int FlushFolderFd(int fd, bool pathOnly) {
  if (pathOnly) {
    ::sync();  // an O_PATH descriptor cannot be flushed on its own
    return 0;
  }
  return ::fsync(fd);
}

// A backup on disk: removed by its owner once no longer needed.
class Backup {
 public:
  Backup() = default;
  Backup(Fd stateFolder, int dirFd, bool pathOnly, std::string name, std::string display)
      : stateFolder_(std::move(stateFolder)),
        dirFd_(dirFd),
        pathOnly_(pathOnly),
        name_(std::move(name)),
        display_(std::move(display)) {}
  Backup(Backup&&) = default;
  Backup& operator=(Backup&&) = default;

  const std::string& display() const { return display_; }
  void Remove() {
    if (!name_.empty()) ::unlinkat(dirFd_, name_.c_str(), 0);
    name_.clear();
  }
  // Made durable before the page changes, so that a power cut cannot lose
  // both the old bytes and their copy.
  int FlushFolder() const { return FlushFolderFd(dirFd_, pathOnly_); }

 private:
  Fd stateFolder_;
  int dirFd_ = -1;
  bool pathOnly_ = false;
  std::string name_;
  std::string display_;
};

// Writes the page's old bytes where they survive the rewrite. The page is
// not touched until this returns. Throws PageFileError.
Backup MakeBackup(const Folder& folder, const std::string& name, const std::string& display,
                  const struct stat& st, const std::string& before, Pieces after) {
  const auto cannot = [&](int error, const std::string& why) -> Backup {
    Throw(
        display, Errno(error),
        "cannot keep a backup of it while it is rewritten in place (" + why + "); left as it was");
  };

  Fd stateFolder;
  int dirFd = folder.fd();
  bool pathOnly = folder.pathOnly();
  std::string backupName = BesideName(st.st_ino);
  std::string backupDisplay = folder.Show(backupName);
  std::string location = name;
  // Only one backup of a page at a time: another means a rewrite of it now,
  // or one that was interrupted and not yet put right.
  const auto create = [&] {
    Fd created(::openat(dirFd, backupName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created && errno == EEXIST) {
      Throw(display, Errno(EEXIST),
            "another rewrite of it is under way or was interrupted (" + backupDisplay +
                " exists); left as it was");
    }
    return created;
  };
  Fd fd;
  if (!folder.appendOnly()) {
    fd = create();
    if (!fd && errno != EACCES && errno != EPERM) cannot(errno, Errno(errno).message());
  }
  if (!fd) {
    // The page's folder takes no new file (or none we could remove again):
    // keep the copy in the user's own state folder, naming the page.
    const std::string statePath = StateFolderPath();
    stateFolder = OpenStateFolder(statePath, true);
    if (!stateFolder) {
      const int error = errno;
      cannot(error, "the folder " + folder.display() + " takes no new file and the state folder " +
                        (statePath.empty() ? std::string("is not set") : statePath) + ": " +
                        Errno(error).message());
    }
    const std::string where = AbsolutePath(folder.fd());
    if (where.empty()) cannot(ENOENT, "the folder's own path is unknown");
    location = where + (where.back() == '/' ? "" : "/") + name;
    dirFd = stateFolder.get();
    pathOnly = false;
    backupName = StateName(st.st_dev, st.st_ino);
    backupDisplay = statePath + "/" + backupName;
    fd = create();
    if (!fd) cannot(errno, backupDisplay + ": " + Errno(errno).message());
  }
  const BackupHeader header = detail::MakeHeader(st.st_dev, st.st_ino, before, after, location);
  Backup backup(std::move(stateFolder), dirFd, pathOnly, backupName, backupDisplay);
  const std::string_view parts[] = {detail::Bytes(header), location, before};
  int error = 0;
  if (!detail::WritePieces(fd.get(), parts, 0) || ::fsync(fd.get()) != 0 || fd.Close() != 0 ||
      backup.FlushFolder() != 0) {
    error = errno;
  }
  if (error != 0) {
    backup.Remove();
    cannot(error, Errno(error).message());
  }
  return backup;
}

bool ReadBackFits(int fd, const std::string& before, const std::string& display) {
  try {
    return detail::ReadAll(fd, static_cast<off_t>(before.size()) + 1, display) == before;
  } catch (const PageFileError&) {
    return false;
  }
}

// Puts `old` back into the page open at `fd` and checks that it is there.
bool PutBack(int fd, const std::string& old, const std::string& display) {
  const std::string_view pieces[] = {old};
  return ::ftruncate(fd, 0) == 0 && detail::WritePieces(fd, pieces, 0) && ::fdatasync(fd) == 0 &&
         ReadBackFits(fd, old, display);
}

}  // namespace

namespace detail {

void RewriteInPlace(const Folder& folder, const std::string& name, const std::string& display,
                    Pieces pieces, const struct stat& old,
                    const std::optional<FileIdentity>& expected) {
  Fd fd(
      ::openat(folder.fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) Throw(display, LastError());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Throw(display, LastError());
  if (st.st_ino != old.st_ino || st.st_dev != old.st_dev ||
      (expected && FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim} != *expected)) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  const std::string before = ReadAll(fd.get(), st.st_size, display);
  const std::size_t size = TotalSize(pieces);
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    Throw(display, Errno(EFBIG));
  }

  // A caught signal waits for all of this to end, so only a kill or a power
  // cut can leave the backup behind.
  SignalBlock block;
  InPlaceWrite guard;
  Backup backup = MakeBackup(folder, name, display, st, before, pieces);
  // Emptied first: on a copy-on-write file system the old extents are then
  // released before the new ones are claimed.
  std::error_code failure;
  if (::ftruncate(fd.get(), 0) != 0) {
    failure = LastError();
  } else if (size > 0 && ::fallocate(fd.get(), 0, 0, static_cast<off_t>(size)) != 0 &&
             errno != EOPNOTSUPP && errno != ENOSYS) {
    failure = LastError();
  } else if (!WritePieces(fd.get(), pieces, 0)) {
    failure = LastError();
  } else if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    failure = LastError();
  } else if (::fdatasync(fd.get()) != 0) {
    failure = LastError();
  }
  if (!failure) {
    backup.Remove();
    return;
  }
  const bool putBack = PutBack(fd.get(), before, display);
  if (putBack) backup.Remove();
  ThrowRewriteFailed(display, failure, putBack, backup.display());
}

}  // namespace detail

namespace {

// The page a backup names, open at `fd` (O_RDWR).
class PosixBackupPage : public detail::BackupPage {
 public:
  explicit PosixBackupPage(Fd fd) : fd_(std::move(fd)) {
    if (::fstat(fd_.get(), &st_) != 0) st_ = {};
  }
  bool IsFile(std::uint64_t inode) const override {
    return S_ISREG(st_.st_mode) && st_.st_ino == inode;
  }
  std::string Read(const std::string& display) override {
    return detail::ReadAll(fd_.get(), st_.st_size + 1, display);
  }
  bool PutBack(const std::string& old, const std::string& display,
               std::error_code& error) override {
    if (pagefiles::PutBack(fd_.get(), old, display)) return true;
    error = LastError();
    return false;
  }

 private:
  Fd fd_;
  struct stat st_ {};
};

// Recovery of one backup open at `backupFd`, whose page is reached by
// `openPage` (O_RDWR, never following a final link).
Recovery Recover(int backupFd, const std::string& backupDisplay, int backupDirFd,
                 const std::string& backupName, bool backupPathOnly, bool dryRun,
                 const std::function<int(const std::string& location)>& openPage,
                 const std::function<std::string(const std::string& location)>& showPage) {
  Recovery r;
  r.backup = backupDisplay;
  struct stat bst {};
  std::string bytes;
  try {
    if (::fstat(backupFd, &bst) != 0) detail::Throw(backupDisplay, LastError());
    bytes = detail::ReadAll(backupFd, bst.st_size, backupDisplay);
  } catch (const PageFileError& e) {
    r.message = e.what();
    return r;
  }
  return detail::RecoverFrom(
      bytes, backupDisplay, dryRun,
      [&](const std::string& location) -> std::unique_ptr<detail::BackupPage> {
        Fd page(openPage(location));
        if (!page) return nullptr;
        return std::make_unique<PosixBackupPage>(std::move(page));
      },
      showPage,
      [&] {
        ::unlinkat(backupDirFd, backupName.c_str(), 0);
        FlushFolderFd(backupDirFd, backupPathOnly);
      });
}

}  // namespace

Recovery RecoverBackup(const FolderRef& folder, const std::string& backupName, bool dryRun) {
  const std::string display = folder->Show(backupName);
  Fd fd(::openat(folder->fd(), backupName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    Recovery r;
    r.backup = display;
    r.message = display + ": " + LastError().message();
    return r;
  }
  return Recover(
      fd.get(), display, folder->fd(), backupName, folder->pathOnly(), dryRun,
      [&](const std::string& name) {
        if (name.find('/') != std::string::npos) return -1;
        return ::openat(folder->fd(), name.c_str(),
                        O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      },
      [&](const std::string& name) { return folder->Show(name); });
}

std::vector<Recovery> RecoverStateBackups(bool dryRun) {
  std::vector<Recovery> out;
  const std::string path = StateFolderPath();
  Fd folder = OpenStateFolder(path, false);
  if (!folder) return out;
  const FolderRef state = [&]() -> FolderRef {
    try {
      return Folder::Open(path);
    } catch (const PageFileError&) {
      return nullptr;
    }
  }();
  if (!state) return out;
  std::vector<std::string> names;
  if (DIR* dir = ::fdopendir(::dup(state->fd()))) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.ends_with(".bak") && name.front() != '.') names.push_back(name);
    }
    ::closedir(dir);
  }
  for (const auto& name : names) {
    const std::string display = path + "/" + name;
    Fd fd(::openat(state->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    out.push_back(Recover(
        fd.get(), display, state->fd(), name, false, dryRun,
        [](const std::string& location) {
          // The user's own record of where the page is; its last part must
          // not be a link planted since.
          return ::open(location.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        },
        [](const std::string& location) { return location; }));
  }
  return out;
}

std::optional<std::string> PendingBackup(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string folder = path;
  // The folder that holds the file the path leads to (links followed).
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) folder = resolved;
  const auto slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  const std::string beside = folder + BesideName(st.st_ino);
  struct stat bst {};
  if (::lstat(beside.c_str(), &bst) == 0) return beside;
  const std::string state = StateFolderPath() + "/" + StateName(st.st_dev, st.st_ino);
  if (::lstat(state.c_str(), &bst) == 0) return state;
  return std::nullopt;
}

bool RemoveLeftTemporary(const Folder& folder, const std::string& name) {
  if (!IsTemporaryName(name)) return false;
  Fd fd(::openat(folder.fd(), name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Every live temporary is write-locked by its program for as long as it
  // has a name; one that takes a lock has no program left.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return false;
  struct stat now {};
  if (::fstatat(folder.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
    return false;
  }
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return false;
  FlushFolderFd(folder.fd(), folder.pathOnly());
  return true;
}

}  // namespace velqor::pagefiles
