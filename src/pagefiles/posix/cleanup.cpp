#include "pagefiles/cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "temporaries.h"

namespace velqor::pagefiles {
namespace detail {
namespace {

// A slot's word is (generation << 2) | state. Every claim bumps the
// generation, so a handler that read a slot's fields between two equal words
// read one registration's fields, never a mix of two.
constexpr std::uint64_t kFree = 0, kClaimed = 1, kCreating = 2, kLive = 3;

struct Slot {
  std::atomic<std::uint64_t> word{0};
  std::atomic<int> dirFd{-1};
  std::atomic<int> file{-1};  // the temporary's own descriptor, open while it has the name
  char name[kTemporaryNameMax + 1] = {};
};

// Blocks are never freed, so the handler can walk them at any moment without
// a lock; only claiming and releasing take the mutex, which the handler never
// touches.
struct Block {
  static constexpr std::size_t kSlots = 256;
  Slot slots[kSlots];
  Block* next = nullptr;
};

std::atomic<Block*> blocks{nullptr};
std::atomic<bool> dying{false};
std::atomic<int> inPlaceWrites{0};

std::mutex& FreeMutex() {
  static std::mutex m;
  return m;
}
std::vector<Slot*>& FreeSlots() {
  static std::vector<Slot*> free;
  return free;
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

sigset_t CleanupSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}

void Nap() {
  timespec ms{0, 1000 * 1000};
  ::nanosleep(&ms, nullptr);
}

// A thread that finds the program dying while it registers something stops
// here: the handler, running on another thread, is about to end the process.
[[noreturn]] void StopForDeath() {
  for (;;) ::pause();
}

Slot* ClaimSlot() {
  std::lock_guard lock(FreeMutex());
  auto& free = FreeSlots();
  if (free.empty()) {
    auto* block = new Block;
    for (std::size_t i = Block::kSlots; i-- > 0;) free.push_back(&block->slots[i]);
    block->next = blocks.load(std::memory_order_relaxed);
    blocks.store(block, std::memory_order_release);
  }
  Slot* slot = free.back();
  free.pop_back();
  return slot;
}

void FreeSlot(Slot* slot) {
  const std::uint64_t word = slot->word.load(std::memory_order_relaxed);
  slot->word.store((word & ~std::uint64_t{3}) | kFree, std::memory_order_release);
  std::lock_guard lock(FreeMutex());
  FreeSlots().push_back(slot);
}

void RemoveSlot(Slot& slot) noexcept {
  std::uint64_t word = slot.word.load(std::memory_order_acquire);
  // A registration half-way (its thread has the signals blocked and is inside
  // a few system calls) settles within microseconds; wait a bounded time.
  for (int i = 0; i < 2000 && ((word & 3) == kClaimed || (word & 3) == kCreating); ++i) {
    Nap();
    word = slot.word.load(std::memory_order_acquire);
  }
  if ((word & 3) != kLive) return;
  char name[kTemporaryNameMax + 1];
  std::memcpy(name, slot.name, sizeof name);
  name[kTemporaryNameMax] = '\0';
  const int dirFd = slot.dirFd.load(std::memory_order_relaxed);
  const int file = slot.file.load(std::memory_order_relaxed);
  if (slot.word.load(std::memory_order_acquire) != word) return;  // renamed or freed meanwhile
  struct stat st {
  }, own{};
  if (::fstat(file, &own) == 0 && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
    ::unlinkat(dirFd, name, 0);
  }
}

void OnSignal(int sig) {
  static std::atomic<bool> cleaning{false};
  const int savedErrno = errno;
  dying.store(true);
  if (cleaning.exchange(true)) {
    // Another thread is already cleaning up and will end the program.
    errno = savedErrno;
    return;
  }
  // A page being written into is finished or put back before the end.
  for (int i = 0; i < 120 * 1000 && inPlaceWrites.load() > 0; ++i) Nap();
  RemoveLiveTemporaries();
  // Die of the same signal, so the parent sees 128 + its number.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void RemoveAtExit() { RemoveLiveTemporaries(); }

}  // namespace

TemporaryRegistration::TemporaryRegistration(int dirFd, const char* name) {
  Slot* slot = ClaimSlot();
  const std::uint64_t generation = (slot->word.load(std::memory_order_relaxed) >> 2) + 1;
  slot->word.store((generation << 2) | kClaimed, std::memory_order_release);
  slot->dirFd.store(dirFd, std::memory_order_relaxed);
  slot->file.store(-1, std::memory_order_relaxed);
  std::strncpy(slot->name, name, kTemporaryNameMax);
  slot->name[kTemporaryNameMax] = '\0';
  slot->word.store((generation << 2) | kCreating, std::memory_order_seq_cst);
  slot_ = slot;
  // Either the handler sees this slot, or this thread sees the program dying.
  if (dying.load()) StopForDeath();
}

TemporaryRegistration::TemporaryRegistration(TemporaryRegistration&& other) noexcept
    : slot_(other.slot_) {
  other.slot_ = nullptr;
}

TemporaryRegistration& TemporaryRegistration::operator=(TemporaryRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    other.slot_ = nullptr;
  }
  return *this;
}

TemporaryRegistration::~TemporaryRegistration() { Release(); }

void TemporaryRegistration::Live(int file) {
  auto* slot = static_cast<Slot*>(slot_);
  slot->file.store(file, std::memory_order_relaxed);
  const std::uint64_t word = slot->word.load(std::memory_order_relaxed);
  slot->word.store((word & ~std::uint64_t{3}) | kLive, std::memory_order_seq_cst);
}

void TemporaryRegistration::Release() {
  if (slot_ == nullptr) return;
  FreeSlot(static_cast<Slot*>(slot_));
  slot_ = nullptr;
}

SignalBlock::SignalBlock() {
  const sigset_t set = CleanupSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalBlock::~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

InPlaceWrite::InPlaceWrite() {
  inPlaceWrites.fetch_add(1);
  if (dying.load()) {
    inPlaceWrites.fetch_sub(1);
    StopForDeath();
  }
}

InPlaceWrite::~InPlaceWrite() {
  inPlaceWrites.fetch_sub(1);
  // A handler on another thread waited for this rewrite and is ending the
  // program; going on could end it first, by another way.
  if (dying.load()) StopForDeath();
}

void RemoveLiveTemporaries() noexcept {
  for (Block* block = blocks.load(std::memory_order_acquire); block != nullptr;
       block = block->next) {
    for (Slot& slot : block->slots) RemoveSlot(slot);
  }
}

}  // namespace detail

void InstallTemporaryCleanup() {
  struct sigaction action {};
  action.sa_handler = detail::OnSignal;
  action.sa_mask = detail::CleanupSet();
  action.sa_flags = SA_RESTART;
  for (const int sig : detail::kCleanupSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    // nohup and some pipelines ignore these on purpose; so do we then.
    if (old.sa_handler == SIG_IGN || old.sa_handler == detail::OnSignal) continue;
    ::sigaction(sig, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(detail::RemoveAtExit); });
}

}  // namespace velqor::pagefiles
