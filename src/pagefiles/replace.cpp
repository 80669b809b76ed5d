#include "pagefiles/replace.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "pagefiles/temporaries.h"

namespace velqor::pagefiles {
namespace {

using detail::InPlaceWrite;
using detail::SignalBlock;
using detail::TemporaryRegistration;

std::error_code Errno(int value) { return {value, std::generic_category()}; }
std::error_code LastError() { return Errno(errno); }

[[noreturn]] void Throw(const std::string& path, std::error_code code, std::string detail = {}) {
  throw PageFileError(FaultOf(code), path, code, std::move(detail));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Some network file systems report a failed write only here.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

// A folder that pages are written into, open for the whole operation so that
// every step names the same folder whatever happens to its path meanwhile.
struct Folder {
  Fd fd;
  bool canFlush = true;  // opened O_PATH (no read permission): fsync() cannot take it
  dev_t device = 0;
  std::string display;  // as the user would name it, for messages
};

using FolderPtr = std::shared_ptr<Folder>;

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string FolderWords(const std::string& folder) { return folder.empty() ? "." : folder; }

FolderPtr OpenFolderAt(int at, const std::string& path, const std::string& display) {
  auto folder = std::make_shared<Folder>();
  const char* name = path.empty() ? "." : path.c_str();
  folder->fd = Fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder->fd.get() < 0 && errno == EACCES) {
    // A folder one may enter and write but not list still takes pages.
    folder->fd = Fd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    folder->canFlush = false;
  }
  if (folder->fd.get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(folder->fd.get(), &st) != 0) return nullptr;
  folder->device = st.st_dev;
  folder->display = display;
  return folder;
}

// Makes a folder's renames durable. An O_PATH descriptor cannot be flushed;
// sync() then does it, rarely and slowly.
int FlushFolder(const Folder& folder) {
  if (!folder.canFlush) {
    ::sync();
    return 0;
  }
  return ::fsync(folder.fd.get());
}

// Where one page goes: a name in an open folder.
struct Place {
  FolderPtr folder;
  std::string name;
  std::string display;     // the page as the caller named it
  bool confined = false;   // below an OutputFolder: never written into, links refused
};

// The page a user named: links are followed as open() follows them, the final
// one too, so the link stays a link and its target is replaced. Returns the
// path that is really written.
std::string FollowUserLinks(const std::string& path, std::string& linkWords) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return current;
    target.resize(static_cast<std::size_t>(n));
    linkWords = "is a symbolic link to " + target;
    current = target.front() == '/' ? target : ParentOf(current) + target;
  }
  Throw(path, Errno(ELOOP));
}

using FolderCache = std::function<FolderPtr(const std::string& parent)>;

Place ResolveUserPath(const std::string& path, const FolderCache& openFolder) {
  if (path.empty()) {
    Throw(path, Errno(ENOENT), "an empty name names no file");
  }
  if (path.back() == '/') {
    // Only a folder can be named so; a page cannot be written there.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      Throw(path, Errno(S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR));
    }
    if (errno == ENOENT) {
      Throw(path, Errno(ENOENT), "no such folder (a name ending in '/' names a folder, not a file)");
    }
    Throw(path, LastError());
  }
  std::string linkWords;
  const std::string target = FollowUserLinks(path, linkWords);
  Place place;
  place.display = path;
  const std::string parent = ParentOf(target);
  place.name = target.substr(parent.size());
  place.folder = openFolder(parent);
  if (!place.folder) {
    const int error = errno;
    if (error == ENOENT) {
      Throw(path, Errno(error),
            (linkWords.empty() ? "" : linkWords + ", and ") + "the folder " +
                FolderWords(parent) + " does not exist");
    }
    Throw(path, Errno(error));
  }
  if (place.name == "." || place.name == "..") Throw(path, Errno(EISDIR));
  return place;
}

// Splits "a/b/c.html" into folders and the name; refuses what would leave the
// output folder.
std::vector<std::string> RelativeParts(const std::string& relative, const std::string& display) {
  std::vector<std::string> parts;
  if (relative.empty() || relative.front() == '/') {
    Throw(display, make_error_code(PageErrc::kOutsideFolder));
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto slash = relative.find('/', start);
    const std::string part =
        relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") Throw(display, make_error_code(PageErrc::kOutsideFolder));
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty() || relative.back() == '/') Throw(display, Errno(EISDIR));
  return parts;
}

