/*
 * Pins the compaction engine and the literal reference to hand-worked pages. Table rows run with
 * every option on, single options and pairs of passes are tried on one mixed page, and the
 * interplay rows probe where passes could meet. Each parameterised row is checked against both
 * Compact and literal::Compact, so a wrong expectation shows up against either one. The
 * AllOptionsOn rows also check how many sweeps each literal pass took. Standalone tests cover very
 * long runs, the size of results, and the ReplaceAll and Contains helpers.
 */
#include "compaction/compaction.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "literal_reference.h"

namespace velqor::compaction {
namespace {

using namespace std::string_literals;

// Each row also states how many sweeps the literal algorithm takes per pass, which
// keeps the reference in the tests honest as well as the engine.
struct EdgeCase {
  std::string name;
  std::string page;
  std::string expected;
  // Expected sweeps per literal pass; {} means zero for all four. Only AllOptionsOn reads it, and
  // Interplay rows leave it empty.
  literal::SweepCounts sweeps;
};

// Lets gtest print a failing row by its name rather than dumping its bytes.
std::ostream& operator<<(std::ostream& out, const EdgeCase& c) { return out << c.name; }

// Names the generated tests after their cases.
struct CaseName {
  // Templated so one functor names the rows of every parameterised suite here. Each name must be a
  // valid gtest test name, so row names hold letters and digits only.
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};

class AllOptionsOn : public testing::TestWithParam<EdgeCase> {};

TEST_P(AllOptionsOn, MatchesTheTable) {
  const EdgeCase& c = GetParam();
  // Compact with no options passes the defaults, which are taken to equal Options{} on the next
  // check.
  EXPECT_EQ(Compact(c.page), c.expected);
  literal::SweepCounts counts;
  // The reference must agree with the engine and with the table, and it reports its sweep counts
  // through the pointer.
  EXPECT_EQ(literal::Compact(c.page, Options{}, &counts), c.expected);
  // Compared field by field, so a failure names the pass whose sweep count drifted.
  EXPECT_EQ(counts.returns, c.sweeps.returns);
  EXPECT_EQ(counts.spaces2Tab, c.sweeps.spaces2Tab);
  EXPECT_EQ(counts.strongs, c.sweeps.strongs);
  EXPECT_EQ(counts.blockquotes, c.sweeps.blockquotes);
}

// Sweep counts are {returns, spaces2Tab, strongs, blockquotes}.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AllOptionsOn,
    testing::Values(
        EdgeCase{"OneSpace", "a b", "a b", {}}, EdgeCase{"TwoSpaces", "a  b", "a  b", {}},
        EdgeCase{"ThreeSpaces", "   ", "\t", {0, 1, 0, 0}},
        EdgeCase{"FourSpaces", "    ", "\t ", {0, 1, 0, 0}},
        EdgeCase{"FiveSpaces", "     ", "\t  ", {0, 1, 0, 0}},
        EdgeCase{"SixSpaces", "      ", "\t\t", {0, 1, 0, 0}},
        EdgeCase{"SevenSpaces", "       ", "\t\t ", {0, 1, 0, 0}},
        EdgeCase{"TwoLineBreaksAfterTag", ">\r\n\r\nx", ">x", {2, 0, 0, 0}},
        EdgeCase{"LineBreakAfterEachOfTwoTags", ">\r\n>\r\n", ">>", {1, 0, 0, 0}},
        EdgeCase{"LineBreakBetweenLetters", "a\r\nb", "a\r\nb", {}},
        EdgeCase{"LoneLf", ">\nx", ">\nx", {}}, EdgeCase{"CrCrLf", ">\r\r\nx", ">\r\r\nx", {}},
        EdgeCase{"SpaceBeforeLineBreak", "> \r\nx", "> \r\nx", {}},
        EdgeCase{"ReturnsRunBeforeSpaces", ">\r\n   \r\nx", ">\t\r\nx", {1, 1, 0, 0}},
        EdgeCase{"CapitalOpenUpperClose", "<Strong>word</STRONG>", "<b>word</b>", {0, 0, 1, 0}},
        EdgeCase{
            "UpperOpenLowerClose", "<BLOCKQUOTE>word</blockquote>", "<ul>word</ul>", {0, 0, 0, 1}},
        EdgeCase{"CloserWithoutOpener", "x</strong>y", "x</strong>y", {}},
        EdgeCase{"OpenerWithAttributes",
                 "<strong class=\"a\">w</strong>",
                 "<strong class=\"a\">w</strong>",
                 {}},
        EdgeCase{"OpenerWithAttributesAndABareOne",
                 "<strong class=\"a\">w</strong><strong>v",
                 "<strong class=\"a\">w</b><b>v",
                 {0, 0, 1, 0}},
        EdgeCase{"CloserInAFourthCase", "<strong>w</sTRONG>", "<b>w</sTRONG>", {0, 0, 1, 0}},
        EdgeCase{"ThreeLines",
                 "<blockquote>\r\n<strong>word</strong>\r\n</blockquote>",
                 "<ul><b>word</b></ul>",
                 {1, 0, 1, 1}},
        EdgeCase{"Empty", "", "", {}}),
    CaseName());

TEST(Compact, AllOptionsOffLeavesEveryPageAlone) {
  const Options off{false, false, false, false};
  // The s suffix keeps the embedded NUL in "a\0b"; a plain literal would end the page at 'a'.
  for (const std::string& page : {""s, ">\r\n   <strong>x</strong><blockquote>"s, "a\0b   \r\n"s}) {
    // With every pass off, even text every pass would touch comes back byte for byte.
    EXPECT_EQ(Compact(page, off), page);
  }
}

struct OptionCase {
  std::string name;
  // Field order is {returns, spaces, strongs, blockquotes}, as in the rows below.
  Options options;
  std::string page;
  std::string expected;
};

std::ostream& operator<<(std::ostream& out, const OptionCase& c) { return out << c.name; }

class SingleOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(SingleOptions, OnlyTheChosenPassesAct) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(Compact(c.page, c.options), c.expected);
  // The reference is held to the same expectation, so both agree on what each single option does.
  EXPECT_EQ(literal::Compact(c.page, c.options), c.expected);
}

