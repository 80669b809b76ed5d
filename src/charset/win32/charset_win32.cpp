// The narrow character set of Windows: the ANSI code page. UTF-8 (65001) is
// counted by the engine's own counter; GBK (936) by glibc's table, so that a
// Chinese page reports the size the tools report on Linux; the other
// double-byte code pages by the pairs Windows' own converter reads as one
// character.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "charset/charset.h"
#include "charset/gbk_table.h"
#include "charset/multibyte.h"

namespace velqor::charset {
namespace {

constexpr unsigned kUtf8CodePage = 65001;
constexpr unsigned kGbkCodePage = 936;

// The code page a name stands for: "UTF-8", "GBK", "CP932", "WINDOWS-1252";
// 0 for none.
unsigned CodePageOf(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "UTF-8" || upper == "UTF8") return kUtf8CodePage;
  if (upper == "GBK") return kGbkCodePage;
  std::string_view number = upper;
  for (std::string_view prefix : {"CP", "WINDOWS-"}) {
    if (number.substr(0, prefix.size()) == prefix) number.remove_prefix(prefix.size());
  }
  if (number.empty() || number.size() > 5 ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  const unsigned long page = std::stoul(std::string(number));
  return page < 65536 ? static_cast<unsigned>(page) : 0;
}

// Asks the converter about every pair once per code page and process: some
// 32,000 calls, a few milliseconds.
std::shared_ptr<const detail::PairTable> WindowsPairs(unsigned codePage, const CPINFO& info) {
  static std::mutex mutex;
  static std::map<unsigned, std::shared_ptr<const detail::PairTable>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<const detail::PairTable>& table = tables[codePage];
  if (table) return table;
  bool lead[256] = {};
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
  }
  table = std::make_shared<const detail::PairTable>([&](unsigned char first, unsigned char second) {
    if (!lead[first]) return false;
    const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
    wchar_t wide[2];
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) == 1;
  });
  return table;
}

}  // namespace

NarrowCharset NarrowCharset::FromLocale() {
  // The process's ANSI code page: the system's, or UTF-8 where the program's
  // manifest asks for it.
  try {
    return Named("CP" + std::to_string(::GetACP()));
  } catch (const std::invalid_argument&) {
    return Utf8();
  }
}

NarrowCharset NarrowCharset::Named(std::string codeset) {
  const unsigned codePage = CodePageOf(codeset);
  if (codePage == kUtf8CodePage) return Utf8();
  if (codePage == kGbkCodePage) {
    // The table lives as long as the program; the pointer owns nothing.
    const std::shared_ptr<const detail::MultibyteCounter> gbk(std::shared_ptr<void>(), &GbkTable());
    return Multibyte("GBK", gbk, GbkTable().MarkupBytesAreCharacters());
  }
  CPINFO info;
  if (codePage == 0 || !::IsValidCodePage(codePage) || !::GetCPInfo(codePage, &info)) {
    throw std::invalid_argument("unknown character set: " + codeset);
  }
  std::string name = "CP" + std::to_string(codePage);
  if (info.MaxCharSize == 1) return SingleByte(std::move(name));
  // Stateful and wider code pages (ISO-2022, UTF-7, GB18030) are no system's
  // ANSI code page.
  if (info.MaxCharSize != 2 || info.LeadByte[0] == 0) {
    throw std::invalid_argument("not a character set counted here: " + codeset);
  }
  std::shared_ptr<const detail::PairTable> pairs = WindowsPairs(codePage, info);
  const bool markupSafe = pairs->MarkupBytesAreCharacters();
  return Multibyte(std::move(name), std::move(pairs), markupSafe);
}

}  // namespace velqor::charset
