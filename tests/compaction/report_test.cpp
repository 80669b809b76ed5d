/*
 * Checks the compression report: PercentSaved on decimal size strings against a table,
 * out-of-range inputs and a random whole-number model, then DecimalText's digits and the exact
 * texts of SizeText and the Yes/No Confirmation box.
 */
#include "compaction/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace velqor::compaction {
namespace {

struct PercentCase {
  const char* orig;
  const char* comp;
  int percent;
};

// E.g. 3 then 2: 2*100/3 truncates to 66, so 34 percent is saved.
TEST(PercentSaved, Table) {
  const PercentCase cases[] = {
      {"250", "199", 21},  // 79.6 drops to 79 before the subtraction, never rounds to 80
      {"200", "150", 25}, {"300", "100", 67}, {"250", "250", 0}, {"101", "1", 100},
      {"1", "1", 0},      {"3", "2", 34},     {"7", "1", 86},    {"1000000", "999999", 1},
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(PercentSaved(c.orig, c.comp), c.percent) << c.orig << " " << c.comp;
  }
}

// Sizes the compress command never passes still give an answer in range.
TEST(PercentSaved, OutOfContractSizesGiveZero) {
  EXPECT_EQ(PercentSaved("0", "0"), 0);
  EXPECT_EQ(PercentSaved("0", "5"), 0);
  EXPECT_EQ(PercentSaved("100", "150"), 0);
  EXPECT_EQ(PercentSaved("1", "99999999999999999999"), 0);
}

// The double-precision steps agree with whole-number arithmetic for every length a
// page can have.
TEST(PercentSaved, EqualsTheWholeNumberQuotient) {
  // The fixed seed keeps failures repeatable; orig ranges over 1..2^40 and comp over 1..orig, so
  // the expected percent lies in 0..100.
  std::mt19937_64 random(42);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t orig = 1 + random() % (std::uint64_t{1} << (1 + random() % 40));
    const std::uint64_t comp = 1 + random() % orig;
    // comp*100 stays below 2^47, so the uint64 model cannot overflow.
    const int expected = 100 - static_cast<int>(comp * 100 / orig);
    ASSERT_EQ(PercentSaved(DecimalText(orig), DecimalText(comp)), expected) << orig << " " << comp;
  }
}

TEST(DecimalText, PlainDigits) {
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(7), "7");
  EXPECT_EQ(DecimalText(1000000), "1000000");
  // The largest std::uint64_t value, to show no digit is lost at the top of the range.
  EXPECT_EQ(DecimalText(18446744073709551615u), "18446744073709551615");
}

TEST(SizeText, FullWidthColonAndSpaceBeforeUnit) {
  EXPECT_EQ(SizeText(250), "文件大小：250 字节");
  EXPECT_EQ(SizeText(0), "文件大小：0 字节");
  EXPECT_EQ(SizeText("199"), "文件大小：199 字节");
}

TEST(Confirmation, ExactTextTitleAndStyle) {
  const Message message = Confirmation("250", "199");
  EXPECT_EQ(message.prompt,
            "原大小：250 字节 → 压缩后大小：199 字节\r\n"
            "压缩减小比例:：21%\r\n"
            "\r\n"
            "保存已经压缩的网页吗?");
  EXPECT_EQ(message.title, "压缩信息");
  // 68 is also the style FakeDesktop treats as a Yes/No box.
  EXPECT_EQ(message.style, 68);
  EXPECT_EQ(message.style, kStyleYesNo);
}

TEST(Confirmation, EqualSizesSaveNothing) {
  EXPECT_EQ(
      Confirmation("5", "5").prompt,
      "原大小：5 字节 → 压缩后大小：5 字节\r\n压缩减小比例:：0%\r\n\r\n保存已经压缩的网页吗?");
}

}  // namespace
}  // namespace velqor::compaction
