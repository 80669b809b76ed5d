#include "pagefiles/counted_compaction.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace velqor::pagefiles {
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
    count = [&](std::size_t part, std::string_view bytes) { parts.at(part) = charset.Count(bytes); };
  }
  counted.text = compaction::CompactInParts(std::move(page), options, split, count);
  counted.charactersBefore = known ? *known : std::accumulate(parts.begin(), parts.end(), std::size_t{0});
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

}  // namespace velqor::pagefiles
