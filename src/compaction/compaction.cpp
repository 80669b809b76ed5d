#include "compaction.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kernels.h"
#include "scan.h"
#include "sse2_vec.h"

namespace velqor::compaction {
namespace detail {

const Features& Features::OfThisProcessor() {
  static const Features features = [] {
    Features f;
#if VELQOR_HAVE_SSE2
    // Built for it, so the target has it (every x86-64 processor; a browser's
    // WebAssembly SIMD, which has no CPU probe).
    f.sse2 = true;
#endif
#if defined(__x86_64__) || defined(__i386__)
    // Asking for the processor's table first makes the answers right even when
    // the engine runs from a static constructor that comes before the runtime's
    // own.
    __builtin_cpu_init();
    f.sse2 = f.sse2 || __builtin_cpu_supports("sse2");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
    f.bmi1 = __builtin_cpu_supports("bmi");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    f.popcnt = __builtin_cpu_supports("popcnt");
#endif
    return f;
  }();
  return features;
}

bool Runs(Kernel kernel, const Features& f) {
  switch (kernel) {
    case Kernel::kScalar:
      return true;
    case Kernel::kSse2:
#if VELQOR_HAVE_SSE2
      return f.sse2;
#else
      return false;
#endif
    // Each kernel's unit is built for exactly these instruction sets (its
    // target pragma): all of them must be there.
    case Kernel::kAvx2:
#if VELQOR_HAVE_X86_UNITS
      return f.avx2 && f.popcnt;
#else
      return false;
#endif
    case Kernel::kAvx512:
#if VELQOR_HAVE_X86_UNITS
      return f.avx512f && f.avx512bw && f.popcnt;
#else
      return false;
#endif
    case Kernel::kAvx512Vbmi2:
#if VELQOR_HAVE_X86_UNITS
      return f.avx512f && f.avx512bw && f.avx512vbmi2 && f.bmi1 && f.bmi2 && f.popcnt;
#else
      return false;
#endif
  }
  return false;
}

Kernel Choose(const Features& features) {
  for (Kernel kernel : {Kernel::kAvx512Vbmi2, Kernel::kAvx512, Kernel::kAvx2, Kernel::kSse2}) {
    if (Runs(kernel, features)) return kernel;
  }
  return Kernel::kScalar;
}

bool Available(Kernel kernel) { return Runs(kernel, Features::OfThisProcessor()); }

Kernel Best() {
  static const Kernel best = Choose(Features::OfThisProcessor());
  return best;
}

TagTests TestTagsWith(Kernel kernel, const unsigned char* begin, std::size_t size,
                      const Options& options) {
  switch (kernel) {
#if VELQOR_HAVE_X86_UNITS
    case Kernel::kAvx512Vbmi2:
      return TestTagsAvx512Vbmi2(begin, size, options);
    case Kernel::kAvx512:
      return TestTagsAvx512(begin, size, options);
    case Kernel::kAvx2:
      return TestTagsAvx2(begin, size, options);
#endif
#if VELQOR_HAVE_SSE2
    case Kernel::kSse2:
      return TestTags<VectorKernel<Sse2>>(begin, size, options);
#endif
    default:
      return TestTags<ScalarKernel>(begin, size, options);
  }
}

std::size_t CompactRangeWith(Kernel kernel, unsigned char* begin, std::size_t size,
                             const Options& options, TagTests tags) {
  switch (kernel) {
#if VELQOR_HAVE_X86_UNITS
    case Kernel::kAvx512Vbmi2:
      return CompactRangeAvx512Vbmi2(begin, size, options, tags);
    case Kernel::kAvx512:
      return CompactRangeAvx512(begin, size, options, tags);
    case Kernel::kAvx2:
      return CompactRangeAvx2(begin, size, options, tags);
#endif
#if VELQOR_HAVE_SSE2
    case Kernel::kSse2:
      return CompactRange<VectorKernel<Sse2>>(begin, size, options, tags);
#endif
    default:
      return CompactRange<ScalarKernel>(begin, size, options, tags);
  }
}

std::string CompactWith(Kernel kernel, std::string page, const Options& options) {
  auto* base = reinterpret_cast<unsigned char*>(page.data());
  const TagTests tags = TestTagsWith(kernel, base, page.size(), options);
  page.resize(CompactRangeWith(kernel, base, page.size(), options, tags));
  return page;
}

std::vector<std::size_t> CutPoints(std::string_view page, std::size_t parts, std::size_t minPart) {
  std::vector<std::size_t> cuts;
  if (minPart == 0) return cuts;
  // Fewer parts for a page too short for all of them to be long enough.
  parts = std::min(parts, page.size() / minPart);
  if (parts < 2) return cuts;
  std::size_t last = 0;
  for (std::size_t i = 1; i < parts; ++i) {
    // The first '<' at or after the even share; a page without one late
    // enough is cut fewer times.
    const std::size_t from = std::max(page.size() / parts * i, last + minPart);
    const std::size_t at = page.find('<', from);
    if (at == std::string_view::npos || page.size() - at < minPart) break;
    cuts.push_back(at);
    last = at;
  }
  return cuts;
}

namespace {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kHaveThreads = false;
#else
constexpr bool kHaveThreads = true;
#endif

// Runs job(i) for every part, part 0 on this thread and each other part on a
// thread of its own; rethrows the first exception once all have ended. A
// thread that cannot be started leaves its part to this thread.
template <typename Job>
void OnThreads(std::size_t parts, const Job& job) {
  std::vector<std::exception_ptr> errors(parts);
  auto guarded = [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::size_t started = 1;
  // A WebAssembly build without threads aborts rather than throwing when asked
  // for one, so it does the parts one after another.
  if constexpr (kHaveThreads) {
    try {
      threads.reserve(parts - 1);
      for (; started < parts; ++started) threads.emplace_back(guarded, started);
    } catch (...) {
      // No thread (or no memory for one): the parts not started are done
      // here, and the threads that did start are still joined below.
    }
  }
  guarded(0);
  for (std::size_t i = started; i < parts; ++i) guarded(i);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace

Compacted CompactInPartsWith(Kernel kernel, std::string page, const Options& options,
                             const Split& split, const PartVisitor& beforeEach) {
  const std::vector<std::size_t> cuts = CutPoints(page, split.threads, split.minPartBytes);
  std::vector<Compacted::Part> parts(cuts.size() + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].begin = i == 0 ? 0 : cuts[i - 1];
    parts[i].sizeBefore = (i < cuts.size() ? cuts[i] : page.size()) - parts[i].begin;
  }
  auto* base = reinterpret_cast<unsigned char*>(page.data());
  const std::string_view bytes = page;

  // First every part is looked at and tested, while the whole page is still
  // as given; the tests' answers are then the whole page's.
  std::vector<TagTests> tests(parts.size());
  auto look = [&](std::size_t i) {
    if (beforeEach) beforeEach(i, bytes.substr(parts[i].begin, parts[i].sizeBefore));
    tests[i] = TestTagsWith(kernel, base + parts[i].begin, parts[i].sizeBefore, options);
  };
  TagTests tags;
  if (parts.size() == 1) {
    look(0);
    tags = tests[0];
  } else {
    OnThreads(parts.size(), look);
    for (const TagTests& t : tests) {
      tags.strong = tags.strong || t.strong;
      tags.blockquote = tags.blockquote || t.blockquote;
    }
  }
  auto compact = [&](std::size_t i) {
    parts[i].sizeAfter =
        CompactRangeWith(kernel, base + parts[i].begin, parts[i].sizeBefore, options, tags);
  };
  if (parts.size() == 1) {
    compact(0);
  } else {
    OnThreads(parts.size(), compact);
  }
  return Compacted(std::move(page), std::move(parts));
}

}  // namespace detail

Compacted::Compacted(std::string text) : buffer_(std::move(text)) {
  parts_.push_back({0, buffer_.size(), buffer_.size()});
}

Compacted::Compacted(std::string buffer, std::vector<Part> parts)
    : buffer_(std::move(buffer)), parts_(std::move(parts)) {}

std::size_t Compacted::sizeBefore() const noexcept {
  std::size_t size = 0;
  for (const Part& part : parts_) size += part.sizeBefore;
  return size;
}

std::size_t Compacted::size() const noexcept {
  std::size_t size = 0;
  for (const Part& part : parts_) size += part.sizeAfter;
  return size;
}

std::vector<std::string_view> Compacted::Pieces() const {
  std::vector<std::string_view> pieces;
  for (const Part& part : parts_) {
    if (part.sizeAfter != 0) pieces.emplace_back(buffer_.data() + part.begin, part.sizeAfter);
  }
  return pieces;
}

std::string Compacted::Take() && {
  std::size_t end = 0;
  for (const Part& part : parts_) {
    if (part.begin != end)
      std::memmove(buffer_.data() + end, buffer_.data() + part.begin, part.sizeAfter);
    end += part.sizeAfter;
  }
  buffer_.resize(end);
  parts_.clear();
  return std::move(buffer_);
}

std::size_t Split::DefaultThreads() {
  if (!detail::kHaveThreads) return 1;
  // Asked once: glibc reads /sys for it each time, three system calls a page.
  static const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 2 ? 2 : 1;
}

std::string Compact(std::string page, const Options& options) {
  return detail::CompactWith(detail::Best(), std::move(page), options);
}

std::string Compact(std::string page, const Options& options, Changes& changes) {
  changes.bytesBefore = page.size();
  std::string result = detail::CompactWith(detail::Best(), std::move(page), options);
  changes.bytesAfter = result.size();
  return result;
}

Compacted CompactInParts(std::string page, const Options& options, const Split& split,
                         const PartVisitor& beforeEach) {
  return detail::CompactInPartsWith(detail::Best(), std::move(page), options, split, beforeEach);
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
