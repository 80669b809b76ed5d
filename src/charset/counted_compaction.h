// Compacting a page and counting its characters before and after, the way
// both the window and the companion do it: the page is counted once, on the
// same threads that compact it, and the count after follows from what the
// passes removed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "compaction/compaction.h"

namespace velqor::charset {

struct CountedPage {
  // The result, as pieces of the page's own buffer (write them one after
  // another, or Take() them as one string).
  compaction::Compacted text;
  std::size_t charactersBefore = 0;
  std::size_t charactersAfter = 0;
};

// Compacts `page` (moved in; the work happens in its buffer) and counts its
// characters in `charset` before and after. A page of several MB is compacted
// and counted on two threads. Sets whose markup bytes are not whole characters
// (see NarrowCharset::MarkupBytesAreCharacters) are counted whole, twice.
// Throws what counting throws; then nothing was compacted.
CountedPage CompactAndCount(std::string page, const compaction::Options& options,
                            const NarrowCharset& charset, const compaction::Split& split = {});

// The same for a caller that already counted the page as it is now (the
// window counts it when it opens it).
CountedPage CompactAndCount(std::string page, std::size_t charactersBefore,
                            const compaction::Options& options, const NarrowCharset& charset,
                            const compaction::Split& split = {});

// Characters in `bytes`, as charset.Count counts them; a text of several MB
// in a set whose markup bytes are whole characters is cut before '<' bytes and
// counted on two threads.
std::size_t CountCharacters(std::string_view bytes, const NarrowCharset& charset,
                            const compaction::Split& split = {});

}  // namespace velqor::charset
