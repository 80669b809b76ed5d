// The Win32 front end of Form1: one native control per control of the design
// table, showing the model's state and following its changes. Clicks, Enter
// on a focused button, the user's edits and dropped pages go to the model;
// the window decides nothing of its own.
//
// Its own are only what Windows needs: places from twips at the monitor's
// DPI (per-monitor aware, laid out again when the window moves to a monitor
// of another DPI); the desktop's message font, brought down in size until
// every caption fits its fixed place; the tab order over all containers;
// Enter on a focused button; centring on the screen; the banner and icon
// from the program's resources. It keeps no settings and writes nothing.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <string>

#include "window/controls.h"
#include "window/form1.h"

namespace velqor::window {

// Each native control's identifier (GetDlgCtrlID): its ControlId's value
// plus this, so that tools from outside (accessibility, tests) find a
// control by its design name.
inline constexpr int kFirstControlId = 100;

class Win32Window : private FormView {
 public:
  // Makes the window, hidden, centred on the primary monitor, with the focus
  // on OpenFile, and mirrors `form` for the window's life; `form` must
  // outlive the window. The banner and icon come from `instance`'s resources
  // (win32_window.rc); without them the banner box stays empty.
  explicit Win32Window(Form1& form, HINSTANCE instance = ::GetModuleHandleW(nullptr));
  ~Win32Window() override;

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  // The native control of a control (its window text is what the model
  // shows); nullptr for the file dialog, which is never drawn.
  HWND Control(ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
  ControlId IdOf(HWND control, bool* found) const;

  // The DPI the window is laid out for now.
  UINT Dpi() const { return dpi_; }
  // The window's font (every control's but the seven in Arial 8.25), as
  // brought down to fit; its size in points at Dpi().
  const LOGFONTW& WindowFont() const { return windowFont_; }
  double WindowFontPoints() const;
  // Whether every caption in the window's font fits its control at `font`
  // (win32_window.cpp says what fits means).
  bool TextsFit(const LOGFONTW& font) const;

  // Shows the window (ShowWindow's command, SW_SHOWNORMAL by default).
  void Show(int command = SW_SHOWNORMAL);

  // Opens a page named on the command line once the message loop runs, as
  // a dropped page is opened.
  void OpenAtStart(std::string path);

  // The keys the window handles before the controls see them: Tab and
  // Shift+Tab move over the tab order, Enter on a focused command button
  // clicks it, Enter elsewhere does nothing. True when `message` was one.
  bool PreTranslate(const MSG& message);

  // Whether the window's end ends the message loop (WM_QUIT); true unless a
  // test makes windows one after another.
  void SetQuitsOnDestroy(bool quits) { quitsOnDestroy_ = quits; }

 private:
  // FormView
  void Changed(ControlId id, Property property) override;
  void Focus(ControlId id) override;
  void Unload() override;

  static LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void PaintPicture(HWND picture);

  void Build();
  void ShowProperty(ControlId id, Property property);
  void ShowReach(ControlId id);
  void Layout();
  void FitFontToLayout();
  void MoveFocus(bool backward);
  void Dropped(HDROP drop);

  Form1& form_;
  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  std::array<HWND, kControlCount> controls_{};
  UINT dpi_ = 96;
  LOGFONTW windowFont_{};
  HFONT windowFontHandle_ = nullptr;
  HFONT arialHandle_ = nullptr;
  HBITMAP banner_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HWND lastFocus_ = nullptr;
  std::string pendingPage_;
  bool settingText_ = false;  // the window itself is changing a text box
  bool quitsOnDestroy_ = true;
};

// Runs the program's message loop until the window is gone; returns the
// code WM_QUIT carries.
int RunMessageLoop(Win32Window& window);

}  // namespace velqor::window
