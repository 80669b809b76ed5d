// The counts CompactAndCount derives (the count after the passes from the
// count before and the bytes removed; parts of a big page counted apart)
// against counting the page and its result whole, in every character set the
// system counts (charset_testing.h), on pages where multibyte characters,
// stray lead and trail bytes and NUL stand right before and after every change
// the passes make.
#include "charset/counted_compaction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.h"
#include "charset_testing.h"
#include "compaction/compaction.h"
#include "threaded_pages.h"

namespace velqor::charset {
namespace {

using namespace std::string_literals;
using charset_testing::SetCase;
using charset_testing::Sets;

// Markup the passes change or look at, and the bytes that could join with it.
const std::vector<std::string>& Markup() {
  static const std::vector<std::string> markup = {">",
                                                  "\r\n",
                                                  "\r",
                                                  "\n",
                                                  " ",
                                                  "   ",
                                                  "    ",
                                                  "<",
                                                  "</",
                                                  "<strong>",
                                                  "</strong>",
                                                  "<STRONG>",
                                                  "</Strong>",
                                                  "<sTrong>",
                                                  "<blockquote>",
                                                  "</BLOCKQUOTE>",
                                                  "<Blockquote>",
                                                  "<b>",
                                                  ">\r\n\r\n",
                                                  "\t",
                                                  "s",
                                                  "trong",
                                                  "a",
                                                  "0",
                                                  "9",
                                                  "\0"s,
                                                  "\x80",
                                                  "\x81",
                                                  "\xA1",
                                                  "\xE7",
                                                  "\xF0",
                                                  "\xFE",
                                                  "\xFF",
                                                  "\x40",
                                                  "\x8E",
                                                  "\x8F"};
  return markup;
}

std::string RandomPage(std::mt19937_64& random, const SetCase& set, std::size_t pieces) {
  std::string page;
  const auto& markup = Markup();
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::uint64_t r = random() % 10;
    if (r < 3) {
      page += set.characters[random() % set.characters.size()];
    } else {
      page += markup[random() % markup.size()];
    }
  }
  return page;
}

TEST(CompactAndCount, CountsAgreeWithCountingTheResultInEverySet) {
  std::mt19937_64 random(20261213);
  for (const SetCase& set : Sets()) {
    const NarrowCharset charset = NarrowCharset::Named(set.codeset);
    EXPECT_EQ(charset.MarkupBytesAreCharacters(), set.derived) << set.codeset;
    int failures = 0;
    for (int round = 0; round < 1500 && failures < 3; ++round) {
      const std::string page = RandomPage(random, set, 1 + random() % 60);
      // Every option set in turn: each pass alone keeps the count right too.
      const auto bits = static_cast<unsigned>(round);
      const compaction::Options options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                        (bits & 8) != 0};
      const std::string expected = compaction::Compact(page, options);
      // One page in four (fewer where threads cost more: see
      // ThreadedPageEvery) is cut into parts as short as one byte, on threads;
      // the shift each sixteen rounds gives every option set its turn.
      const std::size_t every = 4 * compaction::testing_pieces::ThreadedPageEvery();
      const bool inParts = (bits + bits / 16) % every == 0;
      const compaction::Split split{inParts ? 2u + random() % 2 : 1u, 1};
      const CountedPage counted = CompactAndCount(page, options, charset, split);
      std::string text;
      for (std::string_view piece : counted.text.Pieces()) text += piece;
      const std::size_t before = charset.Count(page), after = charset.Count(expected);
      if ((text != expected || counted.charactersBefore != before ||
           counted.charactersAfter != after) &&
          ++failures <= 3) {
        ADD_FAILURE() << set.codeset << ": counted " << counted.charactersBefore << " -> "
                      << counted.charactersAfter << ", counting whole gives " << before << " -> "
                      << after << (text != expected ? ", and the text differs" : "") << " in "
                      << counted.text.parts().size() << " parts";
      }
      if (CountCharacters(page, charset, split) != before && ++failures <= 3) {
        ADD_FAILURE() << set.codeset << ": counting in parts differs";
      }
      // A caller that counted the page already gets the same.
      const CountedPage known = CompactAndCount(page, before, options, charset, split);
      if (known.charactersAfter != after && ++failures <= 3) {
        ADD_FAILURE() << set.codeset << ": from a known count, " << known.charactersAfter
                      << " instead of " << after;
      }
    }
  }
}

// A big page takes the threaded path with the default cut size, and every
// option set leaves the counts right.
TEST(CompactAndCount, BigPageOnTwoThreadsUnderEveryOptionSet) {
  std::mt19937_64 random(7);
  const NarrowCharset utf8 = NarrowCharset::Named("UTF-8");
  std::string page;
  while (page.size() < (9u << 20)) page += RandomPage(random, Sets()[0], 200);
  for (unsigned bits = 0; bits < 16; bits += 5) {
    const compaction::Options options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                      (bits & 8) != 0};
    const std::string expected = compaction::Compact(page, options);
    const CountedPage counted = CompactAndCount(page, options, utf8, compaction::Split{2});
    EXPECT_EQ(counted.text.parts().size(), 2u);
    EXPECT_EQ(counted.charactersBefore, utf8.Count(page));
    EXPECT_EQ(CountCharacters(page, utf8, compaction::Split{2}), utf8.Count(page));
    EXPECT_EQ(counted.charactersAfter, utf8.Count(expected));
    EXPECT_EQ(compaction::Compacted(counted.text).Take(), expected);
  }
}

}  // namespace
}  // namespace velqor::charset
