#include <windows.h>

#include <cstdint>

#include "pagefiles_win32.h"

namespace velqor::pagefiles::win32 {

std::string Narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size() * 3 / 2);
  auto put = [&out](std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(static_cast<std::uint16_t>(wide[i]));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const auto low = static_cast<std::uint32_t>(static_cast<std::uint16_t>(wide[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    put(unit);  // an unpaired surrogate too, in its three-byte form
  }
  return out;
}

std::wstring Wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = byte(i);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07u;
    } else {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    bool ok = i + n < utf8.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      ok = (byte(i + k) & 0xC0u) == 0x80u;
      if (ok) cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms and values past Unicode begin no character; surrogates
    // (the three-byte form of unpaired units) are taken as they are.
    if (!ok || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
    i += n + 1;
  }
  return out;
}

std::string NameUnits(std::string_view utf8) {
  const std::wstring wide = Wide(utf8);
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (const wchar_t unit : wide) {
    bytes += static_cast<char>(static_cast<std::uint16_t>(unit) & 0xFF);
    bytes += static_cast<char>(static_cast<std::uint16_t>(unit) >> 8);
  }
  return bytes;
}

std::wstring LongPath(std::wstring_view path) {
  // Below the limit less room for a temporary's name beside the file, the
  // classic form works everywhere (and keeps "/" and relative paths as the
  // user wrote them).
  constexpr std::size_t kShort = MAX_PATH - 30;
  if (path.size() < kShort || path.starts_with(LR"(\\?\)") || path.starts_with(LR"(\\.\)")) {
    return std::wstring(path);
  }
  const std::wstring given(path);
  const DWORD need = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (need == 0) return given;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(given.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return given;
  full.resize(got);
  if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

}  // namespace velqor::pagefiles::win32
