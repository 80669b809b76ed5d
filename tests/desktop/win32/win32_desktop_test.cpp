// The Win32 desktop: the filter handed to the common dialogs, and the real
// dialogs and message boxes driven from a second thread as a user would
// (type a name, press a button, press Escape). Runs on a display (Xvfb
// under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win32_desktop.h"
#include "pagefiles_win32.h"

namespace velqor::desktop {
namespace {

using pagefiles::win32::Narrow;
using pagefiles::win32::Wide;

constexpr char kOpenFilter[] = "HTML文件(*.htm;*.html)|*.htm;*.html|所有文件(*.*)|*.*";
constexpr char kSaveFilter[] = "HTML文件(*.htm)|*.htm|所有文件(*.*)|*.*";

TEST(Filter, PairsBecomeNulSeparatedItemsEndedByTwoNuls) {
  struct Case {
    const char* name;
    std::string filter;
    std::wstring expected;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"open", kOpenFilter, L"HTML文件(*.htm;*.html)\0*.htm;*.html\0所有文件(*.*)\0*.*\0\0"s},
      {"save", kSaveFilter, L"HTML文件(*.htm)\0*.htm\0所有文件(*.*)\0*.*\0\0"s},
      {"none", "", L""s},
      {"a description without patterns", "Pages|*.htm|Other", L"Pages\0*.htm\0\0"s},
      {"empty patterns", "Pages||All|*.*", L"All\0*.*\0\0"s},
      {"empty description", "|*.htm", L"*.htm\0*.htm\0\0"s},
      {"nothing usable", "Pages| ", L""s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWin32Filter(c.filter), c.expected);
  }
}

TEST(Answer, TheButtonAsReturnedAndNoOrOkForABoxClosedWithoutOne) {
  struct Case {
    int returned, style, answer;
  };
  const Case cases[] = {
      {IDYES, 68, kButtonYes}, {IDNO, 68, kButtonNo},  {IDOK, 64, kButtonOk},
      {IDOK, 16, kButtonOk},   {IDCANCEL, 68, kButtonNo}, {0, 68, kButtonNo},
      {IDCANCEL, 64, kButtonOk}, {IDCANCEL, 16, kButtonOk}, {0, 64, kButtonOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerOf(c.returned, c.style), c.answer) << c.returned << " to style " << c.style;
  }
  // The interface's numbers are Windows' own.
  EXPECT_EQ(IDOK, kButtonOk);
  EXPECT_EQ(IDYES, kButtonYes);
  EXPECT_EQ(IDNO, kButtonNo);
}

// ---------------------------------------------------------------- the real thing

// A dialog or box this process shows, or nullptr.
HWND FindDialog() {
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        DWORD process = 0;
        ::GetWindowThreadProcessId(hwnd, &process);
        wchar_t kind[32] = {};
        ::GetClassNameW(hwnd, kind, 32);
        if (process == ::GetCurrentProcessId() && std::wstring(kind) == L"#32770" &&
            ::IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(data) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The dialog or box this process shows, once it is up.
HWND WaitForDialog() {
  for (int i = 0; i < 1000; ++i) {
    if (HWND found = FindDialog()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Runs `user` on a second thread against the dialog the call on this thread
// shows, as a user at the keyboard would.
class User {
 public:
  explicit User(std::function<void(HWND)> act)
      : thread_([act = std::move(act)] {
          HWND dialog = WaitForDialog();
          ASSERT_NE(dialog, nullptr) << "no dialog came up";
          act(dialog);
        }) {}
  ~User() { thread_.join(); }
  User(const User&) = delete;
  User& operator=(const User&) = delete;

 private:
  std::thread thread_;
};

void Press(HWND dialog, int button) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, button)));
}

void PressEscape(HWND dialog) {
  HWND focus = ::GetDlgItem(dialog, IDOK) ? ::GetDlgItem(dialog, IDOK) : dialog;
  for (int button : {IDOK, IDYES, IDNO}) {
    if (HWND b = ::GetDlgItem(dialog, button)) focus = b;
  }
  ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  ::PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

TEST(MessageBox, AnswersTheButtonPressedAndNoOrOkWhenClosedWithout) {
  Win32Desktop desktop;
  std::wstring title;
  {
    User user([&title](HWND box) {
      title = TextOf(box);
      Press(box, IDYES);
    });
    EXPECT_EQ(desktop.MsgBox("保存已经压缩的网页吗?", 68, "压缩信息"), kButtonYes);
  }
  EXPECT_EQ(title, L"压缩信息");
  {
    User user([](HWND box) { Press(box, IDNO); });
    EXPECT_EQ(desktop.MsgBox("保存已经压缩的网页吗?", 68, "压缩信息"), kButtonNo);
  }
  // Escape: an OK box closes with OK; a Yes/No box either ignores it (then
  // the user answers No) or closes, and then it counts as No.
  {
    User user([](HWND box) { PressEscape(box); });
    EXPECT_EQ(desktop.MsgBox("关于", 64, "关于"), kButtonOk);
  }
  {
    User user([](HWND box) {
      PressEscape(box);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (::IsWindow(box)) Press(box, IDNO);
    });
    EXPECT_EQ(desktop.MsgBox("保存已经压缩的网页吗?", 68, "压缩信息"), kButtonNo);
  }
  {
    User user([](HWND box) {
      ::PostMessageW(box, WM_CLOSE, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (::IsWindow(box)) Press(box, IDOK);
    });
    EXPECT_EQ(desktop.MsgBox("请先选择一个网页文件，再压缩", 16, "错误"), kButtonOk);
  }
}

// A scratch folder in Windows' temporary folder, with UTF-8 names.
class Folder {
 public:
  Folder() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    path_ = Narrow(temp) + "velqor-desktop-" + std::to_string(::GetCurrentProcessId());
    std::filesystem::create_directories(Wide(path_));
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(Wide(path_), ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Wide(path_))) {
      names.push_back(Narrow(entry.path().filename().wstring()));
    }
    return names;
  }

 private:
  std::string path_;
};

// The file dialogs' parts a user works with (the Explorer-style dialog's
// control identifiers, cmb13 and edt1 for the name, cmb1 for the types).
constexpr int kNameCombo = 0x47c;
constexpr int kNameEdit = 0x480;
constexpr int kTypeCombo = 0x470;

HWND NameField(HWND dialog) {
  HWND field = ::GetDlgItem(dialog, kNameCombo);
  return field != nullptr ? field : ::GetDlgItem(dialog, kNameEdit);
}

struct Seen {
  std::wstring name;                // what the name field held when the dialog came up
  std::vector<std::wstring> types;  // the file types offered, in order
  int type = -1;                    // the one in force
};

// Notes what the dialog offers, then types `name` and presses OK, or
// cancels when `name` is empty.
std::function<void(HWND)> TypeName(Seen* seen, std::wstring name) {
  return [seen, name](HWND dialog) {
    // The dialog fills its fields once it is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen->name = TextOf(NameField(dialog));
    HWND types = ::GetDlgItem(dialog, kTypeCombo);
    const auto count = ::SendMessageW(types, CB_GETCOUNT, 0, 0);
    for (WPARAM i = 0; i < static_cast<WPARAM>(count); ++i) {
      std::wstring item(static_cast<std::size_t>(::SendMessageW(types, CB_GETLBTEXTLEN, i, 0)) + 1,
                        L'\0');
      item.resize(static_cast<std::size_t>(
          ::SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
      seen->types.push_back(item);
    }
    seen->type = static_cast<int>(::SendMessageW(types, CB_GETCURSEL, 0, 0));
    if (name.empty()) {
      Press(dialog, IDCANCEL);
      return;
    }
    ::SendMessageW(NameField(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    Press(dialog, IDOK);
  };
}

// Every key and value name below HKCU\Software, to see what a dialog left.
void ListKeys(HKEY parent, const std::wstring& path, std::vector<std::wstring>& names) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  names.push_back(path);
  DWORD subkeys = 0, longestSubkey = 0, values = 0, longestValue = 0;
  ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                     &longestValue, nullptr, nullptr, nullptr);
  std::vector<wchar_t> name(std::max(longestSubkey, longestValue) + 2);
  for (DWORD i = 0; i < values; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    if (::RegEnumValueW(key, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS) {
      names.push_back(path + L" = " + std::wstring(name.data(), size));
    }
  }
  std::vector<std::wstring> children;
  for (DWORD i = 0; i < subkeys; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    if (::RegEnumKeyExW(key, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS) {
      children.emplace_back(name.data(), size);
    }
  }
  ::RegCloseKey(key);
  for (const std::wstring& child : children) ListKeys(parent, path + L"\\" + child, names);
}

std::vector<std::wstring> UserSoftware() {
  std::vector<std::wstring> names;
  ListKeys(HKEY_CURRENT_USER, L"Software", names);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileDialogs, OfferTheFilterProposeTheNameAndReturnTheFullPath) {
  const std::vector<std::wstring> registry = UserSoftware();
  Folder folder;
  const std::string page = folder / "网页.htm";
  std::ofstream(std::filesystem::path(Wide(page))) << "<p>x</p>";
  Win32Desktop desktop;

  Seen open;
  std::optional<std::string> chosen;
  {
    User user(TypeName(&open, Wide(page)));
    chosen = desktop.PickOpenFile(kOpenFilter, "");
  }
  EXPECT_EQ(chosen, page);
  EXPECT_EQ(open.name, L"");
  EXPECT_EQ(open.types, (std::vector<std::wstring>{L"HTML文件(*.htm;*.html)", L"所有文件(*.*)"}));
  EXPECT_EQ(open.type, 0);

  // The Open dialog proposes the current name; Cancel returns nothing.
  Seen again;
  {
    User user(TypeName(&again, L""));
    chosen = desktop.PickOpenFile(kOpenFilter, page);
  }
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_NE(again.name.find(L"网页.htm"), std::wstring::npos) << Narrow(again.name);

  // Save: the name as typed, no extension added, nothing made to try it.
  Seen save;
  const std::string target = folder / "压缩后";
  {
    User user(TypeName(&save, Wide(target)));
    chosen = desktop.PickSaveFile(kSaveFilter, "");
  }
  EXPECT_EQ(chosen, target);
  EXPECT_EQ(save.types, (std::vector<std::wstring>{L"HTML文件(*.htm)", L"所有文件(*.*)"}));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"网页.htm"});

  // A cancelled Save dialog creates nothing either.
  Seen cancelled;
  {
    User user(TypeName(&cancelled, L""));
    chosen = desktop.PickSaveFile(kSaveFilter, "");
  }
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"网页.htm"});

  // The dialogs remembered nothing in the user's registry (no list of recent
  // places, no view settings), and the user's own key is back in place.
  EXPECT_EQ(UserSoftware(), registry);
  HKEY wine = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, &wine), ERROR_SUCCESS);
  if (wine != nullptr) ::RegCloseKey(wine);
}

TEST(Viewer, AnEmptyOrVanishedNameShowsNothingAndReturns) {
  Win32Desktop desktop;
  desktop.OpenInViewer("");
  desktop.OpenInViewer("C:\\no such folder\\gone.htm");
  // Nothing came up on the way: no box of the shell's.
  EXPECT_EQ(FindDialog(), nullptr);
}

}  // namespace
}  // namespace velqor::desktop
