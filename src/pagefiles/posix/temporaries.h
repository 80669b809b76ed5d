// Inside the page-files layer: the process-wide list of live temporaries that
// the signal handlers of cleanup.h remove, and the guard of in-place writes
// that they wait for. Not for use outside src/pagefiles/.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>

namespace velqor::pagefiles::detail {

// Longest temporary name the list holds; ours are far shorter.
inline constexpr std::size_t kTemporaryNameMax = 63;

// One name in a folder that must not outlive the program. Claim it before the
// name exists on disk, Live() once it does, and destroy the registration when
// the name is gone again (renamed over the page, or unlinked), before closing
// the file. The handler removes a name only while it is live and only if it
// still names the file open at the descriptor given, so it never removes a
// file of someone else's.
class TemporaryRegistration {
 public:
  TemporaryRegistration() = default;
  TemporaryRegistration(int dirFd, const char* name);  // name at most kTemporaryNameMax bytes
  TemporaryRegistration(TemporaryRegistration&& other) noexcept;
  TemporaryRegistration& operator=(TemporaryRegistration&& other) noexcept;
  TemporaryRegistration(const TemporaryRegistration&) = delete;
  TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;
  ~TemporaryRegistration();

  void Live(int file);  // the temporary's descriptor, open as long as it is live
  void Release();       // the name is gone; the handler forgets it

 private:
  void* slot_ = nullptr;
};

// Blocks the cleanup signals on this thread while it lives, so that the
// handler never runs on a thread that is half-way through something it would
// have to wait for. Nests.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_{};
};

// While one lives, a page is being written into; the handler waits for it to
// end (the page then holds the new bytes or the old ones again) before the
// program dies. Construct it only inside a SignalBlock.
class InPlaceWrite {
 public:
  InPlaceWrite();
  ~InPlaceWrite();
  InPlaceWrite(const InPlaceWrite&) = delete;
  InPlaceWrite& operator=(const InPlaceWrite&) = delete;
};

// Removes every live temporary now (what the handlers and exit() do).
void RemoveLiveTemporaries() noexcept;

}  // namespace velqor::pagefiles::detail
