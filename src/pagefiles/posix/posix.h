// Inside the page-files layer on POSIX systems: descriptors closed on every
// way out, so no descriptor outlives an operation, and whole reads and writes.
// Not for use outside src/pagefiles/.
#pragma once

#include <unistd.h>

#include <sys/types.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "pagefiles/internal.h"

namespace velqor::pagefiles::detail {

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
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int Release() { return std::exchange(fd_, -1); }
  // Some network file systems report a failed write only here.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

inline std::error_code LastError() { return Errno(errno); }

// All pieces at `offset` (or at the file position when offset < 0), whatever
// the kernel takes per call. False with errno set on failure.
bool WritePieces(int fd, Pieces pieces, off_t offset);

// `size` bytes from offset 0, fewer if the file is shorter. Throws
// PageFileError naming `display`.
std::string ReadAll(int fd, off_t size, const std::string& display);

}  // namespace velqor::pagefiles::detail
