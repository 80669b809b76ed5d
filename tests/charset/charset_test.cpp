// Counting in the sets every system's part knows by the same name: UTF-8 by
// the engine's counter, GBK as glibc reads it.
#include "charset/charset.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "charset/multibyte.h"
#include "charset_testing.h"
#include "pieces.h"

namespace velqor::charset {
namespace {

using namespace std::string_literals;
using charset_testing::ExpectCounts;

TEST(NarrowCharset, Utf8CountsCharactersAndEachStrayByteOnce) {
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
      bool ok = len > 1 && i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        ok = (t & 0xC0) == 0x80;
        cp = (cp << 6) | (t & 0x3F);
      }
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      i += ok ? len : 1;
    }
    return n;
  };
  const std::string pieces[] = {"a",    "<p>",      "        ", "网",       "\xF0\x9F\x98\x80",
                                "\xFF", "\xE4\xB8", "\x80",     "\xC3\xA9", "\r\n"};
  std::mt19937 gen(42);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  const NarrowCharset utf8 = NarrowCharset::Named("UTF-8");
  for (int round = 0; round < 200; ++round) {
    std::string s;
    const std::size_t parts = 1 + static_cast<std::size_t>(round) * 3;
    for (std::size_t k = 0; k < parts; ++k) s += pieces[pick(gen)];
    ASSERT_EQ(utf8.Count(s), plain(s)) << "round " << round;
  }
}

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
                   // Windows' code page 936 reads this one as a character.
                   {"user-defined pair glibc does not read", "\xA1\x60", 2},
               });
}

// Long enough that conversion runs in many rounds, with ASCII runs between.
TEST(NarrowCharset, LongGbkPageCountsEveryCharacter) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<p>\xCD\xF8\xD2\xB3\xCD\xF8</p>\r\n\x81\x40";
  EXPECT_EQ(NarrowCharset::Named("GBK").Count(page), 5000u * 13);  // 3 + 3 + 4 + 2 + 1
}

// The double-byte sets Windows' code pages and GBK count with, on tables made
// up to show each rule.
TEST(PairTable, CountsPairsAndTellsWhetherMarkupStaysWhole) {
  // Lead bytes 0x81-0xFE, trails from 0x40: GBK's shape.
  const detail::PairTable high([](unsigned char lead, unsigned char trail) {
    return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail != 0x7F && trail != 0xFF;
  });
  EXPECT_TRUE(high.MarkupBytesAreCharacters());
  for (const auto& [bytes, count] : std::initializer_list<std::pair<std::string, std::size_t>>{
           {"", 0},
           {"<p>\x81\x40</p>", 8},
           {"\x81<", 2},
           {"\x81\x7F", 2},
           {"\x81", 1},
           {std::string(100, 'a') + "\x81\x40" + std::string(9, 'b'), 110}}) {
    EXPECT_EQ(high.Count(bytes), count) << compaction::testing_pieces::Escaped(bytes);
  }
  // Johab's shape: '<' and '>' may trail a lead byte.
  const detail::PairTable angle(
      [](unsigned char lead, unsigned char trail) { return lead >= 0x84 && trail >= 0x31; });
  EXPECT_FALSE(angle.MarkupBytesAreCharacters());
  EXPECT_EQ(angle.Count("\x84<p>"), 3u);
  // A pair that begins below 0x80: ASCII is then no run of whole characters.
  const detail::PairTable low(
      [](unsigned char lead, unsigned char trail) { return lead == 'a' && trail == 'b'; });
  EXPECT_FALSE(low.MarkupBytesAreCharacters());
  EXPECT_EQ(low.Count("xxxxxxxxabxxxxxxxxab"), 18u);
}

TEST(NarrowCharset, UnknownSetIsRefused) {
  EXPECT_THROW(NarrowCharset::Named("NO-SUCH-CHARSET"), std::invalid_argument);
}

}  // namespace
}  // namespace velqor::charset
