#include "cli/messages.h"

#include <cstdint>
#include <system_error>

namespace velqor::cli {
namespace {

// The length of the UTF-8 sequence at `i` and its code point, or 0 when the
// bytes there are not one (a stray or overlong byte, a surrogate, cut short).
std::size_t Sequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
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
  if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n + 1;
}

// C0 controls, DEL and the C1 controls (a terminal may take U+009B for CSI).
bool IsControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool NeedsQuoting(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = Sequence(s, i, cp);
    if (n == 0 || IsControl(cp)) return true;
    i += n;
  }
  return false;
}

// One byte inside $'...': the C escapes the shell knows, else three octal digits.
void Escape(std::string& out, unsigned char c) {
  static constexpr char kLetters[] = "abtnvfr";  // \a (7) to \r (13)
  out += '\\';
  if (c >= 7 && c <= 13) {
    out += kLetters[c - 7];
    return;
  }
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = Sequence(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Shown(std::string_view name) {
  if (!NeedsQuoting(name)) return std::string(name);
  std::string out = "'";
  bool escaping = false;  // inside $'...'
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = Sequence(name, i, cp);
    if (n == 0 || IsControl(cp)) {
      if (!escaping) out += "'$'";
      escaping = true;
      for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
        Escape(out, static_cast<unsigned char>(name[i + k]));
      }
      i += n == 0 ? 1 : n;
      continue;
    }
    if (name[i] == '\'') {
      out += "'\\''";  // closes either quote, a quoted quote, and opens a plain one
      escaping = false;
    } else {
      if (escaping) out += "''";
      escaping = false;
      out.append(name, i, n);
    }
    i += n;
  }
  out += '\'';
  return out;
}

Message& Message::Name(std::string_view name) {
  raw_ += name;
  shown_ += Shown(name);
  return *this;
}

Message& Message::Text(std::string_view text) {
  raw_ += text;
  shown_ += Shown(text);
  return *this;
}

Message Describe(const pagefiles::PageFileError& error) {
  return Message().Name(error.path()).Text(": ").Text(error.reason());
}

std::string ErrorText(int error) {
  const std::error_code code(error, std::generic_category());
  return pagefiles::PageFileError(pagefiles::FaultOf(code), "", code).reason();
}

}  // namespace velqor::cli
