#include "cli/output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "pagefiles/pagefiles.h"

namespace velqor::cli {
namespace {

namespace fs = std::filesystem;
using pagefiles::Fault;
using pagefiles::PageFileError;

std::error_code LastError() { return {errno, std::generic_category()}; }

[[noreturn]] void Fail(const std::string& path, std::error_code code) {
  throw PageFileError(pagefiles::FaultOf(code), path, code);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

struct Folder {
  Fd fd;
  std::string shown;
};

struct Staged : StagedPage {
  std::shared_ptr<Folder> folder;
  std::string name;       // the page's name in its folder
  std::string temporary;  // the temporary's name there
  std::string shown;      // the output as the user names it
  std::optional<ReadIdentity> expected;
  ~Staged() override {
    if (!temporary.empty()) ::unlinkat(folder->fd.get(), temporary.c_str(), 0);
  }
};

bool WritePieces(int fd, std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      const std::size_t chunk = std::min(piece.size(), std::size_t{1} << 30);
      const ssize_t n = ::write(fd, piece.data(), chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return true;
}

std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long x =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<unsigned long long>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ULL);
  std::string suffix;
  for (int i = 0; i < 8; ++i) {
    suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
    x /= 36;
  }
  std::string temporary = ".";
  temporary.append(name, 0, 200);
  temporary.append(".velqor-");
  temporary.append(suffix);
  return temporary;
}

bool SameAsRead(const struct stat& st, const ReadIdentity& id) {
  return st.st_dev == id.dev && st.st_ino == id.ino && st.st_size == id.size &&
         st.st_mtim.tv_sec == id.mtime.tv_sec && st.st_mtim.tv_nsec == id.mtime.tv_nsec;
}

class FileOutput : public Output {
 public:
  FileOutput(const Settings& s, Fd root) : s_(s), root_(std::move(root)) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    newMode_ = 0666 & ~mask;
  }

  std::unique_ptr<StagedPage> Stage(const Job& job, std::span<const std::string_view> pieces,
                                    const std::optional<ReadIdentity>& expected) override {
    auto staged = std::make_unique<Staged>();
    staged->shown = job.output;
    staged->expected = expected;
    if (root_.get() >= 0) {
      const auto slash = job.relative.find_last_of('/');
      staged->folder = FolderBelowRoot(slash == std::string::npos ? "" : job.relative.substr(0, slash));
      staged->name = slash == std::string::npos ? job.relative : job.relative.substr(slash + 1);
    } else {
      // A page named by the user: a link is followed to the file it names.
      std::string target = job.output;
      std::error_code ec;
      if (fs::is_symlink(target, ec)) {
        const fs::path real = fs::canonical(target, ec);
        if (!ec) target = real.string();
      }
      const auto slash = target.find_last_of('/');
      staged->folder = NamedFolder(slash == std::string::npos ? "" : target.substr(0, slash + 1));
      staged->name = slash == std::string::npos ? target : target.substr(slash + 1);
      if (staged->name.empty()) {
        Fail(job.output, std::make_error_code(std::errc::is_a_directory));
      }
    }
    const int dir = staged->folder->fd.get();

    struct stat old {};
    const bool exists = ::fstatat(dir, staged->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) Fail(job.output, LastError());
    if (exists && S_ISDIR(old.st_mode)) Fail(job.output, std::make_error_code(std::errc::is_a_directory));
    const bool regular = exists && S_ISREG(old.st_mode);
    if (exists && !regular && !S_ISLNK(old.st_mode)) {
      throw PageFileError(Fault::NotRegularFile, job.output, std::make_error_code(std::errc::invalid_argument));
    }
    if (regular && ::faccessat(dir, staged->name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      Fail(job.output, LastError());
    }

    Fd fd;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
      staged->temporary = TemporaryName(staged->name);
      // Private from the first moment: nobody who could not read the page may
      // open its new bytes.
      fd = Fd(::openat(dir, staged->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (fd.get() < 0 && errno != EEXIST) break;
    }
    if (fd.get() < 0) {
      const auto error = LastError();
      staged->temporary.clear();
      Fail(job.output, error);
    }
    std::error_code failure;
    if (!WritePieces(fd.get(), pieces)) failure = LastError();
    if (!failure && regular) {
      if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        (void)::fchown(fd.get(), old.st_uid, old.st_gid);
      }
      if (::fchmod(fd.get(), old.st_mode & 07777) != 0) failure = LastError();
    } else if (!failure && ::fchmod(fd.get(), newMode_) != 0) {
      failure = LastError();
    }
    if (!failure && ::fdatasync(fd.get()) != 0) failure = LastError();
    if (!failure && fd.Close() != 0) failure = LastError();
    if (failure) Fail(job.output, failure);  // the temporary goes with `staged`
    return staged;
  }

  std::vector<std::string> Commit(std::span<std::unique_ptr<StagedPage>> group) override {
    std::vector<std::string> errors(group.size());
    std::set<Folder*> folders;
    for (std::size_t i = 0; i < group.size(); ++i) {
      auto& page = static_cast<Staged&>(*group[i]);
      const int dir = page.folder->fd.get();
      if (page.expected) {
        struct stat now {};
        if (::fstatat(dir, page.name.c_str(), &now, 0) != 0 || !SameAsRead(now, *page.expected)) {
          errors[i] = page.shown + ": changed while it was compacted; left as it is";
          continue;
        }
      }
      if (::renameat(dir, page.temporary.c_str(), dir, page.name.c_str()) != 0) {
        errors[i] = PageFileError(pagefiles::FaultOf(LastError()), page.shown, LastError()).what();
        continue;
      }
      page.temporary.clear();
      folders.insert(page.folder.get());
    }
    for (Folder* folder : folders) (void)::fsync(folder->fd.get());
    return errors;
  }

 private:
  std::shared_ptr<Folder> NamedFolder(const std::string& dir) {
    std::lock_guard lock(mutex_);
    auto& slot = named_[dir];
    if (!slot) {
      Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.get() < 0) Fail(dir, LastError());
      slot = std::make_shared<Folder>(Folder{std::move(fd), dir});
    }
    return slot;
  }

