// Writes a generated site through the page-files layer, for the tests that
// watch it from outside (system-call order, kills at random moments) and for
// measuring the flush choices.
//
//   pagefiles_batch_tool MODE DIR COUNT SIZE [THREADS] [GROUP]
//   pagefiles_batch_tool page PATH TEXT
//
// MODE: single (one WritePageBelow per page, each flushed alone), or syncfs,
// fdatasync, fsync (pages staged from THREADS threads, committed in groups of
// GROUP pages with that flush). Page i is DIR/d<i % 100>/p<i>.html, SIZE bytes
// of "new" text. Prints the seconds taken; exits 1 if any page failed. The
// second form is one WritePage of TEXT to PATH, as the window's Save does it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pagefiles/cleanup.h"
#include "pagefiles/replace.h"

namespace pf = velqor::pagefiles;

int main(int argc, char** argv) {
  pf::InstallTemporaryCleanup();
  if (argc == 4 && std::string(argv[1]) == "page") {
    try {
      const std::string_view pieces[] = {argv[3]};
      pf::WritePage(argv[2], pieces);
      return 0;
    } catch (const pf::PageFileError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s MODE DIR COUNT SIZE [THREADS] [GROUP]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  const std::size_t count = std::strtoul(argv[3], nullptr, 10);
  const std::size_t size = std::strtoul(argv[4], nullptr, 10);
  const std::size_t threads = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 2;
  const std::size_t group = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : count;

  std::string text;
  while (text.size() < size) text += "<p>new page text</p>\r\n";
  text.resize(size);
  auto name = [](std::size_t i) {
    std::string path = "d";
    path.append(std::to_string(i % 100)).append("/p").append(std::to_string(i)).append(".html");
    return path;
  };

  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> failed{0};
  try {
    const pf::OutputFolder out = pf::OutputFolder::Open(dir);
    const std::string_view pieces[] = {text};
    if (mode == "single") {
      for (std::size_t i = 0; i < count; ++i) pf::WritePageBelow(out, name(i), pieces);
    } else {
      pf::BatchOptions options;
      options.flush = mode == "syncfs"      ? pf::FlushMethod::kSyncfs
                      : mode == "fdatasync" ? pf::FlushMethod::kFdatasyncEach
                                            : pf::FlushMethod::kFsyncEach;
      pf::PageBatch batch(options);
      for (std::size_t first = 0; first < count; first += group) {
        const std::size_t last = std::min(count, first + group);
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
          workers.emplace_back([&, t] {
            for (std::size_t i = first + t; i < last; i += threads) {
              try {
                batch.StageBelow(out, name(i), pieces);
              } catch (const pf::PageFileError& e) {
                std::fprintf(stderr, "%s\n", e.what());
                ++failed;
              }
            }
          });
        }
        for (auto& w : workers) w.join();
        for (const auto& result : batch.Commit()) {
          if (result.error) {
            std::fprintf(stderr, "%s\n", result.error->what());
            ++failed;
          }
        }
      }
    }
  } catch (const pf::PageFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", seconds);
  return failed > 0 ? 1 : 0;
}