// Gives each pass something to act on: CR LF right after '>', a three-space run, a capitalised
// strong opener with an upper-case closer, and a capitalised blockquote opener with a lower-case
// closer.
const std::string kMixed = "<strong>\r\n   </STRONG><Blockquote>\r\n\r\n</blockquote>";

INSTANTIATE_TEST_SUITE_P(
    Options, SingleOptions,
    testing::Values(OptionCase{"ReturnsOnly",
                               {true, false, false, false},
                               kMixed,
                               "<strong>   </STRONG><Blockquote></blockquote>"},
                    OptionCase{"SpacesOnly",
                               {false, true, false, false},
                               kMixed,
                               "<strong>\r\n\t</STRONG><Blockquote>\r\n\r\n</blockquote>"},
                    OptionCase{"StrongsOnly",
                               {false, false, true, false},
                               kMixed,
                               "<b>\r\n   </b><Blockquote>\r\n\r\n</blockquote>"},
                    OptionCase{"BlockquotesOnly",
                               {false, false, false, true},
                               kMixed,
                               "<strong>\r\n   </STRONG><ul>\r\n\r\n</ul>"},
                    // The CR LF after a replaced tag goes, because the returns pass ran first.
                    OptionCase{"ReturnsAndTags",
                               {true, false, true, true},
                               "<Strong>\r\n</BLOCKQUOTE>\r\n",
                               "<b></BLOCKQUOTE>"},
                    OptionCase{"ReturnsAndTagsWithOpeners",
                               {true, false, true, true},
                               "<Strong>\r\n<BLOCKQUOTE>\r\n",
                               "<b><ul>"}),
    CaseName());

// Cases where the passes could plausibly interfere with one another or where the
// folded test and the exact forms part ways.
class Interplay : public testing::TestWithParam<EdgeCase> {};

