// The Windows program: one window over the form model. A page named on the
// command line (Explorer's "Open with" passes one) opens at start; nothing
// else is taken from it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "desktop/win32_desktop.h"
#include "pagefiles/cleanup.h"
#include "pagefiles_win32.h"
#include "window/form1.h"
#include "window/win32_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  velqor::pagefiles::InstallTemporaryCleanup();
  // The shell (ShellExecuteW, the file dialogs) wants a single-threaded
  // apartment on the window's thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::wstring page;
  if (arguments != nullptr && count >= 2) page = arguments[1];
  const bool tooMany = count > 2;
  if (arguments != nullptr) ::LocalFree(arguments);

  velqor::desktop::Win32Desktop desktop;
  velqor::window::Form1 form(desktop);
  velqor::window::Win32Window window(form, instance);
  if (window.hwnd() == nullptr) return 1;
  desktop.SetOwner(window.hwnd());
  window.Show(show);
  if (tooMany) {
    // Explorer starts one window per page; a hand-made command line with
    // more is refused whole rather than half-followed.
    desktop.MsgBox("一次只能打开一个网页", 16, "错误");
  } else if (!page.empty()) {
    window.OpenAtStart(velqor::pagefiles::win32::Narrow(page));
  }
  const int status = velqor::window::RunMessageLoop(window);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return status;
}
