#include "pagefiles/pagefiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

namespace velqor::pagefiles {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

[[noreturn]] void Fail(const std::string& path, std::error_code code) {
  throw PageFileError(FaultOf(code), path, code);
}

[[noreturn]] void Fail(const std::string& path, Fault fault, std::errc errc) {
  throw PageFileError(fault, path, std::make_error_code(errc));
}

// Closes on every way out, so no descriptor outlives an operation.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Close reports what the kernel says; NFS and some FUSE file systems only
  // report a failed write here.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Linux moves at most about 2 GiB per call anyway.
    const std::size_t chunk = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
    const ssize_t n = ::write(fd, data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Splits "dir/name" so the temporary file lands in the target's own folder:
// rename() only replaces atomically within one file system.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Where the bytes really go: a symbolic link is resolved to its final target,
// so replacing the page does not swap the link for a plain file.
std::string ResolveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  // A dangling link has nothing to preserve; it is replaced like any name.
  return real ? std::string(real.get()) : path;
}

// Creates a fresh, exclusive temporary beside the target. Opening with 0666
// lets the kernel apply the umask and any default ACL, exactly as a plain
// creation of the target would.
int CreateTemporary(const std::string& dir, const std::string& base, std::string& tempPath) {
  static std::atomic<unsigned> counter{0};
  // Room for the affixes within the 255-byte limit on one name.
  const std::string stem = base.substr(0, 200);
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long x = seed ^ (static_cast<unsigned long long>(::getpid()) << 32) ^
                           (++counter * 0x9E3779B97F4A7C15ULL);
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
      suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
      x /= 36;
    }
    // Hidden, and named after the page so a stray one (after a power cut) is
    // recognisable.
    tempPath = dir + "." + stem + ".velqor-" + suffix;
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The system's own words only where no fault of ours names the reason.
std::string Reason(Fault fault, std::error_code code) {
  if (fault == Fault::Other && code) return code.message();
  return std::string(FaultText(fault));
}

}  // namespace

std::string_view FaultText(Fault fault) {
  switch (fault) {
    case Fault::NotFound:
      return "no such file or folder";
    case Fault::IsDirectory:
      return "is a folder";
    case Fault::NotADirectory:
      return "a part of the path is a file, not a folder";
    case Fault::PermissionDenied:
      return "permission denied";
    case Fault::NotRegularFile:
      return "not a regular file";
    case Fault::NoSpace:
      return "out of space";
    case Fault::Other:
      break;
  }
  return "input/output error";
}

Fault FaultOf(std::error_code code) {
  if (code.category() != std::generic_category() && code.category() != std::system_category()) {
    return Fault::Other;
  }
  switch (code.value()) {
    case ENOENT:
      return Fault::NotFound;
    case EISDIR:
      return Fault::IsDirectory;
    case ENOTDIR:
      return Fault::NotADirectory;
    case EACCES:
    case EPERM:
      return Fault::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return Fault::NoSpace;
    default:
      return Fault::Other;
  }
}

PageFileError::PageFileError(Fault fault, std::string path, std::error_code code)
    : std::runtime_error(path + ": " + Reason(fault, code)),
      fault_(fault),
      path_(std::move(path)),
      code_(code) {}

std::string PageFileError::reason() const { return Reason(fault_, code_); }

std::string ReadPage(const std::string& path) {
  // O_NONBLOCK so that a FIFO is refused below instead of waiting for a writer;
  // it has no effect on regular files.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) Fail(path, LastError());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Fail(path, LastError());
  if (S_ISDIR(st.st_mode)) Fail(path, Fault::IsDirectory, std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) Fail(path, Fault::NotRegularFile, std::errc::invalid_argument);

  // One allocation of the size the file has now; the loop still copes with a
  // file that grows or shrinks while it is read.
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::exception&) {  // bad_alloc or length_error: too big for memory
    Fail(path, Fault::Other, std::errc::not_enough_memory);
  }
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // Probe for growth with a small read before growing the buffer.
      char probe[4096];
      const ssize_t n = ::read(fd.get(), probe, sizeof probe);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(path, LastError());
      }
      if (n == 0) break;
      try {
        bytes.append(probe, static_cast<std::size_t>(n));
        filled = bytes.size();
        bytes.resize(filled + filled / 2 + 4096);
      } catch (const std::exception&) {
        Fail(path, Fault::Other, std::errc::not_enough_memory);
      }
      continue;
    }
    const std::size_t want = bytes.size() - filled;
    const ssize_t n = ::read(fd.get(), bytes.data() + filled,
                             want < (std::size_t{1} << 30) ? want : (std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(path, LastError());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

void WritePage(const std::string& path, std::string_view text) {
  if (path.empty()) Fail(path, Fault::NotFound, std::errc::no_such_file_or_directory);
  const std::string target = ResolveTarget(path);

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) Fail(path, LastError());
  if (exists && S_ISDIR(old.st_mode)) Fail(path, Fault::IsDirectory, std::errc::is_a_directory);
  if (exists && !S_ISREG(old.st_mode)) {
    Fail(path, Fault::NotRegularFile, std::errc::invalid_argument);
  }
  // Replacing by rename would get past a read-only page; refuse as a plain
  // write would (root may still write, as it may with open()).
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    Fail(path, LastError());
  }
  if (!exists && !target.empty() && target.back() == '/') {
    Fail(path, Fault::IsDirectory, std::errc::is_a_directory);
  }

  const auto [dir, base] = SplitPath(target);
  std::string tempPath;
  Fd fd(CreateTemporary(dir, base, tempPath));
  if (fd.get() < 0) Fail(path, LastError());

  std::error_code failure;
  if (exists) {
    // The page keeps its owner where we may set it (running as root), and its
    // permission bits always; both are best kept before any byte is written.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) failure = LastError();
  }
  if (!failure && !WriteAll(fd.get(), text.data(), text.size())) failure = LastError();
  // Without the flush a crash soon after the rename can leave an empty page
  // under the old name on delayed-allocation file systems.
  if (!failure && ::fsync(fd.get()) != 0) failure = LastError();
  if (!failure && fd.Close() != 0) failure = LastError();
  if (!failure && ::rename(tempPath.c_str(), target.c_str()) != 0) failure = LastError();
  if (failure) {
    ::unlink(tempPath.c_str());
    Fail(path, failure);
  }

  // Make the rename itself durable; a failure here no longer risks the page.
  Fd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) (void)::fsync(dirFd.get());
}

}  // namespace velqor::pagefiles
