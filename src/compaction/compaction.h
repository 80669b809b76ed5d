// The four compaction passes over a page, on bytes.
//
// Pages are handled as bytes in the narrow character set, never decoded. In
// UTF-8, GBK, Big5 and Shift-JIS a byte equal to '<', '>', space, CR or LF is
// always a whole character and never the trailing byte of another, so matching
// bytes gives exactly the character-level result, and every byte outside a
// replaced sequence passes through untouched (invalid sequences and NUL
// included).
#pragma once

#include <string>
#include <string_view>

namespace velqor::compaction {

// One flag per pass; the passes always run in this order.
struct Options {
  bool returns = true;      // ">" CR LF ... CR LF  ->  ">"
  bool spaces2Tab = true;   // every three spaces in a run -> one TAB
  bool strongs = true;      // <strong>, <STRONG>, <Strong> and closers -> <b>, </b>
  bool blockquotes = true;  // <blockquote>, <BLOCKQUOTE>, <Blockquote> and closers -> <ul>, </ul>

  friend bool operator==(const Options&, const Options&) = default;
};

// Runs the enabled passes, in order, over `page` and returns the result.
//
// Each pass behaves as if it repeated "test the whole text, then ReplaceAll each
// of its sequences over the whole text" until the test fails:
//   returns:     a CR LF pair goes exactly when only CR LF pairs stand between it
//                and a '>' before it.
//   spaces2Tab:  a run of n spaces becomes n/3 TABs followed by n%3 spaces.
//   strongs:     only when the text holds "<strong>" in some letter case, the
//                three exact forms of the opening and closing tag are replaced;
//                other letter mixes and tags with attributes stay as they are.
//   blockquotes: the same, on the text the strongs pass left.
// The letter-case test looks at a copy with the ASCII capitals A-Z lowered to
// a-z and every other byte kept; the lowering runs over the whole text, past any
// NUL byte. The working text itself is never lowered.
// A tag pass whose test still holds after a sweep holds only because of openers
// in some other mix of letter cases ("<sTrong>"); a further sweep would change
// nothing, so the pass ends there: every tag pass takes at most one sweep.
// The result is never longer than `page`, and empty only when `page` is. Time
// is linear in the page's length whatever it holds, and the work needs no
// memory beyond the page's own buffer.
// The page is taken by value so a caller that no longer needs it can move it
// in and the work happens in its buffer without a second copy.
std::string Compact(std::string page, const Options& options = {});

// Replaces every occurrence of `find` (non-empty) in `text` by `replacement`:
// leftmost first, occurrences never overlap, and what a replacement put in is
// never searched again. Bytes compare exactly.
//   ReplaceAll("aaaa", "aa", "a")  == "aa"
//   ReplaceAll("aXbX", "X", "XX")  == "aXXbXX"
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);

// Whether `sought` occurs in `text`, comparing bytes exactly; an empty `sought`
// occurs in every text.
bool Contains(std::string_view text, std::string_view sought);

}  // namespace velqor::compaction
