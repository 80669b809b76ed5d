// The engine's scan, shared by the translation units that build it for different
// instruction sets. Everything here has internal linkage on purpose: each unit
// gets its own copy, compiled for its own instruction set, so no function built
// for a wider set can be picked by the linker for a narrower one.
//
// One fused, in-place scan does the work of all four passes.
//
// Why one scan is enough:
// - Returns: a sweep removes one CR LF pair after every '>', so the sweeps together
//   remove every pair of the run of pairs that follows a '>'.
// - Spaces: one sweep turns a run of n spaces into n/3 TABs and n%3 spaces, and no
//   run of three is left, so no second sweep happens. Removing CR LF after a '>'
//   cannot join two space runs, since the '>' stays between them.
// - Tags: every tag, opening or closing, starts with '<' and holds no other '<' or
//   '>', so no two can overlap and the six replacements of a sweep act like one
//   left-to-right scan. The first two passes never touch bytes inside a tag and
//   cannot join pieces into one (they only remove bytes right after a '>', which
//   only ends a tag), and a replaced "<b>" or "</b>" can never begin a blockquote
//   tag: its "<b" or "</b" is followed by its own '>', never by "lockquote>". So
//   the two tag tests read the same on the page as given as on the text each pass
//   sees, and the exact forms sit where they sat.
// - After one tag sweep no exact opening form is left and none can be formed. When
//   the folded test still holds, only mixed-case openers ("<sTrong>") remain, which
//   no further sweep changes, so the pass ends after that one sweep.
//
// So the engine first answers the two folded tag tests (stopping at the first
// hit), then makes one scan. The scan keeps a write position that never passes
// the read position (every replacement is shorter than what it replaces), so it
// works inside the page's own buffer and, until the first change, writes nothing.
// Candidate positions are found 64 bytes at a time as a bit mask, by vector
// compares where the processor has them; only set bits are looked at closely,
// and unchanged bytes move in fixed-width copies. A kernel that can squeeze a
// block's kept bytes together (AVX2 and AVX-512, squeeze.h) instead works out
// a whole block's changes as masks of bytes to drop and to replace and writes
// the block out in one go, from the first change on; what a change that goes
// on past its block does to the next block is carried into it as a few bits.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "compaction/compaction.h"
#include "compaction/kernels.h"

namespace velqor::compaction::detail {

// The AVX2 and AVX-512 builds of the scan, each from its own translation unit;
// only called when the processor has the instructions.
TagTests TestTagsAvx2(const unsigned char* begin, std::size_t size, const Options& options);
TagTests TestTagsAvx512(const unsigned char* begin, std::size_t size, const Options& options);
TagTests TestTagsAvx512Vbmi2(const unsigned char* begin, std::size_t size, const Options& options);
std::size_t CompactRangeAvx2(unsigned char* begin, std::size_t size, const Options& options,
                             TagTests tags);
std::size_t CompactRangeAvx512(unsigned char* begin, std::size_t size, const Options& options,
                               TagTests tags);
std::size_t CompactRangeAvx512Vbmi2(unsigned char* begin, std::size_t size, const Options& options,
                                    TagTests tags);

// Internal linkage on purpose; see the top of this file.
namespace {

using Byte = unsigned char;

constexpr std::size_t kBlock = 64;
constexpr std::size_t kLookahead = 3;  // a candidate looks at up to three bytes after it
constexpr std::size_t kPrefetchDistance = 2048;

// The letters that make a '<' a possible tag: "<st", "<bl", "</st", "</bl" in any
// letter case. A letter of a pass that does not act is 0, which no byte matches
// once OR-ed with 0x20.
struct TagLetters {
  Byte s = 0, t = 0, b = 0, l = 0;
};

constexpr Byte Fold(Byte c) { return static_cast<Byte>(c | 0x20); }

constexpr Byte LowerAscii(Byte c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Byte>(c + ('a' - 'A')) : c;
}

// Kernels mark position j of a 64-byte block when byte j and the bytes after it
// may start a change:
//   R: '>' then CR;  S: three spaces;  T: '<' then a tag's first two letters in
//   any case, or with C also '<' '/' and those letters.
// The marks are a superset; the scan checks each one exactly.
struct ScalarKernel {
  using Consts = TagLetters;
  static Consts Prepare(TagLetters letters) { return letters; }

