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
//   only ends a tag), and "<b>" or "</b>" can never begin a blockquote tag because
//   of their own '>' and 'b'. So the two tag tests read the same on the page as
//   given as on the text each pass sees, and the exact forms sit where they sat.
// - After one tag sweep no exact opening form is left and none can be formed. When
//   the folded test still holds, only mixed-case openers ("<sTrong>") remain, which
//   no further sweep changes, so the pass ends after that one sweep.
//
// The scan keeps a write position that never passes the read position (every
// replacement is shorter than what it replaces), so it works inside the page's own
// buffer, and it copies the bytes between two changes with one memmove. Candidate
// positions are found 64 bytes at a time as a bit mask; only set bits are looked
// at more closely.
#include "compaction.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELQOR_HAVE_SSE2 1
#endif

namespace velqor::compaction {
namespace detail {
namespace {

using Byte = unsigned char;

constexpr std::size_t kBlock = 64;
constexpr std::size_t kLookahead = 3;  // a candidate looks at up to three bytes after it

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

// Marks position j when byte j and the bytes after it may start a change:
//   R: '>' then CR;  S: three spaces;  T: '<', an optional '/', then a tag's first
//   two letters in any case.
struct ScalarKernel {
  template <bool R, bool S, bool T>
  static std::uint64_t Block(const Byte* p, const TagLetters& letters) {
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < kBlock; ++j) {
      const Byte* q = p + j;
      bool hit = false;
      if constexpr (R) hit = hit || (q[0] == '>' && q[1] == '\r');
      if constexpr (S) hit = hit || (q[0] == ' ' && q[1] == ' ' && q[2] == ' ');
      if constexpr (T) {
        if (q[0] == '<') {
          const Byte* n = q[1] == '/' ? q + 2 : q + 1;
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

#if VELQOR_HAVE_SSE2
struct Sse2Kernel {
  static __m128i Load(const Byte* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i Splat(Byte c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static int Movemask(__m128i v) { return _mm_movemask_epi8(v); }

  template <bool R, bool S, bool T>
  static std::uint64_t Block(const Byte* p, const TagLetters& letters) {
    const __m128i gt = Splat('>'), cr = Splat('\r'), space = Splat(' '), lt = Splat('<'),
                  slash = Splat('/'), caseBit = Splat(0x20), s = Splat(letters.s),
                  t = Splat(letters.t), b = Splat(letters.b), l = Splat(letters.l);
    std::uint64_t mask = 0;
    for (std::size_t lane = 0; lane < kBlock; lane += 16) {
      const Byte* q = p + lane;
      const __m128i v0 = Load(q), v1 = Load(q + 1), v2 = Load(q + 2);
      __m128i hit = _mm_setzero_si128();
      if constexpr (R) {
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v0, gt), _mm_cmpeq_epi8(v1, cr)));
      }
      if constexpr (S) {
        const __m128i three =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v0, space), _mm_cmpeq_epi8(v1, space)),
                          _mm_cmpeq_epi8(v2, space));
        hit = _mm_or_si128(hit, three);
      }
      if constexpr (T) {
        const __m128i v3 = Load(q + 3);
        const __m128i f1 = _mm_or_si128(v1, caseBit), f2 = _mm_or_si128(v2, caseBit),
                      f3 = _mm_or_si128(v3, caseBit);
        const __m128i opening =
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(f1, s), _mm_cmpeq_epi8(f2, t)),
                         _mm_and_si128(_mm_cmpeq_epi8(f1, b), _mm_cmpeq_epi8(f2, l)));
        const __m128i closing = _mm_and_si128(
            _mm_cmpeq_epi8(v1, slash),
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(f2, s), _mm_cmpeq_epi8(f3, t)),
                         _mm_and_si128(_mm_cmpeq_epi8(f2, b), _mm_cmpeq_epi8(f3, l))));
        hit = _mm_or_si128(hit,
                           _mm_and_si128(_mm_cmpeq_epi8(v0, lt), _mm_or_si128(opening, closing)));
      }
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(Movemask(hit))) << lane;
    }
    return mask;
  }

  static std::size_t ReturnPairs(const Byte* p, const Byte* end) {
    const __m128i pattern = _mm_set1_epi16(static_cast<short>('\r' | ('\n' << 8)));
    std::size_t pairs = 0;
    while (end - p >= 16) {
      const unsigned equal =
          static_cast<unsigned>(Movemask(_mm_cmpeq_epi8(Load(p), pattern))) ^ 0xFFFFu;
      if (equal != 0) return pairs + static_cast<std::size_t>(std::countr_zero(equal)) / 2;
      p += 16;
      pairs += 8;
    }
    return pairs + ScalarKernel::ReturnPairs(p, end);
  }

  static std::size_t SpaceRun(const Byte* p, const Byte* end) {
    const __m128i space = Splat(' ');
    const Byte* q = p;
    while (end - q >= 16) {
      const unsigned other =
          static_cast<unsigned>(Movemask(_mm_cmpeq_epi8(Load(q), space))) ^ 0xFFFFu;
      if (other != 0) {
        return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(other));
      }
      q += 16;
    }
    return static_cast<std::size_t>(q - p) + ScalarKernel::SpaceRun(q, end);
  }
};
#endif

