// The four compaction passes over a page, on bytes.
//
// Pages are handled as bytes in the narrow character set, never decoded. In
// UTF-8, GBK, Big5 and Shift-JIS a byte equal to '<', '>', space, CR or LF is
// always a whole character and never the trailing byte of another, so matching
// bytes gives exactly the character-level result, and every byte outside a
// replaced sequence passes through untouched (invalid sequences and NUL
// included).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// What the passes took out of a page.
//
// Callers that count characters derive the count after the passes from the
// count before: in UTF-8, GBK, GB18030, Big5, Shift-JIS and the EUC sets (and
// trivially in single-byte sets) the result has exactly `removedBytes` fewer
// characters than the page. Why:
//  1. Every byte the passes remove or replace is CR, LF, space, or an ASCII
//     letter of a tag name standing between "<" or "</" and ">"; what they put
//     in is TAB or an ASCII letter. In these sets a byte below 0x80 met where a
//     character may begin is a whole character of its own, and none of the
//     bytes CR, LF, TAB, space, "<", "/", ">" can be the second or a later byte
//     of another character (trail bytes are 0x40 and up, or 0x80 and up, or the
//     digits 0x30-0x39 of GB18030's four-byte forms).
//  2. So every such byte, and the byte after a "<", "/" or ">", starts a
//     character wherever it stands, in the page and in the result: a count
//     reads the text as the same characters up to the first change.
//  3. No change brings together two bytes that could then form one character
//     or make another character's sequence valid or invalid: the byte before a
//     removed CR LF run is ">" and stays; a space run keeps its first byte, as a
//     TAB, so whatever stood before and after the run stays apart, and any lead
//     byte before the run meets a TAB where it met a space, which both end it
//     as an invalid sequence of one byte; a replaced tag keeps its "<" (and
//     "/") and ">", and its kept first letters stand between them.
//  4. Hence every removed byte was one character, every replaced byte stays
//     one character, and everything else reads as before: characters after =
//     characters before - removed bytes. A byte that begins no valid character
//     counts one in both texts alike.
// Other sets (stateful ones such as ISO-2022, UTF-16, and those where "<" or
// ">" may trail another byte) must be counted again.
struct Changes {
  std::size_t bytesBefore = 0;
  std::size_t bytesAfter = 0;
  std::size_t removedBytes() const { return bytesBefore - bytesAfter; }
};

// Compact, also telling what it removed.
std::string Compact(std::string page, const Options& options, Changes& changes);

// A page compacted in parts. Each part is compacted where it lies in the page's
// own buffer, so the result is the parts' compacted bytes one after another:
// write them as pieces (writev), or Take() them as one string.
class Compacted {
 public:
  struct Part {
    std::size_t begin = 0;       // where the part lies in the buffer, before and after
    std::size_t sizeBefore = 0;  // its length in the page
    std::size_t sizeAfter = 0;   // its compacted length
  };

  Compacted() = default;
  // A result already in one piece.
  explicit Compacted(std::string text);
  Compacted(std::string buffer, std::vector<Part> parts);

  const std::vector<Part>& parts() const noexcept { return parts_; }
  std::size_t sizeBefore() const noexcept;
  std::size_t size() const noexcept;  // of the result
  Changes changes() const noexcept { return {sizeBefore(), size()}; }

  // The result's pieces, in order; views into this object, valid while it
  // lives unchanged. Empty pieces are left out.
  std::vector<std::string_view> Pieces() const;

  // The result as one string: the later parts move down inside the same buffer,
  // so no second page-sized buffer is ever held.
  std::string Take() &&;

 private:
  std::string buffer_;
  std::vector<Part> parts_;
};

// How a big page is shared out among threads.
struct Split {
  // At most this many parts, each compacted on a thread of its own (the
  // calling thread takes the first). By default the processor's cores, at
  // most two.
  std::size_t threads = DefaultThreads();
  // A page is cut only into parts at least this long: below a few MB a
  // thread costs more than it saves.
  std::size_t minPartBytes = std::size_t{4} << 20;

  static std::size_t DefaultThreads();
};

// Called once per part, on that part's thread, with the part's bytes as they
// are in the page, before anything is compacted; calls for different parts
// run at the same time. Lets a caller look at the page (count it) on the same
// threads and in the same pass as the engine.
using PartVisitor = std::function<void(std::size_t part, std::string_view bytes)>;

// Compact, on several threads for a big page. The page is cut only before '<'
// bytes, which no change ever crosses: a CR LF run and a space run end before
// any '<', and no tag holds a second '<'. The two tag tests are answered over
// the whole page (a folded "<strong>" cannot cross such a cut either) before
// any part is compacted. So the result is byte for byte that of Compact.
// If `beforeEach` throws, nothing is compacted and the exception is rethrown
// here once every thread has ended.
Compacted CompactInParts(std::string page, const Options& options = {}, const Split& split = {},
                         const PartVisitor& beforeEach = {});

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
