// Preloaded into a process under test: the first pwritev() after start writes
// only a few bytes and then fails with EIO, as a disk can fail half-way
// through a write. Later calls pass through.
#include <dlfcn.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

extern "C" ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset) {
  using Real = ssize_t (*)(int, const iovec*, int, off_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwritev"));
  static std::atomic<int> calls{0};
  if (calls++ == 0 && count > 0) {
    iovec part = iov[0];
    part.iov_len = std::min<std::size_t>(part.iov_len, 3);
    real(fd, &part, 1, offset);
    errno = EIO;
    return -1;
  }
  return real(fd, iov, count, offset);
}
