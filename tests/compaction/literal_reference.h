// The compaction passes done the slow, literal way: every pass repeats "test
// the whole text, then replace-all each of its sequences over the whole text"
// until the test fails. Kept in the tests only, as the judge of the engine.
#pragma once

#include <string>
#include <string_view>

#include "compaction/compaction.h"

namespace velqor::compaction::literal {

// Leftmost-first, non-overlapping replacement of a non-empty `find`.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);

// A copy with A-Z lowered to a-z; every other byte, NUL included, kept.
std::string LowerAsciiCopy(std::string_view text);

// The four passes as sweeps. A tag pass whose test still holds after a sweep
// that changed nothing ends there (the literal loop would never stop).
// `sweeps`, when given, receives the number of sweeps each pass took.
struct SweepCounts {
  int returns = 0;
  int spaces2Tab = 0;
  int strongs = 0;
  int blockquotes = 0;
};
std::string Compact(std::string text, const Options& options, SweepCounts* sweeps = nullptr);

}  // namespace velqor::compaction::literal
