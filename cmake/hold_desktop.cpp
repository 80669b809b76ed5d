// Keeps the Wine prefix's desktop process alive for a whole test run.
//
// Wine's desktop process (explorer.exe /desktop) ends a few seconds after
// the last program on its desktop does. One started again later by a test
// makes each common file dialog take seconds to come up (the window tests
// went from 2 s to 23 s each), so the fixture that boots the prefix starts
// this program too: it stays on the desktop, with no window anyone can see,
// until the run's end stops every process of the prefix.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW kind{};
  kind.lpfnWndProc = ::DefWindowProcW;
  kind.hInstance = instance;
  kind.lpszClassName = L"VelqorTestDesktopHolder";
  ::RegisterClassW(&kind);
  // A message-only window: it holds the desktop and never shows.
  if (::CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                        nullptr) == nullptr) {
    return 1;
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
