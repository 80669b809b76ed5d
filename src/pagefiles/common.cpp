// The parts of the page-files layer that need nothing of the system.
#include <cerrno>
#include <cstdint>
#include <string>

#include "pagefiles/internal.h"
#include "pagefiles/replace.h"

namespace velqor::pagefiles {
namespace detail {

// Adds up the lengths of every piece; an empty span, or one of only empty pieces, gives 0, and the
// sum is the byte length the pieces make when written one after another.
std::size_t TotalSize(Pieces pieces) {
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  return total;
}

// Eight bytes at a time, multiply and shift, in the manner of MurmurHash64A;
// a few GB/s, and only in-place rewrites and their recovery use it.
namespace {
constexpr std::uint64_t kM = 0xc6a4a7935bd1e995ull;
}

// Folds one 64-bit word into the running state: the word is scrambled alone (multiply, shift-xor,
// multiply), then xored into h_ and h_ multiplied, so the same words in another order give another
// result.
void StableHash::Mix(std::uint64_t k) {
  k *= kM;
  k ^= k >> 47;
  k *= kM;
  h_ ^= k;
  h_ *= kM;
}

// Bytes may come in any split: Add("abc") then Add("defghijk") mixes the same word "abcdefgh" and
// carries the same three bytes "ijk" as one Add("abcdefghijk").
void StableHash::Add(std::string_view bytes) {
  total_ += bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // First completes a word begun by an earlier call; carried_ counts the bytes already in carry_,
  // and byte i lands in bits 8*i and up.
  while (n > 0 && carried_ != 0) {
    carry_ |= std::uint64_t{*p++} << (8 * carried_);
    --n;
    if (++carried_ == 8) {
      Mix(carry_);
      carry_ = 0;
      carried_ = 0;
    }
  }
  // The inner loop puts p[0] in the lowest byte, the same layout carry_ builds, so a word is the
  // same however the input was split.
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t k = 0;
    for (int i = 7; i >= 0; --i) k = (k << 8) | p[i];  // the same on any byte order
    Mix(k);
  }
  // Fewer than eight bytes left are kept for the next Add or for Finish; carried_ is 0 here
  // whenever n is not, since the first loop stops only on n == 0 or carried_ == 0.
  for (; n > 0; --n) {
    carry_ |= std::uint64_t{*p++} << (8 * carried_);
    ++carried_;
  }
}

// Const, so a hash can be read midway and Add continue after; the length is folded in because "a"
// and "a\0" leave the same carry_ and differ only in total_ (1 against 2).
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

// Refuses an empty path or one that starts with a separator, and any ".." part wherever it stands;
// empty and "." parts are skipped, so "a//./b.html" gives {"a", "b.html"}.
std::vector<std::string> RelativeParts(const std::string& relative, const std::string& display,
                                       std::string_view separators) {
  std::vector<std::string> parts;
  if (relative.empty() || separators.find(relative.front()) != std::string_view::npos) {
    Throw(display, make_error_code(PageErrc::kOutsideFolder));
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto slash = relative.find_first_of(separators, start);
    const std::string part =
        relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") Throw(display, make_error_code(PageErrc::kOutsideFolder));
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // What names no page is a folder: "./" leaves no parts and "a/" ends in a separator, so both
  // fail as EISDIR.
  if (parts.empty() || separators.find(relative.back()) != std::string_view::npos) {
    Throw(display, Errno(EISDIR));
  }
  return parts;
}

// Twelve base-36 digits taken from the low end first; 36^12 is below 2^64, so the highest bits of
// `random` never reach the name, and 0 gives ".velqor-aaaaaaaaaaaa.tmp".
std::string TemporaryNameFrom(std::uint64_t random) {
  std::string name = ".velqor-";
  for (int i = 0; i < 12; ++i) {
    name += "abcdefghijklmnopqrstuvwxyz0123456789"[random % 36];
    random /= 36;
  }
  return name + ".tmp";
}

}  // namespace detail

void WritePage(const std::string& path, std::string_view text) {
  const std::string_view pieces[] = {text};
  WritePage(path, pieces);
}

// A batch of one page flushed with FlushMethod::kFsyncEach; Commit's first result belongs to this
// page, and its error, if set, is thrown by value.
void WritePage(const std::string& path, Pieces pieces, const WriteOptions& options) {
  PageBatch batch({FlushMethod::kFsyncEach});
  batch.Stage(path, pieces, options);
  auto results = batch.Commit();
  if (results.front().error) throw *results.front().error;
}

// The same through StageBelow, so `relative` is taken below `root` and not as a path of its own.
void WritePageBelow(const OutputFolder& root, const std::string& relative, Pieces pieces,
                    const WriteOptions& options) {
  PageBatch batch({FlushMethod::kFsyncEach});
  batch.StageBelow(root, relative, pieces, options);
  auto results = batch.Commit();
  if (results.front().error) throw *results.front().error;
}

}  // namespace velqor::pagefiles
