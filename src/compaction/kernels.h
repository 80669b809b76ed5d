// The scanning kernels behind Compact, exposed so that the tests can hold every
// kernel this processor can run to the same results, not just the one Compact
// picks, and so that the choice of kernel can be tested for processors other
// than the one the tests run on.
#pragma once

#include <cstddef>
#include <string>

#include "compaction/compaction.h"

namespace velqor::compaction::detail {

enum class Kernel {
  kScalar,       // plain C++, runs everywhere
  kSse2,         // 16 bytes at a time; every x86-64 processor has it
  kAvx2,         // 32 bytes at a time, blocks squeezed by shuffles from a table (needs
                 // POPCNT too); chosen at run time where the processor has it
  kAvx512,       // 64 bytes at a time (AVX512BW, and POPCNT), blocks squeezed by
                 // shuffles; likewise
  kAvx512Vbmi2,  // the same, blocks squeezed with VBMI2's byte compress; likewise
};

// What a processor offers, as far as the kernels care. Each flag means the
// processor has the instructions and the operating system keeps their
// registers (the compiler's CPU probe checks both).
struct Features {
  bool sse2 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vbmi2 = false;
  bool bmi1 = false;
  bool bmi2 = false;
  bool popcnt = false;

  friend bool operator==(const Features&, const Features&) = default;

  // The processor this program runs on; asked once.
  static const Features& OfThisProcessor();
};

// Whether this build has `kernel` and a processor with `features` can run it.
// Pure: it looks at nothing but its arguments and what was compiled in.
bool Runs(Kernel kernel, const Features& features);

// The fastest kernel of this build that a processor with `features` can run.
// Pure, like Runs; never a kernel that Runs refuses.
Kernel Choose(const Features& features);

// Runs / Choose for this processor.
bool Available(Kernel kernel);
Kernel Best();

// Compact with the given kernel, which must be available.
std::string CompactWith(Kernel kernel, std::string page, const Options& options);

// The same in parts, on threads; see CompactInParts.
Compacted CompactInPartsWith(Kernel kernel, std::string page, const Options& options,
                             const Split& split, const PartVisitor& beforeEach);

// The two folded tag tests: whether the text holds "<strong>" / "<blockquote>"
// once A-Z are lowered. Only the tests whose pass is on are made.
struct TagTests {
  bool strong = false, blockquote = false;
};

// The pieces Compact is made of, per kernel: the tag tests over some bytes, and
// the scan of some bytes in place given the tests' answers over the whole text,
// which returns the compacted length. A text cut before '<' bytes gives the
// same results part by part (see CompactInParts).
TagTests TestTagsWith(Kernel kernel, const unsigned char* begin, std::size_t size,
                      const Options& options);
std::size_t CompactRangeWith(Kernel kernel, unsigned char* begin, std::size_t size,
                             const Options& options, TagTests tags);

// Where a page is cut into `parts` parts: at '<' bytes, near equal lengths,
// each part at least `minPart` long. Returns the start of each part but the
// first, ascending; empty when the page is not cut.
std::vector<std::size_t> CutPoints(std::string_view page, std::size_t parts, std::size_t minPart);

}  // namespace velqor::compaction::detail
