// Inside the page-files layer, on every system: the errors every part throws,
// the pieces a page is written from, and the hash that checks a backup. Not
// for use outside src/pagefiles/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "pagefiles/pagefiles.h"

namespace velqor::pagefiles::detail {

inline std::error_code Errno(int value) { return {value, std::generic_category()}; }

[[noreturn]] inline void Throw(const std::string& path, std::error_code code,
                               std::string detail = {}) {
  throw PageFileError(FaultOf(code), path, code, std::move(detail));
}

using Pieces = std::span<const std::string_view>;

std::size_t TotalSize(Pieces pieces);

// Splits "a/b/c.html" into its parts; refuses (PageErrc::kOutsideFolder) what
// would leave the folder it is below: an absolute path, "..". Every character
// of `separators` separates parts. Throws PageFileError naming `display`.
std::vector<std::string> RelativeParts(const std::string& relative, const std::string& display,
                                       std::string_view separators);

// ".velqor-" and twelve letters and digits from `random`, then ".tmp": short,
// so that a path near the system's limit still has room for it, hidden, and
// recognisable after a power cut.
std::string TemporaryNameFrom(std::uint64_t random);

// A hash of bytes that stays the same from one build and one run to the
// next, so a backup written by one run can be checked by a later one.
class StableHash {
 public:
  void Add(std::string_view bytes);
  std::uint64_t Finish() const;

 private:
  void Mix(std::uint64_t k);
  std::uint64_t h_ = 0x9e3779b97f4a7c15ull;
  std::uint64_t carry_ = 0;
  unsigned carried_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace velqor::pagefiles::detail
