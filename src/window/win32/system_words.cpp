#include <windows.h>

#include <string_view>

#include "pagefiles_win32.h"
#include "window/system_words.h"

namespace velqor::window {

std::string SystemWordsInUsersLanguage(const std::error_code& code) {
  // The page files keep Windows' codes that name no errno in a category of
  // their own; those words come in English, for the companion's messages.
  if (std::string_view(code.category().name()) != "win32") return {};
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words;
  if (n > 0 && text != nullptr) words.assign(text, n);
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && std::wstring_view(L"\r\n .。").find(words.back()) != std::wstring_view::npos) {
    words.pop_back();
  }
  return pagefiles::win32::Narrow(words);
}

}  // namespace velqor::window