// The candidate mask of the block at `at`, bits at or past `end` cleared. Near the
// end the bytes go through a zero-padded copy: NUL completes no candidate.
template <typename K, bool R, bool S, bool T>
std::uint64_t BlockMask(const Byte* at, const Byte* end, const TagLetters& letters) {
  const auto left = static_cast<std::size_t>(end - at);
  if (left >= kBlock + kLookahead) return K::template Block<R, S, T>(at, letters);
  Byte padded[kBlock + 16] = {};
  std::memcpy(padded, at, left < kBlock + kLookahead ? left : kBlock + kLookahead);
  std::uint64_t mask = K::template Block<R, S, T>(padded, letters);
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

struct TagForms {
  std::string_view forms[3];  // the three replaced letter cases, each with its '>'
  Replacement opening, closing;
};

constexpr TagForms kStrong{{"strong>", "STRONG>", "Strong>"}, {"<b>", 3}, {"</b>", 4}};
constexpr TagForms kBlockquote{
    {"blockquote>", "BLOCKQUOTE>", "Blockquote>"}, {"<ul>", 4}, {"</ul>", 5}};

void Copy16(Byte* to, const Byte* from) {
  Byte chunk[16];
  std::memcpy(chunk, from, 16);
  std::memcpy(to, chunk, 16);
}

// Length of the exact-form tag (opening or closing) of `tag` at p, or 0.
std::size_t ExactTagLength(const Byte* p, const Byte* end, const TagForms& tag, bool& closing) {
  const Byte* name = p + 1;
  closing = name != end && *name == '/';
  if (closing) ++name;
  const auto left = static_cast<std::size_t>(end - name);
  for (std::string_view form : tag.forms) {
    if (left >= form.size() && std::memcmp(name, form.data(), form.size()) == 0) {
      return static_cast<std::size_t>(name - p) + form.size();
    }
  }
  return 0;
}

bool FoldedAt(const Byte* p, const Byte* end, std::string_view lower) {
  if (static_cast<std::size_t>(end - p) < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (LowerAscii(p[i]) != static_cast<Byte>(lower[i])) return false;
  }
  return true;
}

struct TagTests {
  bool strong = false, blockquote = false;
};

// The two tag tests: does the page hold "<strong>" / "<blockquote>" once A-Z are
// folded? Only the tests asked for are made, and the scan stops once they hold.
template <typename K>
TagTests FoldedTagTests(const Byte* begin, const Byte* end, bool wantStrong, bool wantBlockquote) {
  TagTests found;
  TagLetters letters;
  if (wantStrong) letters.s = 's', letters.t = 't';
  if (wantBlockquote) letters.b = 'b', letters.l = 'l';
  for (const Byte* at = begin; at < end; at += kBlock) {
    std::uint64_t mask = BlockMask<K, false, false, true>(at, end, letters);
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

// The fused scan over [base, base + size); returns the compacted length.
template <typename K, bool R, bool S, bool T>
std::size_t Scan(Byte* base, std::size_t size, const TagLetters& letters, const TagTests& tags) {
  const Byte* const end = base + size;
  std::size_t read = 0;   // first input byte not yet written out or dropped
  std::size_t write = 0;  // end of the output; never past `read`
  // Moves the unchanged bytes [read, upTo) to the output.
  auto keepUpTo = [&](std::size_t upTo) {
    const std::size_t length = upTo - read;
    if (write != read) {
      // Once the output trails the input by 16 bytes or more, whole 16-byte
      // copies may run past the end of the kept bytes: what they spill lands in
      // output space that the next bytes overwrite, never on unread input.
      if (read - write >= 16 && length <= 256 && upTo + 16 <= size) {
        for (std::size_t i = 0; i < length; i += 16) Copy16(base + write + i, base + read + i);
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

  std::size_t block = 0;
  while (block < size) {
    std::uint64_t mask = BlockMask<K, R, S, T>(base + block, end, letters);
    if (read > block) mask &= ~std::uint64_t{0} << (read - block);
    while (mask != 0) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(mask));
      const Byte c = base[at];
      if (R && c == '>') {
        const std::size_t pairs = K::ReturnPairs(base + at + 1, end);
        if (pairs != 0) {
          keepUpTo(at + 1);
          read += 2 * pairs;
        }
      } else if (S && c == ' ') {
        const std::size_t run = K::SpaceRun(base + at, end);
        keepUpTo(at);
        const std::size_t tabs = run / 3;
        // Sixteen TABs and then two spaces are stored whole when they fit below
        // the end of the run, which is the usual case of an indentation.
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
      } else if (T && c == '<') {
        bool closing = false;
        const TagForms* tag = nullptr;
        std::size_t length = 0;
        if (tags.strong && (length = ExactTagLength(base + at, end, kStrong, closing)) != 0) {
          tag = &kStrong;
        } else if (tags.blockquote &&
                   (length = ExactTagLength(base + at, end, kBlockquote, closing)) != 0) {
          tag = &kBlockquote;
        }
        if (tag != nullptr) {
          keepUpTo(at);
          put(closing ? tag->closing : tag->opening);
          read += length;
          // The tag's own '>' may be followed by line breaks that the returns pass
          // already took away.
          if constexpr (R) read += 2 * K::ReturnPairs(base + read, end);
        }
      }
      const std::size_t next = (read > at ? read : at + 1) - block;
      mask = next >= kBlock ? 0 : mask & (~std::uint64_t{0} << next);
    }
    block += kBlock;
    if (read > block) block = read;
  }
  keepUpTo(size);
  return write;
}

template <typename K, bool R, bool S>
std::size_t ScanWithTags(Byte* base, std::size_t size, const TagLetters& letters,
                         const TagTests& tags) {
  if (tags.strong || tags.blockquote) return Scan<K, R, S, true>(base, size, letters, tags);
  return Scan<K, R, S, false>(base, size, letters, tags);
}

template <typename K>
std::string CompactWithKernel(std::string page, const Options& options) {
  auto* base = reinterpret_cast<Byte*>(page.data());
  const std::size_t size = page.size();
  const TagTests tags =
      (options.strongs || options.blockquotes)
          ? FoldedTagTests<K>(base, base + size, options.strongs, options.blockquotes)
          : TagTests{};
  TagLetters letters;
  if (tags.strong) letters.s = 's', letters.t = 't';
  if (tags.blockquote) letters.b = 'b', letters.l = 'l';

  std::size_t length = size;
  if (options.returns) {
    length = options.spaces2Tab ? ScanWithTags<K, true, true>(base, size, letters, tags)
                                : ScanWithTags<K, true, false>(base, size, letters, tags);
  } else if (options.spaces2Tab) {
    length = ScanWithTags<K, false, true>(base, size, letters, tags);
  } else if (tags.strong || tags.blockquote) {
    length = ScanWithTags<K, false, false>(base, size, letters, tags);
  }
  page.resize(length);
  return page;
}

}  // namespace

bool Available(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar:
      return true;
    case Kernel::kSse2:
#if VELQOR_HAVE_SSE2
      return true;
#else
      return false;
#endif
  }
  return false;
}

Kernel Best() {
#if VELQOR_HAVE_SSE2
  return Kernel::kSse2;
#else
  return Kernel::kScalar;
#endif
}

std::string CompactWith(Kernel kernel, std::string page, const Options& options) {
#if VELQOR_HAVE_SSE2
  if (kernel == Kernel::kSse2) return CompactWithKernel<Sse2Kernel>(std::move(page), options);
#endif
  (void)kernel;
  return CompactWithKernel<ScalarKernel>(std::move(page), options);
}

}  // namespace detail

std::string Compact(std::string page, const Options& options) {
  return detail::CompactWith(detail::Best(), std::move(page), options);
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(find, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + find.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool Contains(std::string_view text, std::string_view sought) {
  return text.find(sought) != std::string_view::npos;
}

}  // namespace velqor::compaction
