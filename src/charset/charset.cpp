// What every system's narrow character set shares; FromLocale and Named are in
// the system's own part (posix/, win32/).
#include "charset/charset.h"

#include <utility>

#include "charset/multibyte.h"
#include "compaction/utf8_count.h"

namespace velqor::charset {

NarrowCharset::NarrowCharset(std::string name,
                             std::shared_ptr<const detail::MultibyteCounter> counter,
                             bool singleByte, bool markupBytesAreCharacters)
    : name_(std::move(name)),
      multibyte_(std::move(counter)),
      singleByte_(singleByte),
      markupBytesAreCharacters_(markupBytesAreCharacters) {}

NarrowCharset NarrowCharset::Utf8() { return NarrowCharset("UTF-8", nullptr, false, true); }

NarrowCharset NarrowCharset::SingleByte(std::string name) {
  return NarrowCharset(std::move(name), nullptr, true, true);
}

NarrowCharset NarrowCharset::Multibyte(std::string name,
                                       std::shared_ptr<const detail::MultibyteCounter> counter,
                                       bool markupBytesAreCharacters) {
  return NarrowCharset(std::move(name), std::move(counter), false, markupBytesAreCharacters);
}

// Only Multibyte() can set a counter, because Utf8() and SingleByte() pass null. So a multibyte
// set uses its system counter, a single-byte set counts its length, and UTF-8 uses the engine's
// counter.
std::size_t NarrowCharset::Count(std::string_view bytes) const {
  if (multibyte_) return multibyte_->Count(bytes);
  if (singleByte_) return bytes.size();
  return compaction::CountUtf8(bytes);
}

namespace detail {

PairTable::PairTable(const std::function<bool(unsigned char, unsigned char)>& isPair) {
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned trail = 0; trail < 256; ++trail) {
      if (!isPair(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail))) continue;
      // Gives one bit per pair in 1024 words of 64 bits. For lead 0x81 and trail 0x40 the index is
      // 0x8140 = 33088, which is word 517, bit 0.
      const unsigned index = lead << 8 | trail;
      pairs_[index >> 6] |= std::uint64_t{1} << (index & 63);
      // One pair led by a byte below 0x80 turns off Count's eight-byte ASCII skip, because such a
      // byte may then begin a pair.
      if (lead < 0x80) leadsAreHigh_ = false;
      switch (trail) {
        case '\r':
        case '\n':
        case '\t':
        case ' ':
        case '/':
        case '<':
        case '>':
          // A trail byte like this can be taken as the second half of a pair, so it is not always
          // a character of its own.
          markupBytesAreCharacters_ = false;
      }
    }
  }
  markupBytesAreCharacters_ = markupBytesAreCharacters_ && leadsAreHigh_;
}

std::size_t PairTable::Count(std::string_view bytes) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  std::size_t count = 0;
  while (p < end) {
    // Markup and Latin text go by eight bytes at a time where no pair begins
    // below 0x80.
    if (leadsAreHigh_ && *p < 0x80) {
      const std::size_t run = AsciiRun(p, end);
      count += run;
      p += run;
      continue;
    }
    // A pair needs two bytes left. If fewer remain, or the two bytes are no pair, this byte counts
    // one and reading goes on from the next.
    p += (end - p >= 2 && IsPair(p[0], p[1])) ? 2 : 1;
    ++count;
  }
  return count;
}

}  // namespace detail
}  // namespace velqor::charset
