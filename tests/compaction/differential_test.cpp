// The engine against the literal sweeps, on many pages made from the pieces that
// matter, under every combination of options.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compaction/compaction.h"
#include "compaction/kernels.h"
#include "literal_reference.h"
#include "pieces.h"
#include "threaded_pages.h"

namespace velqor::compaction {
namespace {

using testing_pieces::Escaped;
using testing_pieces::FromPieces;
using testing_pieces::OptionsFromBits;

// The page cut into parts at its '<' bytes (two or three, the parts as short
// as one byte), compacted on threads, as pieces and joined.
void ExpectSameInParts(const std::string& page, const Options& options, unsigned bits,
                       const std::string& expected, int& failures) {
  const Split split{2 + page.size() % 2, 1};
  const Compacted parts = detail::CompactInPartsWith(detail::Best(), page, options, split, {});
  std::string pieces;
  for (std::string_view piece : parts.Pieces()) pieces += piece;
  std::string taken = Compacted(parts).Take();
  if ((pieces != expected || taken != expected || parts.size() != expected.size() ||
       parts.sizeBefore() != page.size()) &&
      ++failures <= 5) {
    ADD_FAILURE() << "in " << parts.parts().size() << " parts, options " << bits << " page \""
                  << Escaped(page) << "\"\n  expected \"" << Escaped(expected)
                  << "\"\n  pieces   \"" << Escaped(pieces) << "\"\n  taken    \"" << Escaped(taken)
                  << "\"";
  }
}

void ExpectSameAsLiteral(const std::string& page, int& failures) {
  static std::size_t pages = 0;
  const bool inParts = pages++ % testing_pieces::ThreadedPageEvery() == 0;
  for (unsigned bits = 0; bits < 16; ++bits) {
    const Options options = OptionsFromBits(bits);
    const std::string expected = literal::Compact(page, options);
    // Threads cost more than the engine on pages this short, so the parts are
    // tried under one of the sixteen option sets per page, all of them in turn.
    if (inParts && bits == page.size() % 16) {
      ExpectSameInParts(page, options, bits, expected, failures);
    }
    for (detail::Kernel kernel :
         {detail::Kernel::kScalar, detail::Kernel::kSse2, detail::Kernel::kAvx2,
          detail::Kernel::kAvx512, detail::Kernel::kAvx512Vbmi2}) {
      if (!detail::Available(kernel)) continue;
      const std::string actual = detail::CompactWith(kernel, page, options);
      if (actual != expected && ++failures <= 5) {
        ADD_FAILURE() << "kernel " << static_cast<int>(kernel) << " options " << bits << " page \""
                      << Escaped(page) << "\"\n  expected \"" << Escaped(expected)
                      << "\"\n  actual   \"" << Escaped(actual) << "\"";
      }
    }
  }
}

std::string RandomPage(std::mt19937_64& random, std::size_t maxPieces) {
  std::uniform_int_distribution<std::size_t> count(0, maxPieces);
  std::vector<std::uint8_t> choices(count(random));
  // A page made mostly of a few pieces gives long runs of the same kind.
  std::uniform_int_distribution<int> byte(0, 255);
  const bool clustered = random() % 4 == 0;
  const std::uint8_t a = static_cast<std::uint8_t>(byte(random));
  const std::uint8_t b = static_cast<std::uint8_t>(byte(random));
  for (std::uint8_t& choice : choices) {
    const int r = byte(random);
    choice = clustered && r < 200 ? (r % 2 ? a : b) : static_cast<std::uint8_t>(r);
  }
  return FromPieces(choices);
}

TEST(Differential, ShortRandomPages) {
  std::mt19937_64 random(20261213);
  int failures = 0;
  for (int i = 0; i < 20000 && failures == 0; ++i)
    ExpectSameAsLiteral(RandomPage(random, 24), failures);
}

// Long enough to cross the blocks that a vectorised scan works in.
TEST(Differential, LongRandomPages) {
  std::mt19937_64 random(7);
  int failures = 0;
  for (int i = 0; i < 1500 && failures == 0; ++i)
    ExpectSameAsLiteral(RandomPage(random, 400), failures);
}

// Long pages with few changes far apart: the engine moves unchanged bytes in
// different ways depending on how far the output trails and how near the end
// it is.
TEST(Differential, SparseChangesInLongPages) {
  std::mt19937_64 random(99);
  const auto pieces = testing_pieces::Pieces();
  int failures = 0;
  for (int i = 0; i < 200 && failures == 0; ++i) {
    std::string page(1 + random() % 16000, 'x');
    for (std::uint64_t n = random() % 40; n > 0; --n) {
      const std::size_t at = random() % (page.size() + 1);
      page.insert(at, pieces[random() % pieces.size()]);
    }
    ExpectSameAsLiteral(page, failures);
  }
}

// Every piece at every offset near the start, across the first block boundaries
// and at the very end, amid filler that holds nothing special.
TEST(Differential, EachPieceAtEachOffset) {
  int failures = 0;
  for (std::string_view piece : testing_pieces::Pieces()) {
    for (std::size_t before = 0; before < 140 && failures == 0; ++before) {
      for (std::size_t after :
           {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{17}, std::size_t{70}}) {
        std::string page(before, 'x');
        page += piece;
        page += "<strong>";
        page += piece;
        page.append(after, 'y');
        ExpectSameAsLiteral(page, failures);
      }
    }
  }
}

// Runs of returns and spaces of every length around the block size.
TEST(Differential, RunsOfEveryLength) {
  int failures = 0;
  for (std::size_t offset : {0u, 1u, 15u, 31u, 63u}) {
    for (std::size_t length = 0; length < 200 && failures == 0; ++length) {
      const std::string lead(offset, 'q');
      std::string returns = lead + ">";
      for (std::size_t i = 0; i < length; ++i) returns += "\r\n";
      ExpectSameAsLiteral(returns + "z", failures);
      ExpectSameAsLiteral(returns + "\r", failures);
      ExpectSameAsLiteral(lead + std::string(length, ' ') + "z", failures);
      ExpectSameAsLiteral(lead + std::string(length, ' '), failures);
    }
  }
}

// Every change that can reach past the block it begins in, ending at every
// offset around the first block edges and around edges deep in the page, and
// more changes right after it: a kernel that squeezes whole blocks carries what
// such a change does into the next block, and takes its first blocks, its main
// run of blocks and its last bytes in different ways, so these pages cross
// every kind of seam in every place.
TEST(Differential, ChangesAcrossEveryBlockEdge) {
  const std::string returns40 = [] {
    std::string page = ">";
    for (int i = 0; i < 40; ++i) page += "\r\n";
    return page;
  }();
  const std::vector<std::string> changes = {
      ">\r\n",
      ">\r\n\r\n\r\n",
      returns40,
      ">\r\n\r",
      "<strong>",
      "<STRONG>",
      "<Strong>",
      "</strong>",
      "</Strong>",
      "<blockquote>",
      "<BLOCKQUOTE>",
      "</Blockquote>",
      "</BLOCKQUOTE>",
      "<sTrong>",
      "</blockQUOTE>",
      "<strong>\r\n\r\n    ",
      "</BLOCKQUOTE>\r\n   x",
      "<",
      "</",
      "<s",
      "</b",
      "  ",
      "   ",
      "    ",
      "     ",
      std::string(13, ' '),
      std::string(70, ' '),
  };
  const std::vector<std::string> afterwards = {"", "y", "   <Strong>x>\r\n  ", "</strong>"};
  std::vector<std::size_t> befores;
  for (std::size_t before = 40; before < 140; ++before) befores.push_back(before);
  for (std::size_t before = 320; before < 384; ++before) befores.push_back(before);
  int failures = 0;
  for (std::size_t before : befores) {
    if (failures != 0) break;
    for (const std::string& change : changes) {
      for (const std::string& after : afterwards) {
        // Both tag passes act, so their tags change wherever they stand.
        const std::string lead = "<STRONG><Blockquote>";
        ExpectSameAsLiteral(lead + std::string(before - lead.size(), 'x') + change + after,
                            failures);
      }
    }
  }
}

}  // namespace
}  // namespace velqor::compaction
