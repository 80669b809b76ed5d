// Reading a page whole by its path, on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pagefiles/pagefiles.h"
#include "pagefiles/replace.h"
#include "posix.h"

namespace velqor::pagefiles {
namespace {

using detail::Fd;
using detail::LastError;

[[noreturn]] void Fail(const std::string& path, std::error_code code) {
  throw PageFileError(FaultOf(code), path, code);
}

[[noreturn]] void Fail(const std::string& path, Fault fault, std::errc errc) {
  throw PageFileError(fault, path, std::make_error_code(errc));
}

}  // namespace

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

}  // namespace velqor::pagefiles