  // The folders below --out-dir are made and opened one at a time without
  // following a link: a link planted there cannot send a page elsewhere.
  std::shared_ptr<Folder> FolderBelowRoot(const std::string& relative) {
    std::lock_guard lock(mutex_);
    auto& slot = below_[relative];
    if (slot) return slot;
    std::shared_ptr<Folder> parent;
    int at = root_.get();
    std::string shown = s_.outDir;
    std::size_t start = 0;
    Fd current;
    while (start < relative.size()) {
      std::size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      const std::string part = relative.substr(start, end - start);
      shown += (shown.back() == '/' ? "" : "/") + part;
      if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) Fail(shown, LastError());
      Fd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
          throw PageFileError(Fault::NotADirectory, shown,
                              std::make_error_code(std::errc::not_a_directory));
        }
        Fail(shown, LastError());
      }
      current = std::move(next);
      at = current.get();
      start = end + 1;
    }
    if (current.get() < 0) current = Fd(::dup(root_.get()));
    slot = std::make_shared<Folder>(Folder{std::move(current), shown});
    return slot;
  }

  const Settings& s_;
  Fd root_;
  mode_t newMode_ = 0644;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Folder>> named_;
  std::map<std::string, std::shared_ptr<Folder>> below_;
};

}  // namespace

std::unique_ptr<Output> MakeOutput(const Settings& s) {
  Fd root;
  if (s.outDirGiven && !s.dryRun) {
    struct stat st {};
    if (::lstat(s.outDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::stat(s.outDir.c_str(), &st) != 0 && errno == ENOENT) {
      std::error_code ec;
      throw FatalError("--out-dir " + s.outDir + ": a symbolic link to " +
                       fs::read_symlink(s.outDir, ec).string() + ", which does not exist");
    }
    std::error_code ec;
    fs::create_directories(s.outDir, ec);
    root = Fd(::open(s.outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
      const auto error = LastError();
      throw FatalError("--out-dir " +
                       std::string(PageFileError(pagefiles::FaultOf(error), s.outDir, error).what()));
    }
  }
  return std::make_unique<FileOutput>(s, std::move(root));
}

std::string ReadWithIdentity(const std::string& path, ReadIdentity& identity) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) Fail(path, LastError());
  std::string bytes = pagefiles::ReadPage(path);
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0) Fail(path, LastError());
  identity = {after.st_dev, after.st_ino, after.st_size, after.st_mtim};
  if (!SameAsRead(before, identity) || static_cast<off_t>(bytes.size()) != after.st_size) {
    throw std::runtime_error("changed while it was read");
  }
  return bytes;
}

}  // namespace velqor::cli
