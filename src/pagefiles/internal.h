// Inside the page-files layer: descriptors closed on every way out, so no
// descriptor outlives an operation, and the errors every part throws. Not for
// use outside src/pagefiles/.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "pagefiles/pagefiles.h"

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

inline std::error_code Errno(int value) { return {value, std::generic_category()}; }
inline std::error_code LastError() { return Errno(errno); }

[[noreturn]] inline void Throw(const std::string& path, std::error_code code,
                               std::string detail = {}) {
  throw PageFileError(FaultOf(code), path, code, std::move(detail));
}

// Retries a system call interrupted by a signal.
template <typename F>
auto Retry(F&& call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

using Pieces = std::span<const std::string_view>;

std::size_t TotalSize(Pieces pieces);

// All pieces at `offset` (or at the file position when offset < 0), whatever
// the kernel takes per call. False with errno set on failure.
bool WritePieces(int fd, Pieces pieces, off_t offset);

// `size` bytes from offset 0, fewer if the file is shorter. Throws
// PageFileError naming `display`.
std::string ReadAll(int fd, off_t size, const std::string& display);

// A hash of bytes that stays the same from one build and one run to the
// next, so a backup written by one run can be checked by a later one.
class StableHash {
 public:
  void Add(std::string_view bytes);
  std::uint64_t Finish() const;

 private:
  void Mix(std::uint64_t k);
  std::uint64_t h_ = 0x9e3779b97f4a7c15ull;
  std::uint64_t carry_ = 0;
  unsigned carried_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace velqor::pagefiles::detail
