#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <vector>

#include "compaction/utf8_sequence.h"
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
  for (std::size_t i = 0; i < utf8.size();) {
    // Surrogates (the three-byte form of unpaired units) are taken as they
    // are; a byte that begins no sequence stands for itself as U+FFFD.
    std::uint32_t cp = 0;
    const std::size_t n = compaction::Utf8Sequence(utf8, i, cp, /*surrogates=*/true);
    if (n == 0) {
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
    i += n;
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

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "NUL", "CON", "COM1"...: the names Windows takes for devices wherever they
// stand. With an extension ("nul.html") they are devices too before Windows
// 11, which no page is: only the exact name is kept for the device.
bool IsDeviceName(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/:");
  std::wstring name(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (name == device) return true;
  }
  return name.size() == 4 && (name.starts_with(L"COM") || name.starts_with(L"LPT")) &&
         name[3] >= L'1' && name[3] <= L'9';
}

// The current folder without a long-path prefix of its own.
std::wstring CurrentFolder() {
  const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(need, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(need, folder.data());
  folder.resize(got < need ? got : 0);
  if (folder.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + folder.substr(8);
  if (folder.starts_with(LR"(\\?\)")) return folder.substr(4);
  return folder;
}

}  // namespace

std::wstring LongPath(std::wstring_view path) {
  if (path.empty() || path.starts_with(LR"(\\?\)") || path.starts_with(LR"(\\.\)") ||
      IsDeviceName(path)) {
    return std::wstring(path);
  }
  // Made absolute by hand: GetFullPathNameW would turn "nul.html" into the
  // NUL device. The root stays as it is; "." and ".." are taken away as
  // Windows takes them away.
  std::wstring root, rest;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\...
    std::size_t at = 2;
    for (int parts = 0; at < path.size() && parts < 2; ++at) {
      if (IsSeparator(path[at])) ++parts;
    }
    root = LR"(\\?\UNC\)" + std::wstring(path.substr(2, at - 2));
    rest = path.substr(at);
  } else if (path.size() >= 2 && path[1] == L':') {
    if (path.size() >= 3 && IsSeparator(path[2])) {
      root = LR"(\\?\)" + std::wstring(path.substr(0, 2)) + L"\\";
      rest = path.substr(3);
    } else {
      // "C:page.html": below that drive's current folder.
      const std::wstring drive(path.substr(0, 2));
      wchar_t current[MAX_PATH * 4];
      const DWORD n = ::GetFullPathNameW(drive.c_str(), MAX_PATH * 4, current, nullptr);
      if (n == 0 || n >= MAX_PATH * 4) return std::wstring(path);
      return LongPath(std::wstring(current, n) + L"\\" + std::wstring(path.substr(2)));
    }
  } else {
    const std::wstring current = CurrentFolder();
    if (current.empty() || IsSeparator(path[0])) {
      if (current.size() < 2) return std::wstring(path);
      // "\page.html": on the current drive.
      return LongPath(current.substr(0, 2) + std::wstring(path));
    }
    return LongPath(current + L"\\" + std::wstring(path));
  }
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::wstring part = rest.substr(start, end - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring full = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!full.empty() && full.back() != L'\\') full += L'\\';
    full += parts[i];
  }
  return full;
}

}  // namespace velqor::pagefiles::win32
