// Counting characters of a page in the narrow character set.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "pagefiles/pagefiles.h"

namespace velqor::pagefiles {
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

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the ASCII run at the start of [p, end), eight bytes at a time.
std::size_t AsciiRun(const unsigned char* p, const unsigned char* end) {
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

bool Cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the valid UTF-8 sequence that starts at p (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when p begins none.
std::size_t Utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && Cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && Cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && Cont(p[2]) && Cont(p[3]) ? 4 : 0;
  }
  return 0;
}

std::size_t CountUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  std::size_t count = 0;
  while (p < end) {
    const std::size_t run = AsciiRun(p, end);
    count += run;
    p += run;
    // Non-ASCII stretch: one sequence at a time until ASCII comes back.
    while (p < end && *p >= 0x80) {
      // Most CJK text: a three-byte sequence with no special second-byte range.
      if (end - p >= 3 && *p >= 0xE1 && *p <= 0xEF && *p != 0xED && Cont(p[1]) && Cont(p[2])) {
        p += 3;
        ++count;
        continue;
      }
      const std::size_t n = Utf8Sequence(p, end);
      p += n ? n : 1;
      ++count;
    }
  }
  return count;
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
      const std::size_t run = AsciiRun(p, p + left);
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

}  // namespace

NarrowCharset::NarrowCharset(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}

NarrowCharset NarrowCharset::FromLocale() {
  // A private locale object reads the environment exactly as setlocale(LC_ALL,
  // "") would, without changing the process's global locale under anybody.
  std::string codeset;
  if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    codeset = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
  }
  const std::string upper = Upper(codeset);
  if (codeset.empty() || IsAsciiName(upper) || IsUtf8Name(upper)) {
    return NarrowCharset("UTF-8", Kind::Utf8);
  }
  try {
    return Named(codeset);
  } catch (const std::invalid_argument&) {
    return NarrowCharset("UTF-8", Kind::Utf8);
  }
}

NarrowCharset NarrowCharset::Named(std::string codeset) {
  const std::string upper = Upper(codeset);
  if (IsUtf8Name(upper)) return NarrowCharset("UTF-8", Kind::Utf8);
  if (!Converter(codeset).ok()) throw std::invalid_argument("unknown character set: " + codeset);
  const Kind kind = IsSingleByteName(upper) ? Kind::SingleByte : Kind::Iconv;
  return NarrowCharset(std::move(codeset), kind);
}

std::size_t NarrowCharset::Count(std::string_view bytes) const {
  switch (kind_) {
    case Kind::Utf8:
      return CountUtf8(bytes);
    case Kind::SingleByte:
      return bytes.size();
    case Kind::Iconv:
      break;
  }
  return CountIconv(name_, bytes);
}

}  // namespace velqor::pagefiles
