// What each system's part builds its multibyte sets from: a counter behind
// NarrowCharset, and the table-driven double-byte sets that Windows code pages
// and the browser's GBK count with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace velqor::charset::detail {

class MultibyteCounter {
 public:
  virtual ~MultibyteCounter() = default;
  // As NarrowCharset::Count; called from several threads at once.
  virtual std::size_t Count(std::string_view bytes) const = 0;
};

// A double-byte set given by the pairs of bytes that read as one character.
// Every other byte counts one, and reading goes on from the byte after it:
// what glibc's converters and Windows' MultiByteToWideChar both do with a
// byte that begins no character.
class PairTable final : public MultibyteCounter {
 public:
  explicit PairTable(const std::function<bool(unsigned char lead, unsigned char trail)>& isPair);

  bool IsPair(unsigned char lead, unsigned char trail) const {
    const unsigned index = unsigned{lead} << 8 | trail;
    return (pairs_[index >> 6] >> (index & 63)) & 1;
  }
  std::size_t Count(std::string_view bytes) const override;
  // Whether no pair begins below 0x80 and none ends in CR, LF, TAB, space,
  // '/', '<' or '>' (see NarrowCharset::MarkupBytesAreCharacters).
  bool MarkupBytesAreCharacters() const noexcept { return markupBytesAreCharacters_; }

 private:
  std::array<std::uint64_t, 65536 / 64> pairs_{};
  bool leadsAreHigh_ = true;
  bool markupBytesAreCharacters_ = true;
};

// Length of the ASCII run at the start of [p, end), eight bytes at a time.
inline std::size_t AsciiRun(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const unsigned char* start = p;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & kHighBits) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace velqor::charset::detail
