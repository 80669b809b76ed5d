#include "pagefiles/replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "attributes.h"
#include "in_place.h"
#include "posix.h"
#include "temporaries.h"

namespace velqor::pagefiles {
namespace {

using detail::Attributes;
using detail::Errno;
using detail::Fd;
using detail::LastError;
using detail::Me;
using detail::SignalBlock;
using detail::TemporaryRegistration;
using detail::Throw;

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode};
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string FolderWords(const std::string& folder) { return folder.empty() ? "." : folder; }

// Makes a folder's renames durable. An O_PATH descriptor cannot be flushed;
// sync() then does it, rarely and slowly.
int FlushFolder(const Folder& folder) {
  if (folder.pathOnly()) {
    ::sync();
    return 0;
  }
  return ::fsync(folder.fd());
}

// Where one page goes: a name in an open folder.
struct Place {
  FolderRef folder;
  std::string name;
  std::string display;    // the page as the caller named it
  bool confined = false;  // below an OutputFolder: never written into, links refused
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

using FolderCache = std::function<FolderRef(const std::string& parent)>;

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
      Throw(path, Errno(ENOENT),
            "no such folder (a name ending in '/' names a folder, not a file)");
    }
    Throw(path, LastError());
  }
  std::string linkWords;
  const std::string target = FollowUserLinks(path, linkWords);
  Place place;
  place.display = path;
  const std::string parent = ParentOf(target);
  place.name = target.substr(parent.size());
  try {
    place.folder = openFolder(parent);
  } catch (const PageFileError& e) {
    if (e.code() == std::errc::no_such_file_or_directory) {
      Throw(path, e.code(),
            (linkWords.empty() ? "" : linkWords + ", and ") + "the folder " + FolderWords(parent) +
                " does not exist");
    }
    Throw(path, e.code());
  }
  if (place.name == "." || place.name == "..") Throw(path, Errno(EISDIR));
  return place;
}

std::string JoinDisplay(const std::string& root, const std::string& relative) {
  if (root.empty() || root.back() == '/') return root + relative;
  return root + "/" + relative;
}

// Opens (creating) each folder on the way below `root`, refusing any symbolic
// link: nothing is resolved that we did not name ourselves. A folder created
// gets the mode of the source folder it mirrors, less the umask.
FolderRef OpenFoldersBelow(const OutputFolder& root, const std::vector<std::string>& folders,
                           const std::vector<mode_t>& modes) {
  Fd dup(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
  if (!dup) Throw(root.path(), LastError());
  struct stat st {};
  if (::fstat(dup.get(), &st) != 0) Throw(root.path(), LastError());
  FolderRef current = std::make_shared<Folder>(dup.Release(), false, FileId{st.st_dev, st.st_ino},
                                               st.st_mode, root.path());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string& part = folders[i];
    const mode_t mode = i < modes.size() ? (modes[i] & 0777) : 0777;
    if (::mkdirat(current->fd(), part.c_str(), mode) != 0 && errno != EEXIST) {
      const int error = errno;
      const std::string display = current->Show(part);
      if (error == EACCES || error == EPERM || error == EROFS) {
        Throw(display, Errno(error),
              "cannot create the folder (" + Errno(error).message() + " in " + current->display() +
                  "/)");
      }
      Throw(display, Errno(error));
    }
    current = current->Child(part);
  }
  return current;
}

// Bumped in a forked child, so that it never repeats its parent's names.
std::atomic<unsigned> forks{0};

// Short, random and hidden, so that a path near PATH_MAX still has room for
// it and a stray one after a power cut is recognisable.
std::string TemporaryName() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }); });
  thread_local std::mt19937_64 random;
  thread_local bool seeded = false;
  thread_local unsigned seededAt = 0;
  if (!seeded || seededAt != forks.load(std::memory_order_relaxed)) {
    seeded = true;
    seededAt = forks.load(std::memory_order_relaxed);
    random.seed(std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32));
  }
  return detail::TemporaryNameFrom(random());
}

bool ProcFdWorks() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

