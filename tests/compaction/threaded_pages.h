// How many of their pages the tests that compare a page cut into parts on
// threads with the whole page cut that way.
#pragma once

#include <cstddef>

namespace velqor::compaction::testing_pieces {

// Every page (1), unless VELQOR_TEST_THREADED_EVERY=N asks for one page in N:
// where starting a thread costs far more than the engine's work on a short
// page. Under Wine a thread starts some 36 times slower than on Linux, and the
// Wine tests ask for fewer.
std::size_t ThreadedPageEvery();

}  // namespace velqor::compaction::testing_pieces
