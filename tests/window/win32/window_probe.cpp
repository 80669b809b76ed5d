// What the driven window test asks Windows from outside the window, as
// accessibility tools do:
//   window_probe wait TITLE [gone]   waits (20 s at most) until a top-level
//                                    window of that title is up (or gone)
//   window_probe client TITLE        "WIDTH HEIGHT DPI" of its client area
//   window_probe text TITLE CONTROL  a control's text, by its design name
//   window_probe place TITLE CONTROL "X Y" of a control's centre on screen
//   window_probe registry            every key and value of HKLM and HKCU,
//                                    one a line, sorted
//   window_probe uninstall KEY       runs the QuietUninstallString of
//                                    Uninstall\KEY as Apps and Features
//                                    would, and waits for it
// Output is UTF-8. Exits 1 when what was asked for is not there.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "pagefiles_win32.h"
#include "window/controls.h"
#include "window/win32_window.h"

namespace {

using velqor::pagefiles::win32::Narrow;
using velqor::pagefiles::win32::Wide;

int Fail(const std::string& why) {
  std::fprintf(stderr, "window_probe: %s\n", why.c_str());
  return 1;
}

// A shown top-level window of that title (a hidden one does not count: Wine
// keeps some dialogs after they are closed).
HWND Shown(const std::wstring& title) {
  struct Search {
    const std::wstring* title;
    HWND found = nullptr;
  } search{&title};
  ::EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(data);
        wchar_t text[256] = {};
        ::GetWindowTextW(hwnd, text, 256);
        if (::IsWindowVisible(hwnd) && *wanted->title == text) {
          wanted->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits for that window to come up (`gone`: to go) for 20 seconds at most.
// Returns it (`gone`: whether it went).
HWND Wait(const std::wstring& title) {
  for (int i = 0; i < 400; ++i) {
    if (HWND found = Shown(title)) return found;
    ::Sleep(50);
  }
  return nullptr;
}

bool WaitGone(const std::wstring& title) {
  for (int i = 0; i < 400; ++i) {
    if (Shown(title) == nullptr) return true;
    ::Sleep(50);
  }
  return false;
}

HWND ControlOf(HWND form, const std::string& name) {
  for (const auto& entry : velqor::window::kControls) {
    if (entry.name == name) {
      return ::GetDlgItem(form, velqor::window::kFirstControlId + static_cast<int>(entry.id));
    }
  }
  return nullptr;
}

// WM_GETTEXT, which Windows carries across processes (GetWindowText does
// not ask another process's text box for its text).
std::string TextOf(HWND window) {
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &got);
  text.resize(got);
  return Narrow(text);
}

std::string Hex(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

void Dump(HKEY root, const std::wstring& path, std::vector<std::string>& lines) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  lines.push_back(Narrow(path));
  // Buffers as large as this key needs: Wine moves a whole buffer through
  // its server on every call.
  DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, largestData = 0;
  ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                     &longestName, &largestData, nullptr, nullptr);
  std::vector<wchar_t> name(std::max(longestSubkey, longestName) + 2);
  std::vector<BYTE> data(largestData + 2);
  for (DWORD i = 0; i < values; ++i) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (::RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) !=
        ERROR_SUCCESS) {
      lines.push_back(Narrow(path) + "\\\\<value " + std::to_string(i) + " unreadable>");
      continue;
    }
    lines.push_back(Narrow(path) + "\\\\" + Narrow(std::wstring(name.data(), nameSize)) + "=" +
                    std::to_string(type) + ":" + Hex(data.data(), dataSize));
  }
  std::vector<std::wstring> children;
  for (DWORD i = 0; i < subkeys; ++i) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    if (::RegEnumKeyExW(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS) {
      children.emplace_back(name.data(), nameSize);
    }
  }
  ::RegCloseKey(key);
  for (const std::wstring& child : children) {
    Dump(root, path.empty() ? child : path + L"\\" + child, lines);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"wait" && argc >= 3) {
    const bool gone = argc > 3 && std::wstring(argv[3]) == L"gone";
    const bool changed = gone ? WaitGone(argv[2]) : Wait(argv[2]) != nullptr;
    return changed ? 0 : Fail("no change of " + Narrow(argv[2]));
  }
  if ((command == L"client" || command == L"text" || command == L"place") && argc >= 3) {
    HWND form = Wait(argv[2]);
    if (form == nullptr) return Fail("no window " + Narrow(argv[2]));
    if (command == L"client") {
      RECT client{};
      ::GetClientRect(form, &client);
      using Function = UINT(WINAPI*)(HWND);
      const auto dpi = reinterpret_cast<Function>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
      std::printf("%ld %ld %u\n", client.right - client.left, client.bottom - client.top,
                  dpi != nullptr ? dpi(form) : 0u);
      return 0;
    }
    if (argc < 4) return Fail("which control?");
    HWND control = ControlOf(form, Narrow(argv[3]));
    if (control == nullptr) return Fail("no control " + Narrow(argv[3]));
    if (command == L"text") {
      std::printf("%s\n", TextOf(control).c_str());
      return 0;
    }
    RECT place{};
    ::GetWindowRect(control, &place);
    std::printf("%ld %ld\n", (place.left + place.right) / 2, (place.top + place.bottom) / 2);
    return 0;
  }
  if (command == L"registry") {
    std::vector<std::string> lines;
    std::vector<std::string> all;
    for (const auto& [root, name] :
         {std::pair{HKEY_LOCAL_MACHINE, "HKLM"}, std::pair{HKEY_CURRENT_USER, "HKCU"}}) {
      lines.clear();
      Dump(root, L"", lines);
      for (const std::string& line : lines) all.push_back(std::string(name) + "\\" + line);
    }
    std::sort(all.begin(), all.end());
    for (const std::string& line : all) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (command == L"uninstall" && argc >= 3) {
    const std::wstring key =
        std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + argv[2];
    wchar_t text[4096];
    DWORD size = sizeof text;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"QuietUninstallString", RRF_RT_REG_SZ,
                       nullptr, text, &size) != ERROR_SUCCESS) {
      return Fail("no QuietUninstallString under " + Narrow(key));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, text, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
      return Fail("cannot run " + Narrow(text));
    }
    ::WaitForSingleObject(process.hProcess, 60000);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
  }
  return Fail("usage: window_probe wait|client|text|place|registry|uninstall ...");
}
