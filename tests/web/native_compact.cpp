// The native engine on a page file, for the page's figures: the median time of
// Compact over some rounds, with the kernel the processor gets and with SSE2.
//   native_compact <page> [rounds]
// Prints one line per kernel: "<kernel> <median ms> <bytes>", the best one
// followed by its name.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compaction/kernels.h"

namespace {

double MedianMs(velqor::compaction::detail::Kernel kernel, const std::string& page, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    std::string copy = page;
    const auto start = std::chrono::steady_clock::now();
    copy = velqor::compaction::detail::CompactWith(kernel, std::move(copy), {});
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: native_compact <page> [rounds]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  using velqor::compaction::detail::Kernel;
  const Kernel best = velqor::compaction::detail::Best();
  static constexpr const char* kNames[] = {"scalar", "SSE2", "AVX2", "AVX-512", "AVX-512 VBMI2"};
  std::printf("best %.3f %zu %s\n", MedianMs(best, page, rounds), page.size(), kNames[static_cast<int>(best)]);
  std::printf("sse2 %.3f %zu\n", MedianMs(Kernel::kSse2, page, rounds), page.size());
  return 0;
}
