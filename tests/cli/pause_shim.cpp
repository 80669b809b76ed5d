// Preloaded into the companion under test: stops it just before a chosen
// system call, so a test can act at that exact moment (swap a page for a
// link, kill the process) instead of guessing with sleeps.
//
//   VELQOR_PAUSE_CALL   openat (open too), ftruncate, pwritev, renameat or linkat
//   VELQOR_PAUSE_NAME   for openat, renameat and linkat: the last part of the
//                       path (renameat: of the new name) that counts
//   VELQOR_PAUSE_COUNT  which matching call stops (default 1)
//   VELQOR_PAUSE_FIFO   the test's FIFO: the shim writes one byte to it when
//                       it stops, then waits for one byte back before going on
//   VELQOR_NO_TMPFILE   set: an unnamed file (O_TMPFILE) cannot be made, as on
//                       vfat and many FUSE and NFS mounts
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::atomic<int> seen{0};

bool Named(const char* path) {
  const char* want = std::getenv("VELQOR_PAUSE_NAME");
  if (want == nullptr) return true;
  const std::string_view p(path);
  const auto slash = p.find_last_of('/');
  return p.substr(slash == std::string_view::npos ? 0 : slash + 1) == want;
}

// Stops here if this is the chosen call.
void MaybePause(const char* call, const char* path) {
  const char* which = std::getenv("VELQOR_PAUSE_CALL");
  if (which == nullptr || std::strcmp(which, call) != 0) return;
  if (path != nullptr && !Named(path)) return;
  const char* count = std::getenv("VELQOR_PAUSE_COUNT");
  if (++seen != (count != nullptr ? std::atoi(count) : 1)) return;
  const char* fifo = std::getenv("VELQOR_PAUSE_FIFO");
  if (fifo == nullptr) return;
  int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::write(fd, "p", 1);
    ::close(fd);
  }
  fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char c;
    (void)::read(fd, &c, 1);
    ::close(fd);
  }
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The mode argument an open takes only when it may create a file.
mode_t ModeOf(int flags, va_list args) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybePause("openat", path);
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("VELQOR_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  return real(dirfd, path, flags, mode);
}

// A path the user named is opened by open(); it counts as an openat.
extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybePause("openat", path);
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

extern "C" int ftruncate(int fd, off_t length) {
  MaybePause("ftruncate", nullptr);
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  return real(fd, length);
}

extern "C" ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset) {
  MaybePause("pwritev", nullptr);
  static const auto real = Real<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
  return real(fd, iov, count, offset);
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  MaybePause("renameat", newpath);
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return real(olddirfd, oldpath, newdirfd, newpath);
}

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                      int flags) {
  MaybePause("linkat", newpath);
  static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
