// Counting in Windows' code pages, and the set the ANSI code page names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "charset/charset.h"
#include "charset_testing.h"

namespace velqor::charset {
namespace {

using charset_testing::ExpectCounts;

TEST(CodePages, DoubleByteCodePagesCountAsWindowsReadsThem) {
  ExpectCounts(NarrowCharset::Named("CP950"),
               {{"two hanzi", "\xBA\xF4\xAD\xB6", 2}, {"with markup", "<p>\xBA\xF4</p>", 8}});
  ExpectCounts(NarrowCharset::Named("cp932"), {{"three katakana", "\x83\x45\x83\x46\x83\x75", 3},
                                               {"half-width katakana", "\xB1\xB2", 2},
                                               {"trail byte in ascii range", "\x83\x40", 1},
                                               {"lead byte cut short", "a\x83", 2},
                                               {"lead byte before a newline", "\x83\x0A", 2}});
  ExpectCounts(NarrowCharset::Named("CP949"),
               {{"two hangul", "\xB0\xA1\xC7\xD1", 2}, {"extended hangul", "\x81\x41", 1}});
}

TEST(CodePages, NamesAndKinds) {
  struct Case {
    const char* asked;
    const char* name;
    bool markupBytesAreCharacters;
  };
  for (const Case& c :
       {Case{"UTF-8", "UTF-8", true}, Case{"CP65001", "UTF-8", true}, Case{"gbk", "GBK", true},
        Case{"CP936", "GBK", true}, Case{"WINDOWS-1252", "CP1252", true},
        Case{"CP932", "CP932", true}, Case{"CP949", "CP949", true}, Case{"CP950", "CP950", true},
        // Johab: '<' and '>' may trail a lead byte.
        Case{"CP1361", "CP1361", false}}) {
    const NarrowCharset set = NarrowCharset::Named(c.asked);
    EXPECT_EQ(set.name(), c.name) << c.asked;
    EXPECT_EQ(set.MarkupBytesAreCharacters(), c.markupBytesAreCharacters) << c.asked;
  }
}

TEST(CodePages, SingleByteCodePagesCountBytes) {
  EXPECT_EQ(NarrowCharset::Named("CP1252").Count("caf\xE9\x81\x80"), 6u);
  EXPECT_EQ(NarrowCharset::Named("CP1251").Count("\xC1\xC2\xC3"), 3u);
}

// Windows reads some user-defined GBK codes as characters where glibc does
// not; the count is glibc's, as on Linux.
TEST(CodePages, GbkCountsAsGlibcNotAsWindows) {
  const char pair[] = "\xA1\x60";
  wchar_t wide[2];
  ASSERT_EQ(::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, pair, 2, wide, 2), 1)
      << "this system's code page 936 no longer reads the pair as a character";
  EXPECT_EQ(NarrowCharset::Named("CP936").Count(pair), 2u);
}

TEST(CodePages, CodePagesNotCountedHereAreRefused) {
  for (const char* name : {"NO-SUCH-CHARSET", "CP", "CP99999", "CP123456", "GB18030", "CP54936",
                           "CP50220", "CP65000", "CP1200"}) {
    EXPECT_THROW(NarrowCharset::Named(name), std::invalid_argument) << name;
  }
}

// The test's ctest entries run it under several ANSI code pages (Wine takes
// the code page from the locale the environment names; a manifest asks for
// UTF-8) and name the one they chose in VELQOR_TEST_ACP, so that a run that
// did not get its code page fails instead of testing another.
TEST(AnsiCodePage, FromLocaleIsTheProcessCodePage) {
  const unsigned acp = ::GetACP();
  if (const char* expected = std::getenv("VELQOR_TEST_ACP")) {
    ASSERT_EQ(acp, std::stoul(expected));
  }
  const NarrowCharset set = NarrowCharset::FromLocale();
  switch (acp) {
    case 936:
      EXPECT_EQ(set.name(), "GBK");
      ExpectCounts(set, {{"hanzi in markup", "<p>\xCD\xF8\xD2\xB3</p>", 9},
                         {"user-defined pair glibc does not read", "\xA1\x60", 2}});
      break;
    case 65001:
      EXPECT_EQ(set.name(), "UTF-8");
      ExpectCounts(set, {{"hanzi in markup", "<p>\xE7\xBD\x91\xE9\xA1\xB5</p>", 9}});
      break;
    case 1252:
      EXPECT_EQ(set.name(), "CP1252");
      ExpectCounts(set, {{"bytes", "<p>\xE7\xBD\x91</p>", 10}});
      break;
    default:
      GTEST_SKIP() << "no case for code page " << acp;
  }
}

}  // namespace
}  // namespace velqor::charset
