// The narrow character set of a POSIX system: the locale's codeset. UTF-8 is
// counted by the engine's own counter; other multibyte sets through iconv.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "charset/charset.h"
#include "charset/multibyte.h"

namespace velqor::charset {
namespace {

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool IsUtf8Name(const std::string& upper) { return upper == "UTF-8" || upper == "UTF8"; }

bool IsAsciiName(const std::string& upper) {
  return upper == "ANSI_X3.4-1968" || upper == "ASCII" || upper == "US-ASCII" || upper == "646" ||
         upper == "ISO646-US";
}

// Codesets where every byte is one character (or begins none, and counts one
// all the same), so the count is the length.
bool IsSingleByteName(const std::string& upper) {
  static constexpr const char* kPrefixes[] = {"ISO-8859-", "ISO8859-",    "ISO_8859-", "KOI8-",
                                              "CP125",     "WINDOWS-125", "TIS-620",   "CP874",
                                              "CP437",     "CP850",       "CP866",     "MACINTOSH",
                                              "ARMSCII-8", "GEORGIAN-PS", "PT154",     "RK1048"};
  if (IsAsciiName(upper)) return true;
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](const char* p) { return upper.rfind(p, 0) == 0; });
}

// Codesets where a byte below 0x80 met at a character boundary is always a
// whole character (the EUC family, GBK, GB18030, Big5, Shift-JIS...). Stateful
// and wide encodings are not.
bool AsciiAtBoundaries(const std::string& upper) {
  static constexpr const char* kParts[] = {"2022",   "UTF-7", "UTF7", "UTF-16",  "UTF16",
                                           "UTF-32", "UTF32", "UCS",  "UNICODE", "HZ"};
  return std::none_of(std::begin(kParts), std::end(kParts),
                      [&](const char* p) { return upper.find(p) != std::string::npos; });
}

// The multibyte sets whose trail bytes are never below 0x40, or only the
// digits 0x30-0x39 (GB18030's four-byte forms), and whose bytes below 0x80
// are whole characters where a character may begin; compared without '-' and
// '_'. Stateful sets (ISO-2022, HZ, UTF-7) and sets where '<' or '>' may trail
// another byte (Johab) are not among them.
bool MarkupSafeMultibyteName(const std::string& upper) {
  std::string bare;
  for (char c : upper) {
    if (c != '-' && c != '_') bare += c;
  }
  static constexpr const char* kNames[] = {"GBK",   "GB18030",   "GB2312",     "EUCCN", "CP936",
                                           "BIG5",  "BIG5HKSCS", "CP950",      "SJIS",  "SHIFTJIS",
                                           "CP932", "MSKANJI",   "WINDOWS31J", "EUCJP", "EUCKR",
                                           "EUCTW", "CP949",     "UHC"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* name) { return bare == name; });
}

class Converter {
 public:
  // To glibc's own wide characters: a single conversion step. A two-step chain
  // (say GBK to UTF-32LE) redoes its first step whenever the output fills up,
  // which made counting a hundred times slower.
  explicit Converter(const std::string& from) : cd_(::iconv_open("WCHAR_T", from.c_str())) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

std::size_t CountIconv(const std::string& name, std::string_view bytes) {
  Converter cd(name);
  if (!cd.ok()) throw std::invalid_argument("unknown character set: " + name);
  const bool asciiSkip = AsciiAtBoundaries(Upper(name));

  std::size_t count = 0;
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; it never writes input
  std::size_t left = bytes.size();
  // A small output window makes iconv return soon after the non-ASCII stretch,
  // so long ASCII runs (markup) go through the fast loop instead.
  wchar_t out[256];
  while (left > 0) {
    if (asciiSkip) {
      const auto p = reinterpret_cast<const unsigned char*>(in);
      const std::size_t run = detail::AsciiRun(p, p + left);
      count += run;
      in += run;
      left -= run;
      if (left == 0) break;
    }
    char* o = reinterpret_cast<char*>(out);
    std::size_t room = sizeof out;
    const std::size_t r = ::iconv(cd.get(), &in, &left, &o, &room);
    count += (sizeof out - room) / sizeof(wchar_t);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL (cut short at the end): this byte begins no valid
      // character; count it and go on from the next one.
      ++count;
      ++in;
      --left;
      ::iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return count;
}

class IconvCounter final : public detail::MultibyteCounter {
 public:
  explicit IconvCounter(std::string name) : name_(std::move(name)) {}
  std::size_t Count(std::string_view bytes) const override { return CountIconv(name_, bytes); }

 private:
  std::string name_;
};

}  // namespace

NarrowCharset NarrowCharset::FromLocale() {
  // A private locale object reads the environment exactly as setlocale(LC_ALL,
  // "") would, without changing the process's global locale under anybody.
  std::string codeset;
  if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    codeset = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
  }
  const std::string upper = Upper(codeset);
  if (codeset.empty() || IsAsciiName(upper) || IsUtf8Name(upper)) return Utf8();
  try {
    return Named(codeset);
  } catch (const std::invalid_argument&) {
    return Utf8();
  }
}

NarrowCharset NarrowCharset::Named(std::string codeset) {
  const std::string upper = Upper(codeset);
  if (IsUtf8Name(upper)) return Utf8();
  if (!Converter(codeset).ok()) throw std::invalid_argument("unknown character set: " + codeset);
  if (IsSingleByteName(upper)) return SingleByte(std::move(codeset));
  const bool markupSafe = MarkupSafeMultibyteName(upper);
  auto counter = std::make_shared<const IconvCounter>(codeset);
  return Multibyte(std::move(codeset), std::move(counter), markupSafe);
}

}  // namespace velqor::charset
