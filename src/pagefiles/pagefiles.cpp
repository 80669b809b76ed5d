#include "pagefiles/pagefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pagefiles/replace.h"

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

// The system's own words only where no fault of ours names the reason.
std::string Reason(Fault fault, std::error_code code) {
  if (fault == Fault::Other && code) return code.message();
  return std::string(FaultText(fault));
}

class PageErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "velqor-page"; }
  std::string message(int value) const override {
    switch (static_cast<PageErrc>(value)) {
      case PageErrc::kChanged:
        return "changed since it was read; left as it was";
      case PageErrc::kLinkRefused:
        return "is a symbolic link, which is not followed here";
      case PageErrc::kOutsideFolder:
        return "is not a path below the output folder";
    }
    return "unknown page error";
  }
};

}  // namespace

const std::error_category& PageCategory() noexcept {
  static const PageErrorCategory category;
  return category;
}

std::error_code make_error_code(PageErrc errc) noexcept {
  return {static_cast<int>(errc), PageCategory()};
}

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

PageFileError::PageFileError(Fault fault, std::string path, std::error_code code,
                             std::string detail)
    : std::runtime_error(path + ": " + (detail.empty() ? Reason(fault, code) : detail)),
      fault_(fault),
      path_(std::move(path)),
      code_(code),
      detail_(std::move(detail)) {}

std::string PageFileError::reason() const {
  return detail_.empty() ? Reason(fault_, code_) : detail_;
}

std::string ReadPage(const std::string& path) { return ReadPage(path, nullptr); }

std::string ReadPage(const std::string& path, FileIdentity* identity, std::size_t chunk) {
  if (path.empty()) {
    throw PageFileError(Fault::NotFound, path,
                        std::make_error_code(std::errc::no_such_file_or_directory),
                        "an empty name names no file");
  }
  if (chunk == 0) chunk = kReadChunk;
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
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, want < chunk ? want : chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(path, LastError());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  // The file as it was before the read: if it changed while it was read, a
  // replacement expecting this identity is refused rather than losing the edit.
  if (identity != nullptr) *identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode};
  return bytes;
}

void WritePage(const std::string& path, std::string_view text) {
  const std::string_view pieces[] = {text};
  WritePage(path, pieces);
}

}  // namespace velqor::pagefiles