  template <bool R, bool S, bool T, bool C = T>
  static std::uint64_t Block(const Byte* p, const Consts& letters) {
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < kBlock; ++j) {
      const Byte* q = p + j;
      bool hit = false;
      if constexpr (R) hit = hit || (q[0] == '>' && q[1] == '\r');
      if constexpr (S) hit = hit || (q[0] == ' ' && q[1] == ' ' && q[2] == ' ');
      if constexpr (T) {
        if (q[0] == '<') {
          const Byte* n = (C && q[1] == '/') ? q + 2 : q + 1;
          const Byte f1 = Fold(n[0]), f2 = Fold(n[1]);
          hit = hit || (f1 == letters.s && f2 == letters.t) || (f1 == letters.b && f2 == letters.l);
        }
      }
      mask |= static_cast<std::uint64_t>(hit) << j;
    }
    return mask;
  }

  // Number of whole CR LF pairs at the start of [p, end).
  static std::size_t ReturnPairs(const Byte* p, const Byte* end) {
    std::size_t pairs = 0;
    while (end - p >= 2 && p[0] == '\r' && p[1] == '\n') p += 2, ++pairs;
    return pairs;
  }

  // Number of spaces at the start of [p, end).
  static std::size_t SpaceRun(const Byte* p, const Byte* end) {
    const Byte* q = p;
    while (q != end && *q == ' ') ++q;
    return static_cast<std::size_t>(q - p);
  }
};

// Enough CR LF pairs for the widest vector.
inline constexpr auto kCrLfPairs = [] {
  std::array<Byte, 64> pairs{};
  for (std::size_t i = 0; i < pairs.size(); i += 2) pairs[i] = '\r', pairs[i + 1] = '\n';
  return pairs;
}();

// The same marks, Vec::kWidth bytes at a time. Vec wraps one instruction set's
// byte vectors V and its comparison results M: Load (unaligned), Splat, Fold
// (OR with 0x20), Eq, And, Or, None and Bits (one bit per byte, lowest first).
template <typename Vec>
struct VectorKernel {
  using V = typename Vec::V;
  static constexpr std::size_t kWidth = Vec::kWidth;
  using M = typename Vec::M;
  static constexpr std::uint64_t kAll =
      kWidth == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kWidth) - 1;

  // The splatted bytes, made once per scan rather than once per block.
  struct Consts {
    V gt, cr, space, lt, slash, caseBit, s, t, b, l;
  };
  static Consts Prepare(TagLetters letters) {
    return {Vec::Splat('>'),       Vec::Splat('\r'),      Vec::Splat(' '),
            Vec::Splat('<'),       Vec::Splat('/'),       Vec::Splat(0x20),
            Vec::Splat(letters.s), Vec::Splat(letters.t), Vec::Splat(letters.b),
            Vec::Splat(letters.l)};
  }

  template <bool R, bool S, bool T, bool C = T>
  [[gnu::always_inline]] static std::uint64_t Block(const Byte* p, const Consts& k) {
    const V gt = k.gt, cr = k.cr, space = k.space, lt = k.lt, slash = k.slash, caseBit = k.caseBit,
            s = k.s, t = k.t, b = k.b, l = k.l;
    std::uint64_t mask = 0;
    for (std::size_t lane = 0; lane < kBlock; lane += kWidth) {
      const Byte* q = p + lane;
      const V v0 = Vec::Load(q), v1 = Vec::Load(q + 1), v2 = Vec::Load(q + 2);
      M hit = Vec::None();
      if constexpr (R) hit = Vec::Or(hit, Vec::And(Vec::Eq(v0, gt), Vec::Eq(v1, cr)));
      if constexpr (S) {
        hit = Vec::Or(
            hit, Vec::And(Vec::And(Vec::Eq(v0, space), Vec::Eq(v1, space)), Vec::Eq(v2, space)));
      }
      if constexpr (T) {
        const V f1 = Vec::Fold(v1, caseBit), f2 = Vec::Fold(v2, caseBit);
        M name = Vec::Or(Vec::And(Vec::Eq(f1, s), Vec::Eq(f2, t)),
                         Vec::And(Vec::Eq(f1, b), Vec::Eq(f2, l)));
        if constexpr (C) {
          const V f3 = Vec::Fold(Vec::Load(q + 3), caseBit);
          const M closingName = Vec::Or(Vec::And(Vec::Eq(f2, s), Vec::Eq(f3, t)),
                                        Vec::And(Vec::Eq(f2, b), Vec::Eq(f3, l)));
          name = Vec::Or(name, Vec::And(Vec::Eq(v1, slash), closingName));
        }
        hit = Vec::Or(hit, Vec::And(Vec::Eq(v0, lt), name));
      }
      mask |= Vec::Bits(hit) << lane;
    }
    return mask;
  }

