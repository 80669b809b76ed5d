// Every UTF-8 counting kernel against the plain rule (one sequence at a time),
// with valid and invalid bytes at every position around the vector blocks.
#include "compaction/utf8_count.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velqor::compaction {
namespace {

using detail::CountKernel;

// The rule spelled out: a valid sequence (RFC 3629) counts one, any other byte
// counts one and reading goes on after it.
std::size_t Plain(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto at = [&](std::size_t k) -> unsigned {
      return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    const unsigned c = at(0);
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return i + k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    std::size_t len = 1;
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF &&
               cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2)) {
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4 &&
               cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3)) {
      len = 4;
    }
    i += len;
  }
  return n;
}

std::vector<CountKernel> Kernels() {
  std::vector<CountKernel> kernels;
  for (CountKernel k : {CountKernel::kScalar, CountKernel::kSse2, CountKernel::kAvx2}) {
    if (detail::Runs(k, detail::Features::OfThisProcessor())) kernels.push_back(k);
  }
  return kernels;
}

void ExpectAllAgree(const std::string& s, int& failures) {
  const std::size_t expected = Plain(s);
  for (CountKernel k : Kernels()) {
    const std::size_t actual = detail::CountUtf8With(k, s);
    if (actual != expected && ++failures <= 5) {
      ADD_FAILURE() << "kernel " << static_cast<int>(k) << " counts " << actual << ", the rule "
                    << expected << ", length " << s.size();
    }
  }
}

// Valid characters of every length and every kind of fault.
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "a", "<p>", "\r\n", std::string(1, '\0'), "\xC3\xA9", "\xE7\xBD\x91", "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF",
      // faults
      "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80", "\xFF", "\xFE", "\xC3", "\xE7\xBD", "\xF0\x9F\x98", "\xF0\x9F", "\xE7",
      "\xF0", "\xF8\x88\x80\x80\x80"};
  return pieces;
}

TEST(Utf8Count, KernelsAgreeWithTheRuleOnRandomText) {
  std::mt19937_64 random(1213);
  const auto& pieces = Pieces();
  int failures = 0;
  for (int round = 0; round < 4000 && failures == 0; ++round) {
    std::string s;
    const std::size_t n = random() % 120;
    // Mostly valid text with a fault now and then, or anything at all.
    const bool mostlyValid = round % 2 == 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t pick = random() % pieces.size();
      if (mostlyValid && pick >= 9 && random() % 8 != 0) pick %= 9;
      s += pieces[pick];
    }
    ExpectAllAgree(s, failures);
  }
}

// One piece at every offset of a long valid text, so that it falls before,
// across and after every block edge; and two of them a block or so apart.
TEST(Utf8Count, EveryPieceAtEveryOffset) {
  const auto& pieces = Pieces();
  std::string base;
  while (base.size() < 300) base += "ab\xE7\xBD\x91<\xC3\xA9 ";
  int failures = 0;
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at < 200 && failures == 0; ++at) {
      std::string s = base;
      s.insert(at, piece);
      ExpectAllAgree(s, failures);
      s.insert(at + 64 + at % 5, piece);
      ExpectAllAgree(s, failures);
      ExpectAllAgree(s.substr(0, at + piece.size()), failures);  // the piece last
    }
  }
}

// All ASCII, all one kind of character, and lengths around the block size.
TEST(Utf8Count, UniformTextOfEveryLength) {
  int failures = 0;
  for (std::size_t length = 0; length < 300; ++length) {
    ExpectAllAgree(std::string(length, 'x'), failures);
    std::string cjk;
    while (cjk.size() < length) cjk += "\xE7\xBD\x91";
    ExpectAllAgree(cjk, failures);
    ExpectAllAgree(cjk.substr(0, length), failures);
    ExpectAllAgree(std::string(length, '\x80'), failures);
  }
}

TEST(Utf8Count, LongPageWithRareFaults) {
  std::mt19937_64 random(42);
  std::string s;
  while (s.size() < (3u << 20)) {
    s += "<p>\xE7\xBD\x91\xE9\xA1\xB5 text \xF0\x9F\x98\x80</p>\r\n";
    if (random() % 500 == 0) s += Pieces()[9 + random() % (Pieces().size() - 9)];
  }
  int failures = 0;
  ExpectAllAgree(s, failures);
}

// Text in another character set (GBK read as UTF-8) fails validation in
// nearly every block, so long stretches go through the count that holds for
// any bytes; valid characters among them straddle where those stretches end.
TEST(Utf8Count, LongTextInAnotherCharacterSet) {
  std::mt19937_64 random(936);
  int failures = 0;
  for (int round = 0; round < 40 && failures == 0; ++round) {
    std::string s;
    while (s.size() < 20000 + static_cast<std::size_t>(round) * 97) {
      const std::uint64_t r = random() % 10;
      if (r < 6) {
        s += static_cast<char>(0x81 + random() % 0x7E);  // a GBK lead byte
        s += static_cast<char>(0x40 + random() % 0xBF);  // and a trail byte
      } else if (r < 8) {
        s += Pieces()[random() % 9];  // valid UTF-8 and ASCII
      } else {
        s += "<p>";
      }
    }
    ExpectAllAgree(s, failures);
  }
}

TEST(Utf8Count, KernelChoiceNeedsEveryFeature) {
  detail::Features f;
  f.avx2 = f.bmi1 = f.popcnt = true;
  EXPECT_EQ(detail::ChooseCount(f), CountKernel::kAvx2);
  f.popcnt = false;
  EXPECT_EQ(detail::ChooseCount(f), CountKernel::kScalar);
  f.popcnt = true;
  f.avx2 = false;
  EXPECT_EQ(detail::ChooseCount(f), CountKernel::kScalar);
  EXPECT_EQ(detail::ChooseCount(detail::Features{}), CountKernel::kScalar);
#if defined(__SSE2__)
  f.sse2 = true;
  EXPECT_EQ(detail::ChooseCount(f), CountKernel::kSse2);  // AVX2 off still
  f.avx2 = true;
  EXPECT_EQ(detail::ChooseCount(f), CountKernel::kAvx2);
#endif
}

}  // namespace
}  // namespace velqor::compaction
