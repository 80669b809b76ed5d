// No temporary outlives the program on Windows: each is marked for removal
// while it is written, so closing its handle (which any end of the process
// does, TerminateProcess from Task Manager included) removes it. What is
// left for Ctrl+C, Ctrl+Break and the console's close is to let a step that
// has a temporary unmarked, or a page half rewritten, end first.
#include "pagefiles/cleanup.h"

#include <atomic>
#include <mutex>

#include "win32.h"

namespace velqor::pagefiles {
namespace detail {
namespace {

std::atomic<int> critical{0};
std::atomic<bool> dying{false};

// What a console program ended by Ctrl+C exits with on Windows.
constexpr UINT kControlCExit = 0xC000013Au;

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  dying.store(true);
  // Windows gives a closing console about five seconds; a rewrite in place
  // of a big page may need more, and ends the process by itself no sooner.
  for (int i = 0; i < 120 * 1000 && critical.load() > 0; ++i) ::Sleep(1);
  ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
  return TRUE;
}

}  // namespace

Critical::Critical() {
  critical.fetch_add(1);
  if (dying.load()) {
    critical.fetch_sub(1);
    WaitForTheEnd();
  }
}

Critical::~Critical() {
  critical.fetch_sub(1);
  // The handler waited for this step and is ending the program; going on
  // could start another.
  if (dying.load()) WaitForTheEnd();
}

}  // namespace detail

void InstallTemporaryCleanup() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(detail::OnConsoleEvent, TRUE); });
}

}  // namespace velqor::pagefiles