  static std::size_t ReturnPairs(const Byte* p, const Byte* end) {
    const V pattern = Vec::Load(kCrLfPairs.data());
    std::size_t pairs = 0;
    while (static_cast<std::size_t>(end - p) >= kWidth) {
      const std::uint64_t other = Vec::Bits(Vec::Eq(Vec::Load(p), pattern)) ^ kAll;
      if (other != 0) return pairs + static_cast<std::size_t>(std::countr_zero(other)) / 2;
      p += kWidth;
      pairs += kWidth / 2;
    }
    return pairs + ScalarKernel::ReturnPairs(p, end);
  }

  static std::size_t SpaceRun(const Byte* p, const Byte* end) {
    const V space = Vec::Splat(' ');
    const Byte* q = p;
    while (static_cast<std::size_t>(end - q) >= kWidth) {
      const std::uint64_t other = Vec::Bits(Vec::Eq(Vec::Load(q), space)) ^ kAll;
      if (other != 0) {
        return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(other));
      }
      q += kWidth;
    }
    return static_cast<std::size_t>(q - p) + ScalarKernel::SpaceRun(q, end);
  }
};

// The candidate mask of the block at `at`, bits at or past `end` cleared. Near the
// end the bytes go through a zero-padded copy: NUL completes no candidate.
template <typename K, bool R, bool S, bool T, bool C = T>
[[gnu::always_inline]] inline std::uint64_t BlockMask(const Byte* at, const Byte* end,
                                                      const typename K::Consts& letters) {
  const auto left = static_cast<std::size_t>(end - at);
  if (left >= kBlock + kLookahead) return K::template Block<R, S, T, C>(at, letters);
  Byte padded[kBlock + 32] = {};
  std::memcpy(padded, at, left < kBlock + kLookahead ? left : kBlock + kLookahead);
  std::uint64_t mask = K::template Block<R, S, T, C>(padded, letters);
  if (left < kBlock) mask &= (std::uint64_t{1} << left) - 1;
  return mask;
}

// A replacement tag padded to eight bytes, so that it is stored with one fixed-size
// copy; every tag it replaces is at least eight bytes long, so the padding only
// lands on bytes of the replaced tag.
struct Replacement {
  char bytes[8];
  std::size_t length;
};

// The replaced letter cases of a tag name are all small, all capitals, or a
// capital and then small letters: so after the first letter the rest is either
// all small (first letter of either case) or all capitals (capital first).
struct TagForms {
  Byte small, capital;           // the first letter
  std::string_view smallRest;    // the rest of the name in small letters, and '>'
  std::string_view capitalRest;  // the same in capitals
  Replacement opening, closing;
};

constexpr TagForms kStrong{'s', 'S', "trong>", "TRONG>", {"<b>", 3}, {"</b>", 4}};
constexpr TagForms kBlockquote{'b', 'B', "lockquote>", "LOCKQUOTE>", {"<ul>", 4}, {"</ul>", 5}};

// Length of the exact-form name and '>' of `Tag` at `name`, or 0.
template <const TagForms& Tag>
std::size_t ExactName(const Byte* name, const Byte* end) {
  constexpr std::size_t kRest = Tag.smallRest.size();
  static_assert(Tag.capitalRest.size() == kRest);
  if (static_cast<std::size_t>(end - name) < 1 + kRest) return 0;
  if (*name != Tag.small && *name != Tag.capital) return 0;
  if (std::memcmp(name + 1, Tag.smallRest.data(), kRest) == 0 ||
      (*name == Tag.capital && std::memcmp(name + 1, Tag.capitalRest.data(), kRest) == 0)) {
    return 1 + kRest;
  }
  return 0;
}

// The exact-form tag (opening or closing) at p, of a pass whose test holds:
// its length, or 0, and which tag it is.
std::size_t ExactTag(const Byte* p, const Byte* end, TagTests tags, const TagForms*& tag,
                     bool& closing) {
  const Byte* name = p + 1;
  closing = name != end && *name == '/';
  if (closing) ++name;
  if (name == end) return 0;
  std::size_t length = 0;
  if (Fold(*name) == 's') {
    if (tags.strong) length = ExactName<kStrong>(name, end), tag = &kStrong;
  } else if (tags.blockquote) {
    length = ExactName<kBlockquote>(name, end), tag = &kBlockquote;
  }
  return length == 0 ? 0 : static_cast<std::size_t>(name - p) + length;
}

bool FoldedAt(const Byte* p, const Byte* end, std::string_view lower) {
  if (static_cast<std::size_t>(end - p) < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (LowerAscii(p[i]) != static_cast<Byte>(lower[i])) return false;
  }
  return true;
}

