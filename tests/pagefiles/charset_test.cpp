/*
 * Tests how NarrowCharset counts characters in UTF-8, GBK, Big5, Shift_JIS, GB18030 and
 * single-byte text, and which set it picks from the locale environment. Malformed bytes are
 * expected to count once each, never to be dropped or merged. UTF-8 counting is checked against
 * fixed cases and against a simple reference decoder on seeded random strings. The locale tests
 * change process-wide environment variables, and a fixture unsets LC_ALL after each one so that
 * later tests do not inherit it.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "pagefiles/pagefiles.h"

namespace velqor::pagefiles {
namespace {

using namespace std::string_literals;

// One expectation: a label for the failure message, the input bytes, and the number of characters
// Count must return.
struct CountCase {
  const char* name;
  std::string bytes;
  std::size_t count;
};

// Reports each mismatch with the set's name and the case label, and keeps going through the
// remaining cases.
void ExpectCounts(const NarrowCharset& set, const std::vector<CountCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(set.Count(c.bytes), c.count) << set.name() << ": " << c.name;
  }
}

TEST(NarrowCharset, Utf8CountsCharactersAndEachStrayByteOnce) {
  // Literals that end in "s" are std::string literals, so the NUL inside "a\0b" stays in the
  // input. For "cut short before ascii", the two bytes of the incomplete sequence count
  // separately, then "a" counts once, which gives 3.
  ExpectCounts(NarrowCharset::Named("UTF-8"), {
                                                  {"empty", "", 0},
                                                  {"ascii", "<p>x</p>\r\n", 10},
                                                  {"two cjk", "网页", 2},
                                                  {"mixed", "<b>网页</b>", 9},
                                                  {"emoji", "\xF0\x9F\x98\x80", 1},
                                                  {"nul", "a\0b"s, 3},
                                                  {"bom", "\xEF\xBB\xBF", 1},
                                                  {"lone lead", "\xFF", 1},
                                                  {"stray continuation", "\x80\xBF", 2},
                                                  {"cut short", "\xE4\xB8", 2},
                                                  {"cut short before ascii",
                                                   "\xE4\xB8"
                                                   "a",
                                                   3},
                                                  {"overlong slash", "\xC0\xAF", 2},
                                                  {"overlong three bytes", "\xE0\x80\xAF", 3},
                                                  {"surrogate", "\xED\xA0\x80", 3},
                                                  {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
                                                  {"last code point", "\xF4\x8F\xBF\xBF", 1},
                                              });
}

// The eight-byte ASCII skipping must agree with a plain byte-by-byte decoder
// wherever the non-ASCII bytes fall relative to word boundaries.
TEST(NarrowCharset, Utf8FastPathAgreesWithAPlainDecoder) {
  // Reference counter: it reads one sequence at a time. A valid sequence moves i forward by its
  // length, and anything else moves it forward by one byte. Either way n grows by one.
  auto plain = [](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
      const auto c = static_cast<unsigned char>(s[i]);
      std::size_t len = 1;
      char32_t cp = 0;
      if (c >= 0xC0 && c < 0xE0)
        len = 2, cp = c & 0x1F;
      else if (c >= 0xE0 && c < 0xF0)
        len = 3, cp = c & 0x0F;
      else if (c >= 0xF0 && c < 0xF8)
        len = 4, cp = c & 0x07;
      // A sequence that the end of the string cuts short is not valid. Its lead byte counts alone,
      // and each byte after it counts again on later steps.
      bool ok = len > 1 && i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        ok = (t & 0xC0) == 0x80;
        cp = (cp << 6) | (t & 0x3F);
      }
      // The smallest code point each length may encode. Index 1 is never used, because a length of
      // 1 is never valid here.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // Rejects overlong forms, values above U+10FFFF and surrogates. Example: C0 AF gives cp
      // 0x2F, which is below kMin[2] = 0x80, so C0 counts alone and AF counts on the next step, 2
      // in all.
      ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      i += ok ? len : 1;
    }
    return n;
  };
  const std::string pieces[] = {"a",    "<p>",      "        ", "网",       "\xF0\x9F\x98\x80",
                                "\xFF", "\xE4\xB8", "\x80",     "\xC3\xA9", "\r\n"};
  // A fixed seed makes every round the same on each run.
  std::mt19937 gen(42);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  const NarrowCharset utf8 = NarrowCharset::Named("UTF-8");
  for (int round = 0; round < 200; ++round) {
    std::string s;
    // Rounds use 1, 4, 7, … up to 598 pieces, so non-ASCII bytes fall at many offsets within and
    // across 8-byte words.
    const std::size_t parts = 1 + static_cast<std::size_t>(round) * 3;
    for (std::size_t k = 0; k < parts; ++k) s += pieces[pick(gen)];
    ASSERT_EQ(utf8.Count(s), plain(s)) << "round " << round;
  }
}

// A trail byte can lie in the ASCII range, so a byte such as 0x40 after a lead byte must not count
// on its own.
TEST(NarrowCharset, GbkCountsGbkCharacters) {
  ExpectCounts(NarrowCharset::Named("GBK"),
               {
                   {"two hanzi", "\xCD\xF8\xD2\xB3", 2},
                   {"trail byte in ascii range", "\x81\x40", 1},
                   {"trail byte that looks like markup", "\x81\x40\x40<p>", 5},
                   {"markup around hanzi", "<b>\xCD\xF8\xD2\xB3</b>", 9},
                   {"lead byte cut short", "a\x81", 2},
                   {"byte that begins nothing", "\x80", 1},
                   {"lead byte before ascii", "\x81\x0A", 2},
               });
}

TEST(NarrowCharset, Big5AndShiftJisCountTheirCharacters) {
  ExpectCounts(NarrowCharset::Named("BIG5"),
               {{"two hanzi", "\xBA\xF4\xAD\xB6", 2}, {"with markup", "<p>\xBA\xF4</p>", 8}});
  ExpectCounts(NarrowCharset::Named("SHIFT_JIS"),
               {{"three katakana", "\x83\x45\x83\x46\x83\x75", 3},
                {"half-width katakana", "\xB1\xB2", 2},
                {"trail byte in ascii range", "\x83\x40", 1}});
  // GB18030 also has four-byte characters, and each still counts once.
  ExpectCounts(NarrowCharset::Named("GB18030"),
               {{"four-byte euro", "\xA2\xE3", 1}, {"four-byte form", "\x81\x30\x81\x30", 1}});
}

// Long enough that conversion runs in many rounds, with ASCII runs between.
TEST(NarrowCharset, LongGbkPageCountsEveryCharacter) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<p>\xCD\xF8\xD2\xB3\xCD\xF8</p>\r\n\x81\x40";
  EXPECT_EQ(NarrowCharset::Named("GBK").Count(page), 5000u * 13);  // 3 + 3 + 4 + 2 + 1
}

// In a single-byte set, every byte is one character, including bytes at 0x80 and above.
TEST(NarrowCharset, SingleByteSetsCountBytes) {
  EXPECT_EQ(NarrowCharset::Named("ISO-8859-1").Count("caf\xE9\x81"), 5u);
  EXPECT_EQ(NarrowCharset::Named("KOI8-R").Count("\xC1\xC2\xC3"), 3u);
}

TEST(NarrowCharset, UnknownSetIsRefused) {
  EXPECT_THROW(NarrowCharset::Named("NO-SUCH-CHARSET"), std::invalid_argument);
}

class LocaleEnvironment : public ::testing::Test {
 protected:
  // Unsets LC_ALL even after a failed test, so the next test starts from the environment the
  // process had.
  void TearDown() override { ::unsetenv("LC_ALL"); }
};

TEST_F(LocaleEnvironment, PlainAsciiLocaleMeansUtf8) {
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
  // mkdtemp fills in the X's of this array in place, so the array must be writable.
  char pattern[] = "/tmp/charset-locale-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string build = "localedef -i zh_CN -f GBK " + dir + "/zh_CN.GBK >/dev/null 2>&1";
  const bool built = std::system(build.c_str()) == 0;
  ::setenv("LOCPATH", dir.c_str(), 1);
  ::setenv("LC_ALL", "zh_CN.GBK", 1);
  // Loads the locale the same way the environment would select it, only to confirm that the
  // compiled locale is usable. It is freed right away.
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
  std::filesystem::remove_all(dir);
  if (!loc) GTEST_SKIP() << "cannot build zh_CN.GBK here (localedef or locale sources missing)";
  EXPECT_EQ(name, "GBK");
  // "<p>" is 3, the two hanzi are 2 and "</p>" is 4, which gives 9.
  EXPECT_EQ(count, 9u);
}

TEST_F(LocaleEnvironment, LeavesTheGlobalLocaleAlone) {
  // The string setlocale returns can be overwritten by later calls, so it is copied before
  // FromLocale runs.
  const std::string before = ::setlocale(LC_ALL, nullptr);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  NarrowCharset::FromLocale();
  // Querying with nullptr changes nothing, so any difference here can only come from FromLocale.
  EXPECT_EQ(::setlocale(LC_ALL, nullptr), before);
}

}  // namespace
}  // namespace velqor::pagefiles
