/*
 * Makes names safe to print and keeps each message in two forms. Utf8Sequence decodes one code
 * point at a time. NeedsQuoting decides whether a name can be printed as it is. Shown builds the
 * quoted form, switching between a plain '...' quote and $'...' escapes. Message appends the raw
 * bytes and the shown form side by side.
 */
#include "cli/messages.h"

#include <cstdint>
#include <system_error>

#include "compaction/utf8_sequence.h"

namespace velqor::cli {
namespace {

// C0 controls, DEL and the C1 controls (a terminal may take U+009B for CSI).
bool IsControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool NeedsQuoting(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = compaction::Utf8Sequence(s, i, cp);
    // A return of 0 from Utf8Sequence means an invalid byte sequence at i, so one bad byte
    // anywhere forces quoting.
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
  // Bytes outside 7..13 become three octal digits, highest first: 0xFF gives 3, 7, 7, so \377.
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = compaction::Utf8Sequence(text, i, cp);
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
    const std::size_t n = compaction::Utf8Sequence(name, i, cp);
    if (n == 0 || IsControl(cp)) {
      // Trace of "a\nb": 'a, then '$' closes the plain quote and opens $', then \n. At b, ''
      // closes $' and opens a plain quote, then b, then the final quote, giving 'a'$'\n''b'.
      if (!escaping) out += "'$'";
      escaping = true;
      // An invalid byte is escaped alone and i moves on by one. A control code point is escaped
      // byte by byte, so a two-byte C1 control shows as two octal escapes.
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
  // Only the reason is kept; the error's path is empty.
  return pagefiles::PageFileError(pagefiles::FaultOf(code), "", code).reason();
}

}  // namespace velqor::cli