std::string JoinDisplay(const std::string& root, const std::string& relative) {
  if (root.empty() || root.back() == '/') return root + relative;
  return root + "/" + relative;
}

// Opens (creating) each folder on the way below `rootFd`, refusing any
// symbolic link. O_NOFOLLOW on every component: portable to kernels without
// openat2(), and nothing is resolved that we did not name ourselves.
FolderPtr OpenFoldersBelow(int rootFd, const std::string& rootDisplay,
                           const std::vector<std::string>& folders) {
  Fd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) Throw(rootDisplay, LastError());
  std::string display = rootDisplay;
  for (const auto& part : folders) {
    display = JoinDisplay(display, part);
    int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS) {
          Throw(display, Errno(error),
                "cannot create the folder (" + Errno(error).message() + " in " +
                    (display.size() > part.size() ? display.substr(0, display.size() - part.size())
                                                  : std::string(".")) +
                    ")");
        }
        Throw(display, Errno(error));
      }
      fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int error = errno;
      struct stat st {};
      if ((error == ELOOP || error == ENOTDIR) &&
          ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        Throw(display, make_error_code(PageErrc::kLinkRefused));
      }
      Throw(display, Errno(error));
    }
    current = Fd(fd);
  }
  auto folder = std::make_shared<Folder>();
  folder->fd = std::move(current);
  struct stat st {};
  if (::fstat(folder->fd.get(), &st) != 0) Throw(display, LastError());
  folder->device = st.st_dev;
  folder->display = display;
  return folder;
}

// Short, random and hidden, so that a path near PATH_MAX still has room for
// it and a stray one after a power cut is recognisable.
std::string TemporaryName() {
  thread_local std::mt19937_64 random;
  thread_local pid_t seededFor = 0;
  if (seededFor != ::getpid()) {  // a forked child must not repeat its parent's names
    seededFor = ::getpid();
    random.seed(std::random_device{}() ^ (static_cast<std::uint64_t>(seededFor) << 32));
  }
  std::uint64_t x = random();
  std::string name = ".velqor-";
  for (int i = 0; i < 12; ++i) {
    name += "abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
    x /= 36;
  }
  return name + ".tmp";
}

std::size_t TotalSize(Pieces pieces) {
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  return total;
}

// All pieces at `offset` (or the file position when offset < 0), whatever the
// kernel takes per call.
bool WritePieces(int fd, Pieces pieces, off_t offset) {
  std::vector<iovec> iov;
  iov.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t index = 0;
  std::size_t skip = 0;  // bytes of pieces[index] already written
  while (index < pieces.size()) {
    iov.clear();
    for (std::size_t i = index; i < pieces.size() && iov.size() < IOV_MAX; ++i) {
      const std::size_t from = i == index ? skip : 0;
      if (pieces[i].size() == from) continue;
      iov.push_back({const_cast<char*>(pieces[i].data()) + from, pieces[i].size() - from});
    }
    if (iov.empty()) return true;
    const ssize_t n = offset < 0 ? ::writev(fd, iov.data(), static_cast<int>(iov.size()))
                                 : ::pwritev(fd, iov.data(), static_cast<int>(iov.size()), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (offset >= 0) offset += n;
    auto left = static_cast<std::size_t>(n);
    while (index < pieces.size() && left >= pieces[index].size() - skip) {
      left -= pieces[index].size() - skip;
      skip = 0;
      ++index;
    }
    skip += left;
  }
  return true;
}

std::vector<std::string> XattrNames(int fd) {
  std::vector<std::string> names;
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::flistxattr(fd, buffer.data(), buffer.size());
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno == ENOTSUP) return names;
    if (errno != ERANGE) throw std::system_error(LastError());
    const ssize_t need = ::flistxattr(fd, nullptr, 0);
    if (need < 0) throw std::system_error(LastError());
    buffer.assign(static_cast<std::size_t>(need) + 1, '\0');
  }
  for (std::size_t at = 0; at < buffer.size();) {
    const std::size_t end = buffer.find('\0', at);
    names.push_back(buffer.substr(at, end - at));
    at = end == std::string::npos ? buffer.size() : end + 1;
  }
  return names;
}

