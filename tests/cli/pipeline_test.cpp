// The companion's workers: items come out in the order they went in, never
// more of them at once than the tokens allow, and a failing step stops the
// run with its error.
#include "cli/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velqor::cli {
namespace {

struct Case {
  unsigned threads;
  std::size_t tokens;
  std::size_t items;
};

TEST(RunInOrder, ConsumesInTheOrderMadeWithinTheTokens) {
  for (const Case c : {Case{1, 1, 50}, Case{2, 8, 500}, Case{4, 4, 500}, Case{8, 2, 300},
                       Case{3, 16, 0}, Case{16, 64, 1}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.tokens << " tokens, "
                                    << c.items << " items");
    std::atomic<std::size_t> inFlight{0}, most{0};
    std::atomic<int> working{0}, mostWorking{0};
    std::size_t next = 0;
    std::vector<std::size_t> order;
    std::mt19937 random(7);
    std::vector<int> pause(c.items);
    for (int& p : pause) p = static_cast<int>(random() % 300);
    RunInOrder<std::size_t>(
        c.threads, c.tokens,
        [&]() -> std::optional<std::size_t> {
          if (next == c.items) return std::nullopt;
          const std::size_t now = ++inFlight;
          if (now > most) most = now;
          return next++;
        },
        [&](std::size_t& item) {
          const int now = ++working;
          if (now > mostWorking) mostWorking = now;
          // The first item waits for a second to be worked on beside it
          // (threads start slowly under Wine), which only another thread can
          // do; then uneven work, so later items often finish first.
          if (item == 0 && c.threads > 1 && c.tokens > 1 && c.items > 1) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (mostWorking < 2 && std::chrono::steady_clock::now() < until) {
              std::this_thread::yield();
            }
          }
          std::this_thread::sleep_for(std::chrono::microseconds(pause[item]));
          --working;
        },
        [&](std::size_t item) {
          order.push_back(item);
          --inFlight;
        });
    ASSERT_EQ(order.size(), c.items);
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
    EXPECT_LE(most.load(), c.tokens);
    EXPECT_LE(mostWorking.load(), static_cast<int>(c.threads));
    if (c.threads > 1 && c.tokens > 1 && c.items > 1) {
      EXPECT_GT(mostWorking.load(), 1) << "the work never ran on two threads at once";
    }
  }
}

TEST(RunInOrder, TheFirstFailureStopsTheRunAndComesBack) {
  for (const int where : {0, 1, 2}) {  // produce, work, consume
    SCOPED_TRACE(where);
    std::size_t next = 0;
    std::atomic<std::size_t> consumedAfter{0};
    bool thrown = false;
    try {
      RunInOrder<std::size_t>(
          4, 8,
          [&]() -> std::optional<std::size_t> {
            if (where == 0 && next == 20) throw std::runtime_error("produce");
            if (next == 1000) return std::nullopt;
            return next++;
          },
          [&](std::size_t& item) {
            if (where == 1 && item == 20) throw std::runtime_error("work");
          },
          [&](std::size_t item) {
            if (where == 2 && item == 20) throw std::runtime_error("consume");
            if (item > 20) ++consumedAfter;
          });
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_STREQ(e.what(), where == 0 ? "produce" : where == 1 ? "work" : "consume");
    }
    EXPECT_TRUE(thrown);
    // Items made before the failure may still be consumed, but the run does
    // not go on to the end.
    EXPECT_LT(next, 1000u);
    if (where == 2) {
      EXPECT_EQ(consumedAfter.load(), 0u);
    }
  }
}

}  // namespace
}  // namespace velqor::cli
