// The desktop services on Windows: the only code of the tool that calls the
// common file dialogs, MessageBoxW and ShellExecuteW.
//
// Text at this boundary: the interface's prompts and titles are UTF-8, and so
// are its paths here. A path is the UTF-8 form of the UTF-16 name Windows
// gives (an unpaired surrogate, legal in a Windows name, in the three-byte
// form the page files use too), so every name a dialog returns reaches the
// page files unchanged and comes back to Windows as the same units. Nothing
// goes through the ANSI code page: that one only counts a page's characters.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace velqor::desktop {

// "description|patterns|description|patterns" as the common dialogs take it:
// each item ended by a NUL, the list by a second one. Patterns stay as given
// ("*.htm;*.html" is already the dialogs' own form, and "*.*" matches every
// file there). Odd input: a pair without patterns, and a trailing description
// without its pattern part, are dropped; an empty description becomes the
// patterns themselves. Empty when nothing is left: the dialog then shows
// every file.
std::wstring ToWin32Filter(const std::string& filter);

// What the window's commands get for MessageBoxW's result: the button as
// MessageBoxW returned it (IDOK, IDYES, IDNO are the interface's 1, 6, 7), and
// for a box closed without a button (Escape or the close box where Windows
// lets them close it: IDCANCEL; a box that failed to show: 0) No when it
// asked Yes or No, OK otherwise.
int AnswerOf(int returned, int style);

class Win32Desktop : public Desktop {
 public:
  Win32Desktop() = default;

  // Dialogs and boxes are modal to this window; none (the default) leaves
  // them without an owner.
  void SetOwner(HWND window) { owner_ = window; }

  // The system's Open and Save dialogs. Open takes only a file that exists;
  // Save asks before it replaces one, adds no extension and creates nothing
  // to try the name (the write itself says what went wrong). A dialog with a
  // proposed name opens in that name's folder; one without (Save, always)
  // opens in the folder of the last file chosen in either dialog. Neither
  // changes the working folder, adds the file to the recent documents or
  // leaves anything of its own in the user's registry (its lists of recent
  // places, its view): the dialogs run over a throwaway key.
  std::optional<std::string> PickOpenFile(const std::string& filter,
                                          const std::string& proposed) override;
  std::optional<std::string> PickSaveFile(const std::string& filter,
                                          const std::string& proposed) override;

  // MessageBoxW with the style as given (16, 64, 68 are MB_ICONERROR,
  // MB_ICONINFORMATION and MB_ICONINFORMATION | MB_YESNO); the answer as
  // AnswerOf says.
  int MsgBox(const std::string& prompt, int style, const std::string& title) override;

  // ShellExecuteW with the default verb; an empty name, a file that is gone
  // and a failure of the shell change nothing and show nothing of ours.
  void OpenInViewer(const std::string& path) override;

 private:
  std::optional<std::string> PickFile(bool save, const std::string& filter,
                                      const std::string& proposed);

  HWND owner_ = nullptr;
  std::wstring lastFolder_;  // of the last file chosen in either dialog
};

}  // namespace velqor::desktop
