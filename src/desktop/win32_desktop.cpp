#include "desktop/win32_desktop.h"

#include <cderr.h>
#include <commdlg.h>
#include <shellapi.h>

#include <string_view>
#include <vector>

#include "pagefiles_win32.h"

namespace velqor::desktop {
namespace {

using pagefiles::win32::Narrow;
using pagefiles::win32::Wide;

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool AllBlank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// The longest name a dialog may return: the longest path Windows has.
constexpr DWORD kNameUnits = 32768;

// The common dialogs remember the folders and names chosen, and their view,
// in the user's registry (ComDlg32's lists of recent places, Explorer's
// settings); the tool keeps nothing. While a dialog is up, this process's
// HKEY_CURRENT_USER is an empty volatile key of its own instead: the dialog
// starts from its defaults, and what it would remember goes with the key
// when the dialog closes. Volatile keys never reach the disk, so not even a
// kill in the middle leaves anything behind past the session.
class ForgetfulUserKey {
 public:
  ForgetfulUserKey() {
    DWORD made = 0;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kParent, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_CREATE_SUB_KEY, nullptr, &parent_, &made) != ERROR_SUCCESS) {
      return;
    }
    madeParent_ = made == REG_CREATED_NEW_KEY;
    name_ = L"dialog-" + std::to_wstring(::GetCurrentProcessId());
    if (::RegCreateKeyExW(parent_, name_.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    overridden_ = ::RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
  }
  ~ForgetfulUserKey() {
    if (overridden_) ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ != nullptr) {
      ::RegDeleteTreeW(key_, nullptr);
      ::RegCloseKey(key_);
      ::RegDeleteKeyW(parent_, name_.c_str());
    }
    if (parent_ != nullptr) {
      ::RegCloseKey(parent_);
      if (madeParent_) ::RegDeleteKeyW(HKEY_CURRENT_USER, kParent);
    }
  }
  ForgetfulUserKey(const ForgetfulUserKey&) = delete;
  ForgetfulUserKey& operator=(const ForgetfulUserKey&) = delete;

 private:
  static constexpr wchar_t kParent[] = L"Software\\Velqor";
  HKEY parent_ = nullptr;
  HKEY key_ = nullptr;
  std::wstring name_;
  bool madeParent_ = false;
  bool overridden_ = false;
};

}  // namespace

std::wstring ToWin32Filter(const std::string& filter) {
  std::wstring out;
  if (filter.empty()) return out;
  const auto items = SplitOn(filter, '|');
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const std::string_view patterns = items[i + 1];
    if (AllBlank(patterns)) continue;
    const std::string_view description = AllBlank(items[i]) ? patterns : items[i];
    out += Wide(description);
    out += L'\0';
    out += Wide(patterns);
    out += L'\0';
  }
  if (!out.empty()) out += L'\0';
  return out;
}

int AnswerOf(int returned, int style) {
  if (returned != 0 && returned != IDCANCEL) return returned;
  return (style & MB_TYPEMASK) == MB_YESNO ? kButtonNo : kButtonOk;
}

std::optional<std::string> Win32Desktop::PickOpenFile(const std::string& filter,
                                                      const std::string& proposed) {
  return PickFile(false, filter, proposed);
}

std::optional<std::string> Win32Desktop::PickSaveFile(const std::string& filter,
                                                      const std::string& proposed) {
  return PickFile(true, filter, proposed);
}

std::optional<std::string> Win32Desktop::PickFile(bool save, const std::string& filter,
                                                  const std::string& proposed) {
  const std::wstring filters = ToWin32Filter(filter);
  std::wstring initial = Wide(proposed);
  if (initial.size() >= kNameUnits) initial.clear();
  for (;;) {
    std::vector<wchar_t> name(kNameUnits, L'\0');
    initial.copy(name.data(), initial.size());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = filters.empty() ? nullptr : filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = kNameUnits;
    // A proposed name carries its folder; without one the dialog starts
    // beside the last file chosen (the Save dialog beside the opened page).
    if (initial.empty() && !lastFolder_.empty()) dialog.lpstrInitialDir = lastFolder_.c_str();
    // No recent-documents entry and the working folder left alone: the tool
    // changes nothing but the pages it is told to write.
    dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                   OFN_DONTADDTORECENT | OFN_PATHMUSTEXIST;
    // Save: no extension added (lpstrDefExt stays null), and no empty file
    // made to try the name before the page is written.
    dialog.Flags |= save ? OFN_OVERWRITEPROMPT | OFN_NOTESTFILECREATE : OFN_FILEMUSTEXIST;
    BOOL chosen = FALSE;
    {
      const ForgetfulUserKey forgetful;
      chosen = save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
    }
    if (!chosen) {
      // A proposed name the dialog cannot show (characters no name may
      // hold) must not keep the dialog from opening: again without it.
      if (::CommDlgExtendedError() == FNERR_INVALIDFILENAME && !initial.empty()) {
        initial.clear();
        continue;
      }
      return std::nullopt;  // cancelled, or the dialog could not open
    }
    const std::wstring path(name.data());
    if (path.empty()) return std::nullopt;
    if (dialog.nFileOffset > 0 && dialog.nFileOffset <= path.size()) {
      lastFolder_ = path.substr(0, dialog.nFileOffset);
    }
    return Narrow(path);
  }
}

int Win32Desktop::MsgBox(const std::string& prompt, int style, const std::string& title) {
  const std::wstring text = Wide(prompt);
  const std::wstring caption = Wide(title);
  return AnswerOf(::MessageBoxW(owner_, text.c_str(), caption.c_str(), static_cast<UINT>(style)),
                  style);
}

void Win32Desktop::OpenInViewer(const std::string& path) {
  if (path.empty()) return;
  const std::wstring file = Wide(path);
  // A vanished file would only earn an error box from the shell.
  if (::GetFileAttributesW(pagefiles::win32::LongPath(file).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  // No owner, the default verb, no parameters, an empty folder: the file
  // opens in whatever the desktop opens its type with. The result is not
  // looked at.
  ::ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, L"", SW_SHOWNORMAL);
}

}  // namespace velqor::desktop