// The two tag tests: does the page hold "<strong>" / "<blockquote>" once A-Z are
// folded (and only those; a NUL does not end the folding)? Only the tests asked
// for are made, and the scan stops once they hold.
template <typename K>
TagTests FoldedTagTests(const Byte* begin, const Byte* end, bool wantStrong, bool wantBlockquote) {
  TagTests found;
  TagLetters letters;
  if (wantStrong) letters.s = 's', letters.t = 't';
  if (wantBlockquote) letters.b = 'b', letters.l = 'l';
  const typename K::Consts consts = K::Prepare(letters);
  for (const Byte* at = begin; at < end; at += kBlock) {
    std::uint64_t mask = BlockMask<K, false, false, true, false>(at, end, consts);
    __builtin_prefetch(
        static_cast<std::size_t>(end - at) > kPrefetchDistance ? at + kPrefetchDistance : end);
    while (mask != 0) {
      const Byte* p = at + std::countr_zero(mask);
      mask &= mask - 1;
      if (wantStrong && !found.strong && FoldedAt(p, end, "<strong>")) found.strong = true;
      if (wantBlockquote && !found.blockquote && FoldedAt(p, end, "<blockquote>")) {
        found.blockquote = true;
      }
      if (found.strong == wantStrong && found.blockquote == wantBlockquote) return found;
    }
  }
  return found;
}

// The rest of a page from `at`, squeezed block by block; in squeeze.h, which a
// kernel that compresses whole blocks includes.
template <typename K, bool R, bool S, bool T>
std::size_t SqueezeRest(Byte* base, std::size_t size, std::size_t at, std::size_t out,
                        const typename K::Consts& consts);

