// Compacting in parts: where a page is cut, what a caller gets back, and what
// happens when the caller's look at the parts fails.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "compaction/compaction.h"
#include "compaction/kernels.h"

namespace velqor::compaction {
namespace {

struct CutCase {
  const char* name;
  std::string page;
  std::size_t parts, minPart;
  std::vector<std::size_t> cuts;
};

TEST(CutPoints, OnlyBeforeALessThanSignAndNeverIntoATooShortPart) {
  const std::vector<CutCase> cases = {
      {"no '<' at all", std::string(100, 'x'), 2, 10, {}},
      {"'<' right at the half", std::string(50, 'x') + "<" + std::string(49, 'y'), 2, 10, {50}},
      {"first '<' after the half", std::string(60, 'x') + "<" + std::string(39, 'y'), 2, 10, {60}},
      {"a '<' only before the half", "<" + std::string(99, 'x'), 2, 10, {}},
      {"the only later '<' leaves too little", std::string(95, 'x') + "<abcd", 2, 10, {}},
      {"too short to cut", "<a><b><c>", 2, 10, {}},
      {"one part asked for", "<a><b><c><d>", 1, 1, {}},
      {"three parts", "<aa<bb<cc<dd<ee<ff", 3, 1, {6, 12}},
      {"three asked, room for two", "<a<b<c<d<e<f<g", 3, 5, {8}},
      {"three asked, '<' for two", std::string(40, 'x') + "<" + std::string(59, 'y'), 3, 10, {40}},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(detail::CutPoints(c.page, c.parts, c.minPart), c.cuts) << c.name;
  }
}

TEST(Compacted, PiecesAndTakeJoinThePartsInOrder) {
  // Parts compacted where they lay: "ab" from "ab??", nothing from "??",
  // "cde" from "cde".
  Compacted parts(std::string("ab??cde"), {{0, 4, 2}, {4, 0, 0}, {4, 3, 3}});
  EXPECT_EQ(parts.sizeBefore(), 7u);
  EXPECT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts.changes().removedBytes(), 2u);
  const std::vector<std::string_view> pieces = parts.Pieces();
  ASSERT_EQ(pieces.size(), 2u);  // the empty part gives no piece
  EXPECT_EQ(pieces[0], "ab");
  EXPECT_EQ(pieces[1], "cde");
  EXPECT_EQ(std::move(parts).Take(), "abcde");
  EXPECT_EQ(Compacted(std::string("whole")).Take(), "whole");
  EXPECT_TRUE(Compacted().Pieces().empty());
}

TEST(Compact, ReportsTheBytesItRemoved) {
  Changes changes;
  const std::string page = "<p>\r\n      <Strong>x</Strong>\r\n</p>";
  const std::string result = Compact(page, {}, changes);
  EXPECT_EQ(result, "<p>\t\t<b>x</b></p>");
  EXPECT_EQ(changes.bytesBefore, page.size());
  EXPECT_EQ(changes.bytesAfter, result.size());
  EXPECT_EQ(changes.removedBytes(), page.size() - result.size());
}

// A failing look at one part: nothing is compacted (the page comes back
// nowhere), and the caller gets the exception once every thread has ended.
TEST(CompactInParts, AFailingVisitorStopsBeforeAnythingIsCompacted) {
  std::string page;
  for (int i = 0; i < 200; ++i) page += "<strong>x</strong>\r\n   ";
  std::atomic<int> visits{0};
  const PartVisitor failing = [&](std::size_t part, std::string_view) {
    ++visits;
    if (part == 1) throw std::runtime_error("cannot count");
  };
  EXPECT_THROW(CompactInParts(page, {}, Split{2, 16}, failing), std::runtime_error);
  EXPECT_EQ(visits.load(), 2);
}

// The visitor sees each part's bytes as they are in the page, once.
TEST(CompactInParts, VisitorSeesThePartsOfThePage) {
  std::string page;
  for (int i = 0; i < 300; ++i) page += "<Blockquote>   y</Blockquote>\r\n";
  std::vector<std::string> seen(3);
  const Compacted result = CompactInParts(
      page, {}, Split{3, 64},
      [&](std::size_t part, std::string_view bytes) { seen.at(part) = std::string(bytes); });
  ASSERT_EQ(result.parts().size(), 3u);
  EXPECT_EQ(seen[0] + seen[1] + seen[2], page);
  EXPECT_EQ(seen[1].front(), '<');
  EXPECT_EQ(seen[2].front(), '<');
  EXPECT_EQ(Compacted(result).Take(), Compact(page));
}

}  // namespace
}  // namespace velqor::compaction
