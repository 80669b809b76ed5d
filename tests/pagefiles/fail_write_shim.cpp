// Preloaded into a process under test: one pwritev() (the first, or the Nth
// with VELQOR_FAIL_PWRITEV=N) writes only a few bytes and then fails with
// EIO, as a disk can fail half-way through a write. Other calls pass through.
#include <dlfcn.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset) {
  using Real = ssize_t (*)(int, const iovec*, int, off_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwritev"));
  static std::atomic<int> calls{0};
  static const int failing = [] {
    const char* n = std::getenv("VELQOR_FAIL_PWRITEV");
    return n != nullptr ? std::atoi(n) : 1;
  }();
  if (++calls == failing && count > 0) {
    iovec part = iov[0];
    part.iov_len = std::min<std::size_t>(part.iov_len, 3);
    real(fd, &part, 1, offset);
    errno = EIO;
    return -1;
  }
  return real(fd, iov, count, offset);
}
