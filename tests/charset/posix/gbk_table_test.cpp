// The browser and Windows count GBK by a table; the tools on Linux count it
// with glibc's converter. They must agree on every text.
#include "charset/gbk_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "charset/charset.h"

namespace velqor::charset {
namespace {

const NarrowCharset& Glibc() {
  static const auto gbk = NarrowCharset::Named("GBK");
  return gbk;
}

TEST(GbkCount, EveryTwoBytesCountAsGlibcCountsThem) {
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const std::string text{static_cast<char>(first), static_cast<char>(second)};
      ASSERT_EQ(CountGbk(text), Glibc().Count(text)) << std::hex << first << ' ' << second;
    }
  }
}

// Runs of lead bytes make every pairing question come up: which byte a pair
// starts at decides the rest of the run.
TEST(GbkCount, MixedTextCountsAsGlibcCountsIt) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<int> high(0x80, 0xFF);
  std::uniform_int_distribution<int> length(0, 600);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      const int k = kind(random);
      text += static_cast<char>(k < 2 ? '<' + k : k < 8 ? high(random) : any(random));
    }
    ASSERT_EQ(CountGbk(text), Glibc().Count(text)) << "round " << round;
  }
}

TEST(GbkCount, Examples) {
  EXPECT_EQ(CountGbk(""), 0u);
  EXPECT_EQ(CountGbk("<p>\xC4\xE3\xBA\xC3</p>"), 9u);  // 你好
  EXPECT_EQ(CountGbk("\x81"), 1u);                     // a lead byte at the end
  EXPECT_EQ(CountGbk("\xA1\x60"), 2u);                 // user-defined, not in glibc's GBK
}

}  // namespace
}  // namespace velqor::charset
