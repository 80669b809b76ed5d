// What the window's commands need from the desktop: file dialogs, message
// boxes and the default viewer. The commands reach the desktop only through
// this interface, so each one can be driven by a scripted fake in tests.
//
// Paths are bytes in the file system's encoding, exactly as open(2) takes
// them. Prompts and titles are UTF-8; a prompt's CR LF pairs are line breaks.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velqor::desktop {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Modal file dialogs. `filter` has the form
  //   "HTML文件(*.htm;*.html)|*.htm;*.html|所有文件(*.*)|*.*"
  // (description|patterns pairs, patterns joined by ';', the first pair in
  // force). `proposed` is the initial name, empty for none. Returns the full
  // path chosen, or nothing when the user cancelled. No extension is added.
  virtual std::optional<std::string> PickOpenFile(const std::string& filter,
                                                  const std::string& proposed) = 0;
  virtual std::optional<std::string> PickSaveFile(const std::string& filter,
                                                  const std::string& proposed) = 0;

  // Modal message box. `style` is 16 (error, OK), 64 (information, OK) or 68
  // (information, Yes and No, Yes the default); the tool uses no other value.
  // Returns the button pressed: 1 OK, 6 Yes, 7 No. A box closed without a
  // button (Escape, its close box) answers No when it asks Yes or No, else OK,
  // so only a deliberate Yes counts as Yes.
  virtual int MsgBox(const std::string& prompt, int style, const std::string& title) = 0;

  // Hands the file to the desktop's default viewer for its type and returns at
  // once. An empty or vanished path changes nothing and shows nothing.
  virtual void OpenInViewer(const std::string& path) = 0;
};

inline constexpr int kButtonOk = 1;
inline constexpr int kButtonYes = 6;
inline constexpr int kButtonNo = 7;

// The window's one file dialog, `openHTML`. It keeps the current file name
// between uses: a dialog closed with OK sets it to the chosen path, a
// cancelled one leaves it as it was.
class CommonDialog {
 public:
  explicit CommonDialog(Desktop& desktop) : desktop_(desktop) {}

  std::string FileName;  // the current file name: a full path, or empty
  std::string Filter;

  void ShowOpen() {
    if (auto chosen = desktop_.PickOpenFile(Filter, FileName)) FileName = std::move(*chosen);
  }
  void ShowSave() {
    if (auto chosen = desktop_.PickSaveFile(Filter, FileName)) FileName = std::move(*chosen);
  }

 private:
  Desktop& desktop_;
};

}  // namespace velqor::desktop
