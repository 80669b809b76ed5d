/*
 * Reads VELQOR_TEST_THREADED_EVERY once per process, falling back to 1 when it is unset, zero or
 * not a number.
 */
#include "threaded_pages.h"

#include <cstdlib>
#include <string>

namespace velqor::compaction::testing_pieces {

std::size_t ThreadedPageEvery() {
  static const std::size_t every = [] {
    const char* asked = std::getenv("VELQOR_TEST_THREADED_EVERY");
    const unsigned long n = asked ? std::strtoul(asked, nullptr, 10) : 1;
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{1};
  }();
  return every;
}

}  // namespace velqor::compaction::testing_pieces
