#include "charset/counted_compaction.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "compaction/kernels.h"

namespace velqor::charset {
namespace {

CountedPage Run(std::string page, std::optional<std::size_t> known,
                const compaction::Options& options, const NarrowCharset& charset,
                const compaction::Split& split) {
  CountedPage counted;
  if (!charset.MarkupBytesAreCharacters()) {
    counted.charactersBefore = known ? *known : charset.Count(page);
    std::string text = compaction::CompactInParts(std::move(page), options, split).Take();
    counted.charactersAfter = charset.Count(text);
    counted.text = compaction::Compacted(std::move(text));
    return counted;
  }
  // Parts begin at '<' bytes, where a character begins in these sets, so
  // the parts' counts add up to the page's.
  std::vector<std::size_t> parts(std::max<std::size_t>(split.threads, 1));
  compaction::PartVisitor count;
  if (!known) {
    count = [&](std::size_t part, std::string_view bytes) {
      parts.at(part) = charset.Count(bytes);
    };
  }
  counted.text = compaction::CompactInParts(std::move(page), options, split, count);
  counted.charactersBefore =
      known ? *known : std::accumulate(parts.begin(), parts.end(), std::size_t{0});
  // Each byte the passes removed was one character, and nothing else changed
  // how the text reads (the proof is at compaction::Changes).
  counted.charactersAfter = counted.charactersBefore - counted.text.changes().removedBytes();
  return counted;
}

}  // namespace

CountedPage CompactAndCount(std::string page, const compaction::Options& options,
                            const NarrowCharset& charset, const compaction::Split& split) {
  return Run(std::move(page), std::nullopt, options, charset, split);
}

CountedPage CompactAndCount(std::string page, std::size_t charactersBefore,
                            const compaction::Options& options, const NarrowCharset& charset,
                            const compaction::Split& split) {
  return Run(std::move(page), charactersBefore, options, charset, split);
}

std::size_t CountCharacters(std::string_view bytes, const NarrowCharset& charset,
                            const compaction::Split& split) {
  const std::vector<std::size_t> cuts =
      charset.MarkupBytesAreCharacters()
          ? compaction::detail::CutPoints(bytes, split.threads, split.minPartBytes)
          : std::vector<std::size_t>{};
  if (cuts.empty()) return charset.Count(bytes);
  std::vector<std::size_t> counts(cuts.size() + 1);
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> errors(counts.size());
  auto part = [&](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : cuts[i - 1];
    const std::size_t end = i < cuts.size() ? cuts[i] : bytes.size();
    return bytes.substr(begin, end - begin);
  };
  try {
    for (std::size_t i = 1; i < counts.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          counts[i] = charset.Count(part(i));
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
    }
  } catch (...) {
    // No thread (or no memory for one): the parts not started are counted
    // here, and the threads that did start are still joined below.
  }
  counts[0] = charset.Count(part(0));
  for (std::size_t i = threads.size() + 1; i < counts.size(); ++i)
    counts[i] = charset.Count(part(i));
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return std::accumulate(counts.begin(), counts.end(), std::size_t{0});
}

}  // namespace velqor::charset
