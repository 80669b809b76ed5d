// The commands' tests of what only Windows has: its own refusals, its
// system's words for rarer errors, and names that the ANSI code page cannot
// hold, which the form keeps as UTF-8 (an unpaired surrogate, legal in a
// Windows name, in its three-byte form) from the dialog to the page files
// and back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands_world.h"
#include "pagefiles_win32.h"
#include "win32.h"
#include "window/reasons.h"

namespace velqor::window::test {

std::vector<BadPath> SystemUnreadable() {
  return {
      // Windows finds no such path through a file.
      {"under a regular file", [](World& w) { return Join(w.page, "inner.htm"); },
       "文件或文件夹不存在"},
      {"a device", [](World&) { return std::string("NUL"); }, "不是普通文件"},
  };
}

std::vector<BadPath> SystemUnwritable() { return {}; }

namespace {

using pagefiles::win32::Narrow;
using pagefiles::win32::Wide;

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Opens `name` as the user would pick it, compresses it and saves it beside
// under another name outside the code page; both found by their UTF-16
// names.
void OpenAndSaveByWideName(const std::wstring& name) {
  World world;
  // Names made here by the standard library's own UTF-8, not the page
  // files': the form must hand Windows exactly these units.
  const std::wstring folder = NativePath(world.dir.path()).wstring() + L"\\";
  const std::wstring widePage = folder + name;
  const std::wstring wideOut = folder + L"压缩 " + name;
  const std::string page = NameOf(fs::path(widePage));
  const std::string out = NameOf(fs::path(wideOut));
  SCOPED_TRACE(page);
  HANDLE file = ::CreateFileW(widePage.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteFile(file, kPage, sizeof kPage - 1, &wrote, nullptr));
  ::CloseHandle(file);

  world.Open(page);
  EXPECT_EQ(world.form.Text1.Text(), page);
  EXPECT_EQ(world.form.HTMLtext, kPage);
  world.CompressAndSave(out);
  EXPECT_EQ(world.form.Text2.Text(), out);
  file = ::CreateFileW(wideOut.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string saved(256, '\0');
  DWORD got = 0;
  ::ReadFile(file, saved.data(), static_cast<DWORD>(saved.size()), &got, nullptr);
  ::CloseHandle(file);
  saved.resize(got);
  EXPECT_EQ(saved, kCompacted);
}

TEST(WindowsNames, OutsideTheAnsiCodePageOpenAndSaveAsChosen) {
  // Cyrillic and an emoji: no ANSI code page holds both.
  OpenAndSaveByWideName(L"страница 🙂.htm");
}

TEST(WindowsNames, AnUnpairedSurrogateOpensAndSavesAsChosen) {
  // Wine keeps names on a Unix file system as UTF-8, which has no form for
  // it; Windows' own file systems take it.
  if (UnderWine()) GTEST_SKIP() << "Wine cannot store such a name";
  OpenAndSaveByWideName(std::wstring(L"lone ") + wchar_t(0xD800) + L".htm");
}

// A rarer Windows error has no Chinese words of the window's own: the
// system's words in the user's language stand in, never English ones
// beside the window's Chinese.
TEST(Reasons, ARarerWindowsErrorInTheSystemsWordsInTheUsersLanguage) {
  const std::error_code code = pagefiles::detail::Win32Code(ERROR_INVALID_NAME);
  const pagefiles::PageFileError error(pagefiles::FaultOf(code), "C:\\p.htm", code);
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, ERROR_INVALID_NAME, 0, reinterpret_cast<wchar_t*>(&text),
                                   0, nullptr);
  ASSERT_GT(n, 0u);
  std::wstring words(text, n);
  ::LocalFree(text);
  while (!words.empty() && std::wstring(L"\r\n .。").find(words.back()) != std::wstring::npos) {
    words.pop_back();
  }
  EXPECT_EQ(ReasonInChinese(error), Narrow(words));
  EXPECT_NE(ReasonInChinese(error), error.reason()) << "the page files' English words";
}

}  // namespace
}  // namespace velqor::window::test
