// One UTF-8 sequence at a time, with its code point: for the places that
// look at characters one by one (names shown to a user, names handed to
// Windows), not for counting a page (utf8_count.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velqor::compaction {

// The length of the UTF-8 sequence at `i` in `s`, with its code point in
// `cp`, or 0 when the bytes there begin none: a stray or lead byte that no
// character starts with, a sequence cut short, an overlong form, a value
// past U+10FFFF, or a surrogate (U+D800 to U+DFFF) unless `surrogates`, for
// the three-byte form in which unpaired UTF-16 units are carried.
//   Utf8Sequence("a", 0, cp)            == 1, cp == 0x61
//   Utf8Sequence("\xE7\xBD\x91", 0, cp) == 3, cp == 0x7F51 (网)
//   Utf8Sequence("\xC0\x80", 0, cp)     == 0 (overlong)
//   Utf8Sequence("\xED\xA0\x80", 0, cp) == 0; with surrogates, 3 (U+D800)
inline std::size_t Utf8Sequence(std::string_view s, std::size_t i, std::uint32_t& cp,
                                bool surrogates = false) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 1, cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2, cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3, cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + n >= s.size()) return 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (t & 0x3Fu);
  }
  if ((n == 2 && (cp < 0x800 || (!surrogates && cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n + 1;
}

}  // namespace velqor::compaction
