// Reading and writing whole files for the page-files layer.
#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "posix.h"

namespace velqor::pagefiles::detail {

bool WritePieces(int fd, Pieces pieces, off_t offset) {
  std::vector<iovec> iov;
  // A single writev takes at most IOV_MAX entries.
  iov.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t index = 0;
  std::size_t skip = 0;  // bytes of pieces[index] already written
  while (index < pieces.size()) {
    iov.clear();
    for (std::size_t i = index; i < pieces.size() && iov.size() < IOV_MAX; ++i) {
      // Only the first piece of a batch can be partly written already.
      const std::size_t from = i == index ? skip : 0;
      // Empty remainders are left out, so an all-empty tail ends the loop at the check below.
      if (pieces[i].size() == from) continue;
      iov.push_back({const_cast<char*>(pieces[i].data()) + from, pieces[i].size() - from});
    }
    if (iov.empty()) return true;
    const ssize_t n = offset < 0 ? ::writev(fd, iov.data(), static_cast<int>(iov.size()))
                                 : ::pwritev(fd, iov.data(), static_cast<int>(iov.size()), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of nothing would loop forever, so it counts as EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (offset >= 0) offset += n;
    auto left = static_cast<std::size_t>(n);
    // With pieces of 3 and 5 bytes and n = 4, the first is consumed, left is 1, and skip becomes 1
    // in the second.
    while (index < pieces.size() && left >= pieces[index].size() - skip) {
      left -= pieces[index].size() - skip;
      skip = 0;
      ++index;
    }
    skip += left;
  }
  return true;
}

std::string ReadAll(int fd, off_t size, const std::string& display) {
  std::string bytes;
  try {
    // Both bad_alloc and length_error are reported as ENOMEM.
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    Throw(display, Errno(ENOMEM));
  }
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // pread from offset filled leaves the file position untouched.
    const ssize_t n =
        ::pread(fd, bytes.data() + filled, std::min(bytes.size() - filled, kReadChunk),
                static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(display, LastError());
    }
    // End of file before size: the string is trimmed to what was read.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace velqor::pagefiles::detail