// Held for as long as the temporary has a name, so that a later run tells a
// live temporary from one a killed run left (RemoveLeftTemporary).
bool Lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A temporary being written. A named one that is given up (on any way out
// but its rename) is removed with its owner.
struct Temporary {
  Fd fd;
  FolderRef folder;
  std::string name;
  TemporaryRegistration registration;
  bool named = false;  // has a name in the folder (else O_TMPFILE, unnamed yet)

  Temporary() = default;
  Temporary(Temporary&& other) noexcept { *this = std::move(other); }
  Temporary& operator=(Temporary&& other) noexcept {
    if (this != &other) {
      Discard();
      fd = std::move(other.fd);
      folder = std::move(other.folder);
      name = std::move(other.name);
      registration = std::move(other.registration);
      named = std::exchange(other.named, false);
    }
    return *this;
  }
  ~Temporary() { Discard(); }
  void Discard() {
    if (named) ::unlinkat(folder->fd(), name.c_str(), 0);
    named = false;
    registration.Release();
  }
  // After the rename: the name is the page's now.
  void Renamed() {
    named = false;
    registration.Release();
  }
};

// Creates the temporary in `folder` with `mode` (less the umask): unnamed
// where the file system allows, else exclusive under a random name, locked.
// `mayName`: false where a name could never be removed again.
std::optional<Temporary> CreateTemporary(const FolderRef& folder, mode_t mode, bool mayName,
                                         int& error) {
  Temporary temp;
  temp.folder = folder;
  if (ProcFdWorks() || ::geteuid() == 0) {
    temp.fd = Fd(::openat(folder->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (temp.fd) {
      Lock(temp.fd.get());
      return temp;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      error = errno;
      return std::nullopt;
    }
  }
  if (!mayName) {
    error = EPERM;
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = TemporaryName();
    temp.registration = TemporaryRegistration(folder->fd(), temp.name.c_str());
    temp.fd = Fd(::openat(folder->fd(), temp.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (temp.fd) {
      struct stat st {
      }, now{};
      ::fstat(temp.fd.get(), &st);
      temp.registration.Live(temp.fd.get());
      temp.named = true;
      // Another run's cleaning may take the name between its creation and
      // the lock: then start again under another name.
      if (Lock(temp.fd.get()) &&
          ::fstatat(folder->fd(), temp.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_ino == st.st_ino) {
        return temp;
      }
      temp.Discard();
      temp.fd.Reset();
      continue;
    }
    error = errno;
    temp.registration.Release();
    if (error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Gives an unnamed temporary the name `name` in its folder. False with errno
// set on failure (EEXIST when the name is taken).
bool LinkAs(Temporary& temp, const char* name) {
  if (!ProcFdWorks()) {  // root only: the right to link any descriptor
    return ::linkat(temp.fd.get(), "", temp.folder->fd(), name, AT_EMPTY_PATH) == 0;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(temp.fd.get());
  return ::linkat(AT_FDCWD, self.c_str(), temp.folder->fd(), name, AT_SYMLINK_FOLLOW) == 0;
}

// Gives an unnamed temporary a random name of its own, just before its rename.
bool NameTemporary(Temporary& temp) {
  if (temp.named) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = TemporaryName();
    temp.registration = TemporaryRegistration(temp.folder->fd(), temp.name.c_str());
    if (LinkAs(temp, temp.name.c_str())) {
      temp.registration.Live(temp.fd.get());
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

// The umask, without changing it (reading it by umask() would, for a moment,
// for every thread). 0777 when it cannot be read: every mode is then set.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0777;
  char line[256];
  unsigned mask = 0777;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask);
}

constexpr unsigned kUnwritableFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

}  // namespace

// One staged page: its temporary, written, waiting for Commit.
struct StagedPage {
  Place place;
  Temporary temp;
  std::optional<FileIdentity> expected;
  bool existed = false;  // replaces a page (else creates a file)
  bool done = false;     // written into the page in Stage; nothing left to commit
};

struct PageBatch::State {
  BatchOptions options;
  Me me{};
  mode_t umask = 0777;
  std::mutex mutex;
  std::vector<std::unique_ptr<StagedPage>> pages;
  std::map<std::pair<int, std::string>, FolderRef> folders;  // (root fd, folder path)

  FolderRef CachedFolder(int root, const std::string& key) {
    std::lock_guard lock(mutex);
    const auto it = folders.find({root, key});
    return it == folders.end() ? nullptr : it->second;
  }
  FolderRef Remember(int root, const std::string& key, FolderRef folder) {
    std::lock_guard lock(mutex);
    return folders.emplace(std::make_pair(root, key), std::move(folder)).first->second;
  }

  Ticket Stage(Place place, Pieces pieces, const WriteOptions& write, const Attributes* known);
};

namespace {

// What the page at `place` has now, or nothing for a new file. Throws if the
// page must be left alone.
std::optional<Attributes> CheckPage(const Place& place, const WriteOptions& options) {
  const std::string& display = place.display;
  const int dirFd = place.folder->fd();
  struct stat st {};
  if (::fstatat(dirFd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Throw(display, LastError());
    if (options.expected) Throw(display, make_error_code(PageErrc::kChanged));
    return std::nullopt;
  }
  if (S_ISLNK(st.st_mode)) Throw(display, make_error_code(PageErrc::kLinkRefused));
  if (S_ISDIR(st.st_mode)) Throw(display, Errno(EISDIR));
  if (!S_ISREG(st.st_mode)) throw PageFileError(Fault::NotRegularFile, display, Errno(EINVAL));
  if (options.expected && IdentityOf(st) != *options.expected) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  Fd source(::openat(dirFd, place.name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  Attributes a;
  if (!source) {
    // An unreadable page a rename could still replace: nothing of its
    // attributes is known, so it is written into instead.
    a.st = st;
    a.readable = false;
    return a;
  }
  struct stat now {};
  if (::fstat(source.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  return detail::ReadAttributes(source.get(), now);
}

[[noreturn]] void ThrowCannotCreate(const Place& place, int error) {
  if (error == EACCES || error == EPERM) {
    Throw(place.display, Errno(error),
          "cannot create files in the folder " + FolderWords(place.folder->display()) + " (" +
              Errno(error).message() + ")");
  }
  Throw(place.display, Errno(error));
}

}  // namespace

PageBatch::Ticket PageBatch::State::Stage(Place place, Pieces pieces, const WriteOptions& write,
                                          const Attributes* known) {
  auto page = std::make_unique<StagedPage>();
  page->expected = write.expected;
  std::optional<Attributes> checked;
  const Attributes* old = known;
  if (old == nullptr) {
    checked = CheckPage(place, write);
    if (checked) old = &*checked;
  }
  const bool exists = old != nullptr;
  const Folder& folder = *place.folder;
  if (exists) {
    if ((old->flags & kUnwritableFlags) != 0) {
      Throw(place.display, Errno(EPERM),
            "is immutable or append-only (chattr +i or +a); left as it was");
    }
    // A rename would get past a read-only page; refuse as a plain write would.
    if (!place.confined && old->readable &&
        !detail::MayWrite(folder.fd(), place.name.c_str(), *old, me)) {
      Throw(place.display, Errno(EACCES));
    }
  }
  if (place.confined && exists && folder.appendOnly()) {
    Throw(place.display, Errno(EPERM),
          "cannot be replaced: the folder " + folder.display() + " is append-only (chattr +a)");
  }

  bool inPlace = exists && !place.confined &&
                 (old->st.st_nlink > 1 || (me.uid != 0 && old->st.st_uid != me.uid) ||
                  folder.appendOnly() || !old->readable);
  if (!inPlace) {
    int error = 0;
    // A replacement is private until it has the page's owner; one that has
    // it already may as well be made with the page's mode, which then needs
    // no change (unless the umask or a default ACL takes from it). A new file
    // grants no more than what it is made from.
    mode_t mode = write.sourceMode ? (*write.sourceMode & 0777) : 0666;
    std::optional<mode_t> given;
    if (exists) {
      const bool sameOwner = old->st.st_uid == me.uid && old->st.st_gid == me.gid;
      mode = sameOwner ? (old->st.st_mode & 0777) : 0600;
      if (sameOwner && !folder.hasDefaultAcl()) given = mode & ~umask;
    }
    auto temp = CreateTemporary(place.folder, mode, !folder.appendOnly(), error);
    if (!temp) {
      // A writable page in a folder that is not: write into the page.
      if (exists && !place.confined && (error == EACCES || error == EPERM || error == EROFS)) {
        inPlace = true;
      } else {
        ThrowCannotCreate(place, error);
      }
    } else {
      page->temp = std::move(*temp);
      if (page->temp.named) given.reset();  // made 0600, to be set
      if (exists && !detail::GiveAttributes(page->temp.fd.get(), *old, folder, me, given) &&
          !place.confined) {
        inPlace = true;
      }
    }
  }
  if (inPlace) {
    page->temp = Temporary();
    detail::RewriteInPlace(folder, place.name, place.display, pieces, old->st, write.expected);
    page->done = true;
  } else {
    Temporary& temp = page->temp;
    const int fd = temp.fd.get();
    std::error_code failure;
    if (!detail::WritePieces(fd, pieces, -1)) {
      failure = LastError();
    } else if (options.flush == FlushMethod::kFdatasyncEach && ::fdatasync(fd) != 0) {
      failure = LastError();
    } else if (options.flush == FlushMethod::kFsyncEach && ::fsync(fd) != 0) {
      failure = LastError();
    }
    if (failure) Throw(place.display, failure);  // the temporary goes with the page
  }
  page->existed = exists;
  page->place = std::move(place);
  std::lock_guard lock(mutex);
  pages.push_back(std::move(page));
  return pages.size() - 1;
}

PageBatch::PageBatch(BatchOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->me = Me::Now();
  state_->umask = CurrentUmask();
  RaiseDescriptorLimit();
}

PageBatch::~PageBatch() = default;

PageBatch::Ticket PageBatch::Stage(const std::string& path, Pieces pieces,
                                   const WriteOptions& options) {
  Place place = ResolveUserPath(path, [&](const std::string& parent) -> FolderRef {
    if (FolderRef cached = state_->CachedFolder(AT_FDCWD, parent)) return cached;
    FolderRef folder = Folder::Open(parent.empty() ? std::string(".") : parent);
    return state_->Remember(AT_FDCWD, parent, std::move(folder));
  });
  return state_->Stage(std::move(place), pieces, options, nullptr);
}

PageBatch::Ticket PageBatch::StageBelow(const OutputFolder& root, const std::string& relative,
                                        Pieces pieces, const WriteOptions& options) {
  Place place;
  place.display = JoinDisplay(root.path(), relative);
  place.confined = true;
  std::vector<std::string> parts = detail::RelativeParts(relative, place.display, "/");
  place.name = parts.back();
  parts.pop_back();
  std::string key;
  for (const auto& part : parts) key += part + "/";
  place.folder = state_->CachedFolder(root.fd(), key);
  if (!place.folder) {
    place.folder =
        state_->Remember(root.fd(), key, OpenFoldersBelow(root, parts, options.sourceFolderModes));
  }
  return state_->Stage(std::move(place), pieces, options, nullptr);
}

PageBatch::Ticket PageBatch::StageOver(const PageInFolder& page, Pieces pieces) {
  if (!page.attributes) {
    throw std::logic_error("StageOver: the page was not read for replacing");
  }
  Place place;
  place.folder = page.folder;
  place.name = page.name;
  place.display = page.display;
  WriteOptions options;
  options.expected = page.identity;
  return state_->Stage(std::move(place), pieces, options, page.attributes.get());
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
    page.temp.fd.Reset();
    results[i].error.emplace(FaultOf(code), page.place.display, code, std::move(detail));
  };

  // The new bytes first, one flush per file system.
  if (state_->options.flush == FlushMethod::kSyncfs) {
    std::map<dev_t, std::error_code> flushed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      StagedPage& page = *pages[i];
      if (page.done) continue;
      const Folder& folder = *page.place.folder;
      auto it = flushed.find(folder.id().device);
      if (it == flushed.end()) {
        std::error_code code;
        if (::syncfs(page.temp.fd.get()) != 0) code = LastError();
        it = flushed.emplace(folder.id().device, code).first;
      }
      if (it->second) fail(i, it->second);
    }
  }

  // Then one page at a time: its name, checked once more against a
  // concurrent edit, then its temporary named and renamed over it, so that
  // at most one temporary has a name at any moment. A new file takes its
  // name directly.
  SignalBlock block;
  std::map<const Folder*, std::vector<std::size_t>> renamed;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    StagedPage& page = *pages[i];
    if (page.done || results[i].error) continue;
    const int dirFd = page.place.folder->fd();
    const char* name = page.place.name.c_str();
    Temporary& temp = page.temp;
    if (!page.existed && !temp.named) {
      if (LinkAs(temp, name)) {
        temp.fd.Reset();
        renamed[page.place.folder.get()].push_back(i);
        continue;
      }
      if (errno != EEXIST) {
        fail(i, LastError());
        continue;
      }
      // Made meanwhile by someone else: replaced below, as `>` would.
    }
    if (page.expected) {
      struct stat now {};
      if (::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          IdentityOf(now) != *page.expected) {
        fail(i, make_error_code(PageErrc::kChanged));
        continue;
      }
    }
    if (!NameTemporary(temp)) {
      fail(i, LastError());
      continue;
    }
    if (::renameat(dirFd, temp.name.c_str(), dirFd, name) != 0) {
      fail(i, LastError());
      continue;
    }
    temp.Renamed();
    temp.fd.Reset();
    renamed[page.place.folder.get()].push_back(i);
  }

  // Then each folder once, which makes the names durable.
  for (const auto& [folder, which] : renamed) {
    if (FlushFolder(*folder) == 0) continue;
    const std::error_code code = LastError();
    for (const std::size_t i : which) {
      results[i].error.emplace(
          FaultOf(code), pages[i]->place.display, code,
          "written, but its folder could not be flushed (" + code.message() + ")");
    }
  }
  return results;
}

std::string ReadPageIn(const FolderRef& folder, const std::string& name, std::string display,
                       PageInFolder* page, std::optional<FileId> expected, bool forReplacing) {
  Fd fd(::openat(folder->fd(), name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    if (error == ELOOP || (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(st.st_mode))) {
      Throw(display, make_error_code(PageErrc::kLinkRefused));
    }
    if (expected && error == ENOENT) Throw(display, make_error_code(PageErrc::kChanged));
    Throw(display, Errno(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Throw(display, LastError());
  if (S_ISDIR(st.st_mode)) Throw(display, Errno(EISDIR));
  if (!S_ISREG(st.st_mode)) throw PageFileError(Fault::NotRegularFile, display, Errno(EINVAL));
  if (expected && (FileId{st.st_dev, st.st_ino} != *expected)) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  // One byte more than the file has: a read that comes back short has met
  // the end, so a page is read with one call.
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  } catch (const std::exception&) {
    Throw(display, Errno(ENOMEM));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      try {
        bytes.resize(bytes.size() + bytes.size() / 2 + 4096);
      } catch (const std::exception&) {
        Throw(display, Errno(ENOMEM));
      }
    }
    const std::size_t want = std::min(bytes.size() - filled, kReadChunk);
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(display, LastError());
    }
    filled += static_cast<std::size_t>(n);
    // A short read of a regular file has met its end.
    if (n == 0 || (static_cast<std::size_t>(n) < want && filled >= size)) break;
  }
  bytes.resize(filled);
  if (page != nullptr) {
    page->folder = folder;
    page->name = name;
    page->display = std::move(display);
    page->identity = IdentityOf(st);
    if (forReplacing) {
      page->attributes = std::make_shared<const Attributes>(detail::ReadAttributes(fd.get(), st));
    }
  }
  return bytes;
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
        Throw(path, Errno(ENOTDIR),
              prefix == path ? std::string("is a file, not a folder")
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
            (prefix == path ? std::string("is") : prefix + " is") + " a symbolic link to " +
                target + ", which does not exist");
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