// The fused scan over [base, base + size); returns the compacted length.
template <typename K, bool R, bool S, bool T>
std::size_t Scan(Byte* base, std::size_t size, TagLetters letters, TagTests tags) {
  const typename K::Consts consts = K::Prepare(letters);
  const Byte* const end = base + size;
  std::size_t read = 0;   // first input byte not yet written out or dropped
  std::size_t write = 0;  // end of the output; never past `read`
  // Moves the unchanged bytes [read, upTo) to the output.
  auto keepUpTo = [&](std::size_t upTo) {
    const std::size_t length = upTo - read;
    if (write != read) {
      // Once the output trails the input by 64 bytes or more, bytes move only
      // within the block being scanned (the rest of a block is moved at its end),
      // so one fixed 64-byte copy moves a stretch: what it carries past the
      // stretch lands in output space that the next bytes overwrite, never on
      // unread input.
      if (read - write >= 64 && length <= 64 && read + 64 <= size) {
        std::memcpy(base + write, base + read, 64);
      } else {
        std::memmove(base + write, base + read, length);
      }
    }
    write += length;
    read = upTo;
  };
  auto put = [&](const Replacement& replacement) {
    std::memcpy(base + write, replacement.bytes, sizeof replacement.bytes);
    write += replacement.length;
  };

  // CR LF pairs at `from`, with a quick answer for the usual single line break.
  auto returnPairs = [&](std::size_t from) -> std::size_t {
    if (from + 4 > size) return K::ReturnPairs(base + from, end);
    if (std::memcmp(base + from, "\r\n", 2) != 0) return 0;
    if (std::memcmp(base + from + 2, "\r\n", 2) != 0) return 1;
    return K::ReturnPairs(base + from, end);
  };
  // Length of the space run at `from`; an indentation usually ends within
  // eight bytes, which one word answers.
  auto spaceRun = [&](std::size_t from) -> std::size_t {
    if (from + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, base + from, 8);
      word ^= 0x2020202020202020;  // spaces become zero bytes
      if (word != 0) {
        const int zeroBits = std::endian::native == std::endian::little ? std::countr_zero(word)
                                                                        : std::countl_zero(word);
        return static_cast<std::size_t>(zeroBits) / 8;
      }
    }
    return K::SpaceRun(base + from, end);
  };
  // A run of three or more spaces at `read` becomes TABs and what is left over;
  // everything before `read` must already be out.
  auto spaces = [&](std::size_t run) {
    const std::size_t tabs = run / 3;
    // Sixteen TABs and then two spaces are stored whole when they fit below the
    // end of the run, which is the usual case of an indentation.
    if (tabs <= 16 && write + 16 <= read + run) {
      static constexpr Byte kTabs[16] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                         '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
      std::memcpy(base + write, kTabs, 16);
      std::memcpy(base + write + tabs, "  ", 2);
    } else {
      std::memset(base + write, '\t', tabs);
      std::memset(base + write + tabs, ' ', run % 3);
    }
    write += tabs + run % 3;
    read += run;
  };
  // After a '>' whose line breaks went, the next line's indentation usually
  // follows at once; taking it here saves a trip through the mask.
  auto spacesAfterReturns = [&] {
    if constexpr (S) {
      if (read + 3 <= size && std::memcmp(base + read, "   ", 3) == 0) {
        spaces(spaceRun(read));
      }
    }
  };

  std::size_t block = 0;
  while (block < size) {
    // No mark below `block` is pending: read == block here, or read is below it
    // and the bytes between are unchanged ones still to be moved.
    // Asking for the bytes a few blocks ahead keeps the scan from waiting on
    // memory when the page is larger than the caches: the work between two
    // blocks varies too much for the processor's own guess to keep pace.
    __builtin_prefetch(base + std::min(block + kPrefetchDistance, size));
    if constexpr (requires { K::kCompresses; }) {
      // A kernel that can squeeze a block in registers takes over at the first
      // block after the first change and squeezes every block to the end. Until
      // then the general path goes on, as it stores nothing while the output
      // is the input: a page that needs no change is only read.
      if (write != read) {
        if (read < block) keepUpTo(block);
        return SqueezeRest<K, R, S, T>(base, size, block, write, consts);
      }
    }
    std::uint64_t mask = BlockMask<K, R, S, T>(base + block, end, consts);
    while (mask != 0) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(mask));
      const Byte c = base[at];
      if (R && c == '>') {
        const std::size_t pairs = returnPairs(at + 1);
        if (pairs != 0) {
          keepUpTo(at + 1);
          read += 2 * pairs;
          spacesAfterReturns();
        }
      } else if (S && c == ' ') {
        keepUpTo(at);
        spaces(spaceRun(at));
      } else if (T && c == '<') {
        bool closing = false;
        const TagForms* tag = nullptr;
        const std::size_t length = ExactTag(base + at, end, tags, tag, closing);
        if (length != 0) {
          keepUpTo(at);
          put(closing ? tag->closing : tag->opening);
          read += length;
          // The tag's own '>' may be followed by line breaks that the returns pass
          // already took away.
          if constexpr (R) {
            const std::size_t pairs = returnPairs(read);
            if (pairs != 0) {
              read += 2 * pairs;
              spacesAfterReturns();
            }
          }
        }
      }
      const std::size_t next = (read > at ? read : at + 1) - block;
      mask = next >= kBlock ? 0 : mask & (~std::uint64_t{0} << next);
    }
    block += kBlock;
    // Moving the rest of the block now keeps every move within one block, so a
    // single fixed-width copy does it: no loop whose length the processor would
    // have to guess. While the output trails by less than that width, the bytes
    // wait instead and go in one longer move later.
    if (read < block) {
      if (read - write >= 64 && block <= size) keepUpTo(block);
    } else {
      block = read;
    }
  }
  keepUpTo(size);
  return write;
}

template <typename K, bool R, bool S>
std::size_t ScanWithTags(Byte* base, std::size_t size, TagLetters letters, TagTests tags) {
  if (tags.strong || tags.blockquote) return Scan<K, R, S, true>(base, size, letters, tags);
  return Scan<K, R, S, false>(base, size, letters, tags);
}

template <typename K>
TagTests TestTags(const Byte* begin, std::size_t size, const Options& options) {
  if (!options.strongs && !options.blockquotes) return {};
  return FoldedTagTests<K>(begin, begin + size, options.strongs, options.blockquotes);
}

template <typename K>
std::size_t CompactRange(Byte* base, std::size_t size, const Options& options, TagTests tags) {
  tags.strong = tags.strong && options.strongs;
  tags.blockquote = tags.blockquote && options.blockquotes;
  TagLetters letters;
  if (tags.strong) letters.s = 's', letters.t = 't';
  if (tags.blockquote) letters.b = 'b', letters.l = 'l';

  if (options.returns) {
    return options.spaces2Tab ? ScanWithTags<K, true, true>(base, size, letters, tags)
                              : ScanWithTags<K, true, false>(base, size, letters, tags);
  }
  if (options.spaces2Tab) return ScanWithTags<K, false, true>(base, size, letters, tags);
  if (tags.strong || tags.blockquote)
    return ScanWithTags<K, false, false>(base, size, letters, tags);
  return size;
}

}  // namespace
}  // namespace velqor::compaction::detail