std::optional<std::string> XattrValue(int fd, const std::string& name) {
  std::string value(256, '\0');
  for (;;) {
    const ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
    if (errno == ENODATA) return std::nullopt;
    if (errno != ERANGE) throw std::system_error(LastError());
    const ssize_t need = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (need < 0) throw std::system_error(LastError());
    value.assign(static_cast<std::size_t>(need) + 1, '\0');
  }
}

// Makes `to` carry exactly the extended attributes of `from` (the POSIX ACL is
// one of them, system.posix_acl_access), removing what `to` got from a
// default ACL that the page did not have. Plain syscalls rather than libattr's
// attr_copy_fd: it neither removes what the copy must not have nor says, all
// or nothing, whether everything was kept, which decides between a rename and
// a write into the page.
bool CopyXattrs(int from, int to) {
  try {
    const auto names = XattrNames(from);
    for (const auto& name : names) {
      const auto value = XattrValue(from, name);
      if (!value) continue;
      if (XattrValue(to, name) == value) continue;
      if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
    }
    for (const auto& name : XattrNames(to)) {
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
    }
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Gives the temporary everything the page had. False if something could not
// be given (the caller then writes into the page instead, or for an output
// folder's file settles for what could be kept).
bool KeepAttributes(int temp, int page, const struct stat& old) {
  bool kept = true;
  struct stat now {};
  if (::fstat(temp, &now) != 0) return false;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (::geteuid() == 0 && ::fchown(temp, old.st_uid, old.st_gid) == 0) {
      // all kept
    } else {
      // At least the group, so that its members keep their access.
      if (now.st_uid != old.st_uid) kept = false;
      if (now.st_gid != old.st_gid && ::fchown(temp, static_cast<uid_t>(-1), old.st_gid) != 0) {
        kept = false;
      }
    }
  }
  // After the owner: chown clears set-user-ID and set-group-ID bits.
  if (::fchmod(temp, old.st_mode & 07777) != 0) kept = false;
  if (page < 0 || !CopyXattrs(page, temp)) kept = false;
  return kept;
}

bool ProcFdWorks() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

// A temporary being written. A named one that is given up (on any way out
// but its rename) is removed with its owner.
struct Temporary {
  Fd fd;
  int dirFd = -1;
  std::string name;
  TemporaryRegistration registration;
  bool named = false;  // has a name in the folder (else O_TMPFILE, unnamed yet)

  Temporary() = default;
  Temporary(Temporary&& other) noexcept { *this = std::move(other); }
  Temporary& operator=(Temporary&& other) noexcept {
    if (this != &other) {
      Discard();
      fd = std::move(other.fd);
      dirFd = other.dirFd;
      name = std::move(other.name);
      registration = std::move(other.registration);
      named = std::exchange(other.named, false);
    }
    return *this;
  }
  ~Temporary() { Discard(); }
  void Discard() {
    if (named) ::unlinkat(dirFd, name.c_str(), 0);
    named = false;
    registration.Release();
  }
  // After the rename: the name is the page's now.
  void Renamed() {
    named = false;
    registration.Release();
  }
};

// Creates the temporary in `folder`: unnamed where the file system allows, else
// exclusive and private. A new page's temporary gets the mode a plain creation
// would (umask, default ACL); it is nobody's secret yet.
std::optional<Temporary> CreateTemporary(const Folder& folder, bool pageExists, int& error) {
  const mode_t mode = pageExists ? 0600 : 0666;
  Temporary temp;
  temp.dirFd = folder.fd.get();
  if (ProcFdWorks() || ::geteuid() == 0) {
    temp.fd = Fd(::openat(folder.fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (temp.fd.get() >= 0) return temp;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      error = errno;
      return std::nullopt;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = TemporaryName();
    temp.registration = TemporaryRegistration(folder.fd.get(), temp.name.c_str());
    temp.fd = Fd(::openat(folder.fd.get(), temp.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (temp.fd.get() >= 0) {
      struct stat st {};
      ::fstat(temp.fd.get(), &st);
      temp.registration.Live(st.st_dev, st.st_ino);
      temp.named = true;
      return temp;
    }
    error = errno;
    temp.registration.Release();
    if (error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Gives an unnamed temporary its name, once its bytes and attributes are final.
bool LinkTemporary(const Folder& folder, Temporary& temp) {
  if (temp.named) return true;
  struct stat st {};
  if (::fstat(temp.fd.get(), &st) != 0) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(temp.fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = TemporaryName();
    temp.registration = TemporaryRegistration(folder.fd.get(), temp.name.c_str());
    int rc = ::linkat(AT_FDCWD, self.c_str(), folder.fd.get(), temp.name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) {
      rc = ::linkat(temp.fd.get(), "", folder.fd.get(), temp.name.c_str(), AT_EMPTY_PATH);
    }
    if (rc == 0) {
      temp.registration.Live(st.st_dev, st.st_ino);
      temp.named = true;
      return true;
    }
    const int error = errno;
    temp.registration.Release();
    if (error != EEXIST) {
      errno = error;
      return false;
    }
  }
  return false;
}

std::string ReadAll(int fd, off_t size, const std::string& display) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + filled,
                              std::min(bytes.size() - filled, kReadChunk),
                              static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(display, LastError());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// Writes the new bytes into the page itself, for pages a rename would change.
// Space is made sure of before the first byte is written; a write that still
// fails puts the old bytes back.
void WriteInPlace(const Place& place, Pieces pieces, const struct stat& old,
                  const std::optional<FileIdentity>& expected) {
  const std::string& display = place.display;
  Fd fd(::openat(place.folder->fd.get(), place.name.c_str(),
                 O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) Throw(display, LastError());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Throw(display, LastError());
  if (st.st_ino != old.st_ino || st.st_dev != old.st_dev || (expected && IdentityOf(st) != *expected)) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  const std::string before = ReadAll(fd.get(), st.st_size, display);
  const std::size_t size = TotalSize(pieces);

  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    Throw(display, Errno(EFBIG));
  }
  if (size > before.size() &&
      ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    Throw(display, LastError());
  }

  SignalBlock block;
  InPlaceWrite guard;
  std::error_code failure;
  if (!WritePieces(fd.get(), pieces, 0)) {
    failure = LastError();
  } else if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    failure = LastError();
  } else if (::fdatasync(fd.get()) != 0) {
    failure = LastError();
  }
  if (!failure) return;
  const std::string_view old_bytes[] = {before};
  const bool restored = WritePieces(fd.get(), old_bytes, 0) &&
                        ::ftruncate(fd.get(), static_cast<off_t>(before.size())) == 0 &&
                        ::fdatasync(fd.get()) == 0;
  Throw(display, failure,
        restored ? std::string{}
                 : failure.message() + ", and the old bytes could not all be put back");
}

}  // namespace

// One staged page: its temporary, written and named, waiting for Commit.
struct StagedPage {
  Place place;
  Temporary temp;
  std::optional<FileIdentity> expected;
  bool done = false;  // written into the page in Stage; nothing left to commit
};

struct PageBatch::State {
  BatchOptions options;
  std::mutex mutex;
  std::vector<std::unique_ptr<StagedPage>> pages;
  std::map<std::pair<int, std::string>, FolderPtr> folders;  // (root fd, folder path)

  FolderPtr CachedFolder(int root, const std::string& key) {
    std::lock_guard lock(mutex);
    const auto it = folders.find({root, key});
    return it == folders.end() ? nullptr : it->second;
  }
  FolderPtr Remember(int root, const std::string& key, FolderPtr folder) {
    std::lock_guard lock(mutex);
    return folders.emplace(std::make_pair(root, key), std::move(folder)).first->second;
  }

  Ticket Stage(Place place, Pieces pieces, const WriteOptions& write);
};

namespace {

// Throws if the page must be left alone; otherwise fills `old` (when it
// exists) and returns whether it exists.
bool CheckPage(const Place& place, const WriteOptions& options, struct stat& old) {
  const std::string& display = place.display;
  const int dirFd = place.folder->fd.get();
  const bool exists = ::fstatat(dirFd, place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) Throw(display, LastError());
  if (exists && S_ISLNK(old.st_mode)) Throw(display, make_error_code(PageErrc::kLinkRefused));
  if (exists && S_ISDIR(old.st_mode)) Throw(display, Errno(EISDIR));
  if (exists && !S_ISREG(old.st_mode)) {
    throw PageFileError(Fault::NotRegularFile, display, Errno(EINVAL));
  }
  if (options.expected && (!exists || IdentityOf(old) != *options.expected)) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  // A rename would get past a read-only page; refuse as a plain write would
  // (root may still write, as it may with open()).
  if (exists && !place.confined &&
      ::faccessat(dirFd, place.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    Throw(display, LastError());
  }
  return exists;
}

[[noreturn]] void ThrowCannotCreate(const Place& place, int error) {
  if (error == EACCES || error == EPERM) {
    Throw(place.display, Errno(error),
          "cannot create files in the folder " + FolderWords(place.folder->display) + " (" +
              Errno(error).message() + ")");
  }
  Throw(place.display, Errno(error));
}

}  // namespace

PageBatch::Ticket PageBatch::State::Stage(Place place, Pieces pieces, const WriteOptions& write) {
  // Nothing of this page's is half-made when a handler runs on this thread.
  SignalBlock block;
  auto page = std::make_unique<StagedPage>();
  page->expected = write.expected;
  struct stat old {};
  const bool exists = CheckPage(place, write, old);

  bool inPlace = exists && !place.confined &&
                 (old.st_nlink > 1 || (::geteuid() != 0 && old.st_uid != ::geteuid()));
  if (!inPlace) {
    int error = 0;
    auto temp = CreateTemporary(*place.folder, exists, error);
    if (!temp) {
      // A writable page in a folder that is not: write into the page.
      if (exists && !place.confined && (error == EACCES || error == EPERM)) {
        inPlace = true;
      } else {
        ThrowCannotCreate(place, error);
      }
    } else {
      page->temp = std::move(*temp);
    }
  }
  if (!inPlace && exists) {
    Fd source(::openat(place.folder->fd.get(), place.name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (source.get() >= 0 && (::fstat(source.get(), &now) != 0 || now.st_ino != old.st_ino ||
                              now.st_dev != old.st_dev)) {
      Throw(place.display, make_error_code(PageErrc::kChanged));
    }
    const bool kept = KeepAttributes(page->temp.fd.get(), source.get(), old);
    if (!kept && !place.confined) inPlace = true;
  }
  if (inPlace) {
    page->temp.Discard();
    page->temp.fd.Reset();
    WriteInPlace(place, pieces, old, write.expected);
    page->done = true;
  } else {
    Temporary& temp = page->temp;
    const int fd = temp.fd.get();
    std::error_code failure;
    if (!WritePieces(fd, pieces, -1)) {
      failure = LastError();
    } else if (options.flush == FlushMethod::kFdatasyncEach && ::fdatasync(fd) != 0) {
      failure = LastError();
    } else if (options.flush == FlushMethod::kFsyncEach && ::fsync(fd) != 0) {
      failure = LastError();
    } else if (!LinkTemporary(*place.folder, temp)) {
      failure = LastError();
    } else if (temp.fd.Close() != 0) {
      failure = LastError();
    }
    if (failure) Throw(place.display, failure);  // the temporary goes with the page
  }
  page->place = std::move(place);
  std::lock_guard lock(mutex);
  pages.push_back(std::move(page));
  return pages.size() - 1;
}

PageBatch::PageBatch(BatchOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
  // A group holds a descriptor per folder until its commit; a site has many.
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  });
}

// Each page's temporary is removed with it.
PageBatch::~PageBatch() = default;

PageBatch::Ticket PageBatch::Stage(const std::string& path, Pieces pieces,
                                   const WriteOptions& options) {
  Place place = ResolveUserPath(path, [&](const std::string& parent) -> FolderPtr {
    if (FolderPtr cached = state_->CachedFolder(AT_FDCWD, parent)) return cached;
    FolderPtr folder = OpenFolderAt(AT_FDCWD, parent, parent);
    return folder ? state_->Remember(AT_FDCWD, parent, std::move(folder)) : nullptr;
  });
  return state_->Stage(std::move(place), pieces, options);
}

PageBatch::Ticket PageBatch::StageBelow(const OutputFolder& root, const std::string& relative,
                                        Pieces pieces, const WriteOptions& options) {
  Place place;
  place.display = JoinDisplay(root.path(), relative);
  place.confined = true;
  std::vector<std::string> parts = RelativeParts(relative, place.display);
  place.name = parts.back();
  parts.pop_back();
  std::string key;
  for (const auto& part : parts) key += part + "/";
  place.folder = state_->CachedFolder(root.fd(), key);
  if (!place.folder) {
    place.folder = state_->Remember(root.fd(), key, OpenFoldersBelow(root.fd(), root.path(), parts));
  }
  return state_->Stage(std::move(place), pieces, options);
}

std::vector<PageBatch::Result> PageBatch::Commit() {
  auto pages = std::move(state_->pages);
  state_->pages.clear();
  state_->folders.clear();
  std::vector<Result> results(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) results[i].path = pages[i]->place.display;

  auto fail = [&](std::size_t i, std::error_code code, std::string detail = {}) {
    StagedPage& page = *pages[i];
    page.temp.Discard();
    results[i].error.emplace(FaultOf(code), page.place.display, code, std::move(detail));
  };

  // The new bytes first, one flush per file system.
  if (state_->options.flush == FlushMethod::kSyncfs) {
    std::map<dev_t, std::error_code> flushed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      StagedPage& page = *pages[i];
      if (page.done) continue;
      const Folder& folder = *page.place.folder;
      auto it = flushed.find(folder.device);
      if (it == flushed.end()) {
        std::error_code code;
        if (!folder.canFlush) {
          ::sync();
        } else if (::syncfs(folder.fd.get()) != 0) {
          code = LastError();
        }
        it = flushed.emplace(folder.device, code).first;
      }
      if (it->second) fail(i, it->second);
    }
  }

  // Then each page's name, checked once more against a concurrent edit.
  std::map<Folder*, std::vector<std::size_t>> renamed;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    StagedPage& page = *pages[i];
    if (page.done || results[i].error) continue;
    const int dirFd = page.place.folder->fd.get();
    if (page.expected) {
      struct stat now {};
      if (::fstatat(dirFd, page.place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          IdentityOf(now) != *page.expected) {
        fail(i, make_error_code(PageErrc::kChanged));
        continue;
      }
    }
    if (::renameat(dirFd, page.temp.name.c_str(), dirFd, page.place.name.c_str()) != 0) {
      fail(i, LastError());
      continue;
    }
    page.temp.Renamed();
    renamed[page.place.folder.get()].push_back(i);
  }

  // Then each folder once, which makes the renames durable.
  for (const auto& [folder, which] : renamed) {
    if (FlushFolder(*folder) == 0) continue;
    const std::error_code code = LastError();
    for (const std::size_t i : which) {
      results[i].error.emplace(FaultOf(code), pages[i]->place.display, code,
                               "written, but its folder could not be flushed (" +
                                   code.message() + ")");
    }
  }
  return results;
}

void WritePage(const std::string& path, Pieces pieces, const WriteOptions& options) {
  PageBatch batch({FlushMethod::kFsyncEach});
  batch.Stage(path, pieces, options);
  auto results = batch.Commit();
  if (results.front().error) throw *results.front().error;
}

void WritePageBelow(const OutputFolder& root, const std::string& relative, Pieces pieces,
                    const WriteOptions& options) {
  PageBatch batch({FlushMethod::kFsyncEach});
  batch.StageBelow(root, relative, pieces, options);
  auto results = batch.Commit();
  if (results.front().error) throw *results.front().error;
}

OutputFolder::OutputFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

const std::string& OutputFolder::path() const noexcept { return path_; }
int OutputFolder::fd() const noexcept { return fd_; }

OutputFolder OutputFolder::Open(const std::string& path) {
  if (path.empty()) Throw(path, Errno(ENOENT), "an empty name names no folder");
  // mkdir -p, each step reporting its own cause.
  std::string prefix;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    prefix = path.substr(0, slash == std::string::npos ? path.size() : slash);
    at = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        Throw(path, Errno(ENOTDIR), prefix == path ? std::string("is a file, not a folder")
                                                  : prefix + " is a file, not a folder");
      }
      continue;
    }
    if (errno != ENOENT) Throw(path, LastError());
    if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(prefix.c_str(), target.data(), target.size());
      target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      Throw(path, Errno(ENOENT),
            (prefix == path ? std::string("is") : prefix + " is") +
                " a symbolic link to " + target + ", which does not exist");
    }
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      if (error == EACCES || error == EPERM) {
        Throw(path, Errno(error),
              "cannot create the folder " + prefix + " (" + Errno(error).message() + ")");
      }
      Throw(path, Errno(error));
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Throw(path, LastError());
  return OutputFolder(path, fd);
}

}  // namespace velqor::pagefiles
