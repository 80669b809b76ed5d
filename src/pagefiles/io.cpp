// Reading and writing whole files for the page-files layer.
#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "pagefiles/internal.h"

namespace velqor::pagefiles::detail {

// The byte length of all pieces together; 0 for none.
std::size_t TotalSize(Pieces pieces) {
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  return total;
}

// Writes every piece in order, at most IOV_MAX buffers per call; a negative offset writes at the
// file position, otherwise at `offset`, which moves on by each call's count. Returns false with
// errno set; EINTR retries, and a call that wrote nothing sets EIO instead of looping.
bool WritePieces(int fd, Pieces pieces, off_t offset) {
  std::vector<iovec> iov;
  iov.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t index = 0;
  std::size_t skip = 0;  // bytes of pieces[index] already written
  while (index < pieces.size()) {
    iov.clear();
    // Empty pieces and the written head of the first piece are left out, so a list of empty pieces
    // returns true without a call.
    for (std::size_t i = index; i < pieces.size() && iov.size() < IOV_MAX; ++i) {
      const std::size_t from = i == index ? skip : 0;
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
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (offset >= 0) offset += n;
    auto left = static_cast<std::size_t>(n);
    // Steps past pieces written in full and keeps the rest in skip: pieces of 3 and 5 bytes and n
    // = 4 leave index 1 and skip 1, so the next call starts at byte 1 of the second piece.
    while (index < pieces.size() && left >= pieces[index].size() - skip) {
      left -= pieces[index].size() - skip;
      skip = 0;
      ++index;
    }
    skip += left;
  }
  return true;
}

// One allocation of `size` bytes, with failure reported as ENOMEM, then pread at rising offsets,
// up to kReadChunk at a time, without moving the file position; a file shorter than `size` ends at
// the first zero read and the string is cut to what was read, and bytes past `size` are not read.
std::string ReadAll(int fd, off_t size, const std::string& display) {
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    Throw(display, Errno(ENOMEM));
  }
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + filled, std::min(bytes.size() - filled, kReadChunk),
                static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(display, LastError());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// Eight bytes at a time, multiply and shift, in the manner of MurmurHash64A;
// a few GB/s, and only in-place rewrites and their recovery use it.
namespace {
constexpr std::uint64_t kM = 0xc6a4a7935bd1e995ull;
}

void StableHash::Mix(std::uint64_t k) {
  k *= kM;
  k ^= k >> 47;
  k *= kM;
  h_ ^= k;
  h_ *= kM;
}

// Accepts any split of the input; bytes short of a word wait in carry_, and the next call
// completes that word before taking whole words.
void StableHash::Add(std::string_view bytes) {
  total_ += bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n > 0 && carried_ != 0) {
    carry_ |= std::uint64_t{*p++} << (8 * carried_);
    --n;
    if (++carried_ == 8) {
      Mix(carry_);
      carry_ = 0;
      carried_ = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t k = 0;
    for (int i = 7; i >= 0; --i) k = (k << 8) | p[i];  // the same on any byte order
    Mix(k);
  }
  for (; n > 0; --n) {
    carry_ |= std::uint64_t{*p++} << (8 * carried_);
    ++carried_;
  }
}

// A partial word is mixed without the per-word scramble, and total_ is folded in so that inputs
// differing only by trailing zero bytes differ.
std::uint64_t StableHash::Finish() const {
  std::uint64_t h = h_;
  if (carried_ != 0) {
    h ^= carry_;
    h *= kM;
  }
  h ^= total_ * kM;
  h ^= h >> 47;
  h *= kM;
  h ^= h >> 47;
  return h;
}

}  // namespace velqor::pagefiles::detail