// Reuses EdgeCase, but sweeps is not checked here.
TEST_P(Interplay, MatchesTheLiteralPasses) {
  const EdgeCase& c = GetParam();
  EXPECT_EQ(Compact(c.page), c.expected);
  EXPECT_EQ(literal::Compact(c.page, Options{}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interplay,
    testing::Values(
        // A mixed-case opener makes the test hold for ever without an exact form to
        // replace: the pass must still end, leaving that tag as it is.
        EdgeCase{"MixedCaseOpenerOnly", "<sTrong>w</strong>", "<sTrong>w</b>", {}},
        EdgeCase{
            "MixedCaseOpenerBesideExact", "<sTrong><strong>w</Strong>", "<sTrong><b>w</b>", {}},
        EdgeCase{"MixedCaseBlockquoteOnly", "<BlockQuote>w</Blockquote>", "<BlockQuote>w</ul>", {}},
        // A replaced strong tag cannot start a blockquote tag: its own '>' is in the way.
        EdgeCase{"StrongBeforeLockquote",
                 "<strong>lockquote>w</strong>lockquote>",
                 "<b>lockquote>w</b>lockquote>",
                 {}},
        EdgeCase{"UpperStrongBeforeLockquote",
                 "<STRONG>LOCKQUOTE><blockquote>",
                 "<b>LOCKQUOTE><ul>",
                 {}},
        // Removing line breaks never joins the pieces of a tag.
        EdgeCase{"TagSplitByReturns", "<str>\r\nong>", "<str>ong>", {}},
        EdgeCase{"TagAfterReturns", "x>\r\n<strong>\r\n\r\ny", "x><b>y", {}},
        EdgeCase{"SpacesInsideTagName", "<strong   >", "<strong\t>", {}},
        EdgeCase{"NulInsideTag", "<str\0ng>"s, "<str\0ng>"s, {}},
        // Folding does not stop at a NUL: the opener after it still counts.
        EdgeCase{"OpenerAfterNul", "\0</strong><STRONG>"s, "\0</b><b>"s, {}},
        EdgeCase{"MixedOpenerAfterNul", "\0</strong><sTRONG>"s, "\0</b><sTRONG>"s, {}},
        // Bytes of multi-byte characters pass through untouched.
        EdgeCase{"Utf8Around",
                 "中>\r\n文   <Strong>字</Strong>\xff\xfe",
                 "中>文\t<b>字</b>\xff\xfe",
                 {}},
        EdgeCase{"GbkBytes", "\xd6\xd0   \xce\xc4>\r\n", "\xd6\xd0\t\xce\xc4>", {}},
        EdgeCase{"TruncatedTagAtEnd", "<strong>x<strong", "<b>x<strong", {}},
        EdgeCase{"GreaterAtEnd", "a>", "a>", {}}, EdgeCase{"CrAtEnd", "a>\r", "a>\r", {}},
        EdgeCase{"SlashTagsNested", "<<strong>>", "<<b>>", {}},
        EdgeCase{"DoubleSlash", "<//strong><strong>", "<//strong><b>", {}}),
    CaseName());

TEST(Compact, ManyLineBreaksAfterOneTagAllGo) {
  std::string page = ">";
  // By the TwoLineBreaksAfterTag row, the literal returns pass needs one sweep per break stacked
  // after a tag. So only the engine is run on these 100000 breaks.
  for (int i = 0; i < 100000; ++i) page += "\r\n";
  page += "x";
  EXPECT_EQ(Compact(page), ">x");
}

TEST(Compact, LongSpaceRun) {
  const std::string page(100001, ' ');
  // Three spaces become one tab, leftmost first: 100001 = 3 × 33333 + 2, leaving two spaces after
  // 33333 tabs.
  EXPECT_EQ(Compact(page), std::string(33333, '\t') + "  ");
}

TEST(Compact, ResultIsNeverLongerAndEmptyOnlyForEmpty) {
  // Every page here is non-empty and has at least one byte that no pass removes, so an empty
  // result means bytes were lost.
  for (const std::string& page :
       {"x"s, ">\r\n"s, "   "s, "<strong>"s, "</blockquote><Blockquote>"s}) {
    const std::string result = Compact(page);
    // Each replacement in the table keeps or shrinks the length: ">\r\n" becomes ">", "   "
    // becomes "\t", and "<strong>" becomes "<b>".
    EXPECT_LE(result.size(), page.size());
    EXPECT_FALSE(result.empty());
  }
}

struct ReplaceCase {
  std::string text, find, replacement, expected;
};

TEST(ReplaceAll, LeftmostNonOverlappingAndNeverRescanned) {
  // "aaaa" gives "aa", not "a", because output is never searched again. The ">\r\n\r\n" row shows
  // one sweep leaving a break behind, which is why the returns pass repeats.
  const std::vector<ReplaceCase> cases = {
      {"aaaa", "aa", "a", "aa"},
      {"aaa", "aa", "b", "ba"},
      {"aXbX", "X", "XX", "aXXbXX"},
      {"abc", "abc", "", ""},
      {"", "x", "y", ""},
      {"xyz", "q", "r", "xyz"},
      {"AbAB", "ab", "-", "AbAB"},
      {"a\0b\0"s, "\0"s, "0", "a0b0"},
      {">\r\n\r\n", ">\r\n", ">", ">\r\n"},
      {"      ", "   ", "\t", "\t\t"},
      {"x", "xy", "", "x"},
  };
  for (const ReplaceCase& c : cases) {
    // The engine's ReplaceAll and the reference's must both match each row. Streaming the text and
    // pattern names a failing row.
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.expected) << c.text << " / " << c.find;
    EXPECT_EQ(literal::ReplaceAll(c.text, c.find, c.replacement), c.expected);
  }
}

TEST(Contains, ExactAndCaseSensitive) {
  EXPECT_TRUE(Contains("ab<strong>", "<strong>"));
  EXPECT_FALSE(Contains("ab<Strong>", "<strong>"));
  // Embedded NUL bytes are matched like any other byte.
  EXPECT_TRUE(Contains("a\0b"s, "\0"s));
  EXPECT_FALSE(Contains("", "x"));
  // A prefix of the pattern at the end of the text is not a match.
  EXPECT_FALSE(Contains("<stron", "<strong>"));
  // An empty pattern is found in any text.
  EXPECT_TRUE(Contains("x", ""));
}

}  // namespace
}  // namespace velqor::compaction
