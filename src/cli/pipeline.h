// Items through three steps on a few threads, in order where order matters:
// `produce` makes them one at a time, in order; `work` runs on several at
// once; `consume` takes them one at a time, in the order they were made. At
// most `tokens` items are between their making and their consuming, which
// bounds the memory a run holds however many pages it has.
//
//   RunInOrder<Page>(threads, 4 * threads,
//       [&]() -> std::optional<Page> { ...; return std::nullopt at the end; },
//       [&](Page& page) { compact(page); },
//       [&](Page page) { write(page); });
//
// The calling thread is one of the `threads`. A thread with nothing to do
// sleeps on a condition variable until an item it may take is there. The
// first exception a step throws stops the run: no step starts after it, and
// RunInOrder rethrows it once every thread has stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velqor::cli {

template <typename Item, typename Produce, typename Work, typename Consume>
void RunInOrder(unsigned threads, std::size_t tokens, Produce&& produce, Work&& work,
                Consume&& consume) {
  if (threads == 0) threads = 1;
  if (tokens == 0) tokens = 1;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::optional<Item>> done(tokens);  // by sequence number, modulo tokens
  std::size_t made = 0;      // items made so far; the next one's sequence number
  std::size_t consumed = 0;  // items consumed so far; the next one to consume
  bool producing = false, consuming = false, ended = false;
  std::exception_ptr failure;

  auto step = [&] {
    std::unique_lock lock(mutex);
    auto fail = [&] {
      if (!failure) failure = std::current_exception();
      wake.notify_all();
    };
    for (;;) {
      if (failure) return;
      // The next item in order, once it is done: consumed first, which frees
      // its token.
      if (!consuming && consumed < made && done[consumed % tokens]) {
        consuming = true;
        Item item = std::move(*done[consumed % tokens]);
        done[consumed % tokens].reset();
        lock.unlock();
        try {
          consume(std::move(item));
        } catch (...) {
          lock.lock();
          fail();
          return;
        }
        lock.lock();
        consuming = false;
        ++consumed;
        if (ended && consumed == made) {
          wake.notify_all();
        } else {
          wake.notify_one();  // a token is free: another thread may make an item
        }
        continue;
      }
      // Then a new item, while tokens allow; this thread works on it.
      if (!producing && !ended && made - consumed < tokens) {
        producing = true;
        lock.unlock();
        std::optional<Item> item;
        try {
          item = produce();
        } catch (...) {
          lock.lock();
          fail();
          return;
        }
        lock.lock();
        producing = false;
        if (!item) {
          ended = true;
          wake.notify_all();
          continue;
        }
        const std::size_t number = made++;
        wake.notify_one();  // another thread may make the next one meanwhile
        lock.unlock();
        try {
          work(*item);
        } catch (...) {
          lock.lock();
          fail();
          return;
        }
        lock.lock();
        // Consumed by this thread on its next turn, or by the one consuming.
        done[number % tokens] = std::move(item);
        continue;
      }
      if (ended && consumed == made) return;
      wake.wait(lock);
    }
  };

  std::vector<std::thread> helpers;
  try {
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(step);
  } catch (...) {
    // Fewer threads than asked (the system would start no more): the ones
    // there are do the work.
  }
  step();
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velqor::cli
