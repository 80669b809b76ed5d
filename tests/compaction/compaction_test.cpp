#include "compaction/compaction.h"

#include <gtest/gtest.h>

#include "compaction/report.h"

namespace velqor::compaction {
namespace {

TEST(Compact, AllPassesTogether) {
  EXPECT_EQ(Compact("<blockquote>\r\n<strong>word</strong>\r\n</blockquote>"),
            "<ul><b>word</b></ul>");
}

TEST(Report, PercentDropsTheFractionBeforeSubtracting) {
  EXPECT_EQ(PercentSaved("250", "199"), 21);
}

}  // namespace
}  // namespace velqor::compaction
