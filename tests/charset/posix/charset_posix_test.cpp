// Counting in the sets iconv knows, and the set the locale names.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "charset/charset.h"
#include "charset_testing.h"

namespace velqor::charset {
namespace {

using charset_testing::ExpectCounts;

TEST(NarrowCharset, Big5AndShiftJisCountTheirCharacters) {
  ExpectCounts(NarrowCharset::Named("BIG5"),
               {{"two hanzi", "\xBA\xF4\xAD\xB6", 2}, {"with markup", "<p>\xBA\xF4</p>", 8}});
  ExpectCounts(NarrowCharset::Named("SHIFT_JIS"),
               {{"three katakana", "\x83\x45\x83\x46\x83\x75", 3},
                {"half-width katakana", "\xB1\xB2", 2},
                {"trail byte in ascii range", "\x83\x40", 1}});
  ExpectCounts(NarrowCharset::Named("GB18030"),
               {{"four-byte euro", "\xA2\xE3", 1}, {"four-byte form", "\x81\x30\x81\x30", 1}});
}

// Each byte is one character here, so five bytes count five, including bytes above 0x7F.
TEST(NarrowCharset, SingleByteSetsCountBytes) {
  EXPECT_EQ(NarrowCharset::Named("ISO-8859-1").Count("caf\xE9\x81"), 5u);
  EXPECT_EQ(NarrowCharset::Named("KOI8-R").Count("\xC1\xC2\xC3"), 3u);
}

class LocaleEnvironment : public ::testing::Test {
 protected:
  // LC_ALL is unset after every test so that one test's locale never reaches the next.
  void TearDown() override { ::unsetenv("LC_ALL"); }
};

TEST_F(LocaleEnvironment, PlainAsciiLocaleMeansUtf8) {
  // Both plain ASCII locales must name UTF-8: the two hanzi then count 2, not their 6 bytes.
  for (const char* name : {"C", "POSIX"}) {
    ::setenv("LC_ALL", name, 1);
    const NarrowCharset set = NarrowCharset::FromLocale();
    EXPECT_EQ(set.name(), "UTF-8") << name;
    EXPECT_EQ(set.Count("网页"), 2u) << name;
  }
}

TEST_F(LocaleEnvironment, Utf8Locale) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(NarrowCharset::FromLocale().name(), "UTF-8");
}

TEST_F(LocaleEnvironment, NonExistentLocaleFallsBackLikeSetlocale) {
  ::setenv("LC_ALL", "xx_XX.NOPE", 1);
  EXPECT_EQ(NarrowCharset::FromLocale().name(), "UTF-8");
}

// CI machines carry only C and C.UTF-8, so the GBK locale is compiled into a
// private folder when the C library's locale sources are there.
TEST_F(LocaleEnvironment, GbkLocaleCountsGbkCharacters) {
  // mkdtemp rewrites the X's in place, so the pattern must be a writable array rather than a
  // literal.
  char pattern[] = "/tmp/charset-locale-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string build = "localedef -i zh_CN -f GBK " + dir + "/zh_CN.GBK >/dev/null 2>&1";
  const bool built = std::system(build.c_str()) == 0;
  ::setenv("LOCPATH", dir.c_str(), 1);
  ::setenv("LC_ALL", "zh_CN.GBK", 1);
  // An empty name makes newlocale read LC_ALL and LOCPATH from the environment; a null result
  // means the built locale cannot be loaded, and it is freed at once because only that answer is
  // needed.
  locale_t loc = built ? ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0)) : nullptr;
  std::string name;
  std::size_t count = 0;
  if (loc) {
    ::freelocale(loc);
    const NarrowCharset set = NarrowCharset::FromLocale();
    name = set.name();
    count = set.Count("<p>\xCD\xF8\xD2\xB3</p>");
  }
  ::unsetenv("LOCPATH");
  // The folder and LOCPATH are cleaned up before any skip, so a skipped run leaves nothing behind.
  std::filesystem::remove_all(dir);
  if (!loc) GTEST_SKIP() << "cannot build zh_CN.GBK here (localedef or locale sources missing)";
  EXPECT_EQ(name, "GBK");
  // 3 for "<p>", 2 hanzi, 4 for "</p>".
  EXPECT_EQ(count, 9u);
}

TEST_F(LocaleEnvironment, LeavesTheGlobalLocaleAlone) {
  // The string is copied at once because a later setlocale call may overwrite the text it returns.
  const std::string before = ::setlocale(LC_ALL, nullptr);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  NarrowCharset::FromLocale();
  // FromLocale must read the locale without switching the process's global one.
  EXPECT_EQ(::setlocale(LC_ALL, nullptr), before);
}

}  // namespace
}  // namespace velqor::charset
