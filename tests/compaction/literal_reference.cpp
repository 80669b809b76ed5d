/*
 * Compact runs each enabled option as a RunPass loop. While the pass's test finds its sequence
 * anywhere, every replacement pair is applied with ReplaceAll over the whole text in array order,
 * and one sweep is counted. Passes run in a fixed order (returns, spaces2Tab, strongs,
 * blockquotes), each on the previous pass's output. LowerAsciiCopy serves only the tag tests,
 * which match any letter case.
 */
#include "literal_reference.h"

#include <array>

namespace velqor::compaction::literal {

// Resumes after each hit, so inserted text is never rescanned: four spaces with find "   " and
// replacement "\t" give "\t " in one call.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  std::string result;
  std::size_t position = 0;
  for (;;) {
    const std::size_t hit = text.find(find, position);
    if (hit == std::string_view::npos) {
      result.append(text.substr(position));
      return result;
    }
    result.append(text.substr(position, hit - position));
    result.append(replacement);
    position = hit + find.size();
  }
}

std::string LowerAsciiCopy(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return copy;
}

namespace {

using Replacement = std::array<std::string_view, 2>;

// Runs one pass: test, sweep, test again...
template <typename Test, std::size_t N>
std::string RunPass(std::string text, Test test, const std::array<Replacement, N>& sweep,
                    int& count) {
  // The count rises even for a sweep that changed nothing, so a pass whose test held once reports
  // at least one sweep.
  while (test(text)) {
    std::string before = text;
    for (const auto& [find, replacement] : sweep) text = ReplaceAll(text, find, replacement);
    ++count;
    // Ends a pass that cannot progress, e.g. on "<sTrong>", which the tag test matches but no pair
    // replaces.
    if (text == before) break;
  }
  return text;
}

}  // namespace

std::string Compact(std::string text, const Options& options, SweepCounts* sweeps) {
  SweepCounts counts;
  // A second sweep happens only when a sweep creates a new match: ">\r\n\r\n" becomes ">\r\n"
  // after one sweep and ">" after a second, so the count is 2.
  if (options.returns) {
    text = RunPass(
        std::move(text), [](const std::string& t) { return t.find(">\r\n") != std::string::npos; },
        std::array<Replacement, 1>{{{">\r\n", ">"}}}, counts.returns);
  }
  if (options.spaces2Tab) {
    text = RunPass(
        std::move(text), [](const std::string& t) { return t.find("   ") != std::string::npos; },
        std::array<Replacement, 1>{{{"   ", "\t"}}}, counts.spaces2Tab);
  }
  if (options.strongs) {
    text = RunPass(
        std::move(text),
        [](const std::string& t) {
          return LowerAsciiCopy(t).find("<strong>") != std::string::npos;
        },
        std::array<Replacement, 6>{{{"<strong>", "<b>"},
                                    {"<STRONG>", "<b>"},
                                    {"<Strong>", "<b>"},
                                    {"</strong>", "</b>"},
                                    {"</STRONG>", "</b>"},
                                    {"</Strong>", "</b>"}}},
        counts.strongs);
  }
  if (options.blockquotes) {
    text = RunPass(
        std::move(text),
        [](const std::string& t) {
          return LowerAsciiCopy(t).find("<blockquote>") != std::string::npos;
        },
        std::array<Replacement, 6>{{{"<blockquote>", "<ul>"},
                                    {"<BLOCKQUOTE>", "<ul>"},
                                    {"<Blockquote>", "<ul>"},
                                    {"</blockquote>", "</ul>"},
                                    {"</BLOCKQUOTE>", "</ul>"},
                                    {"</Blockquote>", "</ul>"}}},
        counts.blockquotes);
  }
  if (sweeps != nullptr) *sweeps = counts;
  return text;
}

}  // namespace velqor::compaction::literal
