// The Win32 front end on a display (Xvfb under Wine), over the scripted
// desktop: the native controls laid out from the table at 96 dpi and at
// another DPI, their fonts, the tab order, Enter on a focused button, a page
// dropped or given at start, and the model mirrored control by control. Its
// manifest is the program's (the resources are linked in), so the process
// runs as the program does.
#include <windows.h>
// clang-format off: windows.h first, the rest need it
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>  // DROPFILES
// clang-format on

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "pagefiles_win32.h"
#include "scratch_dir.h"
#include "window/controls.h"
#include "window/form1.h"
#include "window/win32_window.h"

namespace velqor::window {
namespace {

using desktop::FakeDesktop;
using pagefiles::win32::Narrow;
using pagefiles::win32::Wide;

constexpr char kPage[] = "<p>\r\n   网页 <strong>x</strong></p>\r\n";

// Runs what is queued for this thread, through the window's own keys as
// the program's message loop does.
void Pump(Win32Window& window) {
  MSG message;
  for (int round = 0; round < 3; ++round) {
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      if (window.PreTranslate(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::Sleep(5);
  }
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A key pressed and let go on the focused control.
void Key(Win32Window& window, WPARAM key, bool shift = false) {
  BYTE state[256];
  ::GetKeyboardState(state);
  state[VK_SHIFT] = shift ? 0x80 : 0;
  ::SetKeyboardState(state);
  HWND focus = ::GetFocus();
  ::PostMessageW(focus, WM_KEYDOWN, key, 1);
  ::PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
  Pump(window);
  state[VK_SHIFT] = 0;
  ::SetKeyboardState(state);
}

// A form with its window over the scripted desktop, shown, and a page.
struct Shown {
  Shown() {
    if (window.hwnd() == nullptr) {
      ADD_FAILURE() << "no window: is there a display?";
      return;
    }
    form.narrowCharset = charset::NarrowCharset::Named("UTF-8");
    velqor::testing::Spit(page, kPage);
    window.SetQuitsOnDestroy(false);
    window.Show();
    ::SetForegroundWindow(window.hwnd());
    Pump(window);
  }
  velqor::testing::ScratchDir dir;
  std::string page = dir / "网页.htm";
  FakeDesktop desktop;
  Form1 form{desktop};
  Win32Window window{form};

  HWND operator[](ControlId id) const { return window.Control(id); }
  std::string Focused() const {
    bool found = false;
    const ControlId id = window.IdOf(::GetFocus(), &found);
    return found ? std::string(DesignOf(id).name) : "<none>";
  }
  void Click(ControlId id) {
    ::SendMessageW(window.Control(id), BM_CLICK, 0, 0);
    Pump(window);
  }
};

RECT ClientRectOf(HWND hwnd) {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  return client;
}

// A control's place in the form's client area.
RECT PlaceOf(HWND form, HWND control) {
  RECT place{};
  ::GetWindowRect(control, &place);
  ::MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&place), 2);
  return place;
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
  return font;
}

// ---------------------------------------------------------------- the program's settings

TEST(Process, CountsInTheAnsiCodePageWithTheDesktopsControlsAndPerMonitorDpi) {
  // No UTF-8 code page from the manifest: the Chinese locale's own, so the
  // window counts as the companion does.
  EXPECT_EQ(::GetACP(), 936u);
  // Common controls 6 answer the message only they know.
  Shown w;
  SIZE ideal{};
  EXPECT_NE(
      ::SendMessageW(w[ControlId::OpenFile], BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)),
      0)
      << "the classic buttons know no BCM_GETIDEALSIZE: common controls 6 are not in use";
  using Awareness = int(WINAPI*)(HANDLE);
  using Context = HANDLE(WINAPI*)();
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto awareness = reinterpret_cast<Awareness>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  const auto context = reinterpret_cast<Context>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  ASSERT_NE(awareness, nullptr);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(awareness(context()), 2) << "not per-monitor DPI aware";
  // Wine makes every process per-monitor aware whatever it asks for, so the
  // request itself is read from the program's manifest too.
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const std::string manifest(
      static_cast<const char*>(::LockResource(::LoadResource(nullptr, found))),
      ::SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
  EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
}

// ---------------------------------------------------------------- the layout

TEST(Layout, At96DpiTheClientAreaAndEveryControlAreTheTablesTwipsInPixels) {
  Shown w;
  ASSERT_EQ(w.window.Dpi(), 96u) << "the test display must be at 96 dpi";
  const RECT client = ClientRectOf(w.window.hwnd());
  EXPECT_EQ(client.right - client.left, 298);
  EXPECT_EQ(client.bottom - client.top, 338);
  EXPECT_EQ(TextOf(w.window.hwnd()), L"Velqor网页压缩工具");

  // Places from the window's corner: each container's offset added.
  struct Expected {
    ControlId id;
    RECT place;
  };
  const Expected expected[] = {
      {ControlId::Picture1, {0, 0, 297, 73}},      {ControlId::Frame1, {8, 80, 289, 262}},
      {ControlId::Frame3, {16, 96, 281, 169}},     {ControlId::Text1, {24, 120, 273, 138}},
      {ControlId::HTMLsize, {24, 144, 224, 158}},  {ControlId::Frame4, {16, 176, 281, 249}},
      {ControlId::Text2, {24, 200, 273, 218}},     {ControlId::HTMLsize1, {24, 224, 224, 238}},
      {ControlId::OpenFile, {8, 272, 97, 297}},    {ControlId::Compress, {104, 272, 193, 297}},
      {ControlId::About, {200, 272, 289, 297}},    {ControlId::Command1, {8, 304, 97, 329}},
      {ControlId::Command2, {104, 304, 193, 329}}, {ControlId::Command3, {200, 304, 289, 329}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(DesignOf(e.id).name);
    const RECT place = PlaceOf(w.window.hwnd(), w[e.id]);
    EXPECT_EQ(place.left, e.place.left);
    EXPECT_EQ(place.top, e.place.top);
    EXPECT_EQ(place.right, e.place.right);
    EXPECT_EQ(place.bottom, e.place.bottom);
  }

  // A fixed dialog frame with the close box and the window menu only,
  // centred on the work area.
  const LONG style = ::GetWindowLongW(w.window.hwnd(), GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(::GetWindowLongW(w.window.hwnd(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
  RECT frame{}, work{};
  ::GetWindowRect(w.window.hwnd(), &frame);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1);
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1);
}

// Moved to a monitor at 144 dpi, the same layout one and a half times as
// large, the design's fonts too.
TEST(Layout, AtAnotherDpiEverythingScales) {
  Shown w;
  RECT frame{};
  ::GetWindowRect(w.window.hwnd(), &frame);
  // What Windows sends: the new DPI and a frame for it (its size is ours to
  // keep; the client area is what counts).
  RECT suggested{frame.left, frame.top, frame.left + 600, frame.top + 700};
  ::SendMessageW(w.window.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(w.window.Dpi(), 144u);
  const RECT open = PlaceOf(w.window.hwnd(), w[ControlId::OpenFile]);
  EXPECT_EQ(open.left, 12);
  EXPECT_EQ(open.top, 408);
  EXPECT_EQ(open.right - open.left, 134);  // 1335 twips
  EXPECT_EQ(open.bottom - open.top, 38);   // 375 twips
  const RECT text = PlaceOf(w.window.hwnd(), w[ControlId::Text1]);
  EXPECT_EQ(text.left, 36);
  EXPECT_EQ(text.top, 180);
  EXPECT_EQ(FontOf(w[ControlId::OpenFile]).lfHeight, -17);  // 8.25 points at 144 dpi
  EXPECT_TRUE(w.window.TextsFit(w.window.WindowFont()));
}

// ---------------------------------------------------------------- fonts

TEST(Fonts, TheDesignsArialOnSevenControlsAndTheDesktopsFontFittedOnTheRest) {
  Shown w;
  for (const ControlDesign& entry : kControls) {
    // The banner shows no text; the file dialog is never drawn.
    if (w[entry.id] == nullptr || entry.kind == ControlKind::PictureBox) continue;
    SCOPED_TRACE(entry.name);
    const LOGFONTW font = FontOf(w[entry.id]);
    if (entry.font == FontKind::Arial825) {
      EXPECT_STREQ(font.lfFaceName, L"Arial");
      EXPECT_EQ(font.lfHeight, -11);  // 8.25 points at 96 dpi
      EXPECT_EQ(font.lfWeight, 400);
      EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut);
    } else {
      EXPECT_STREQ(font.lfFaceName, w.window.WindowFont().lfFaceName);
      EXPECT_EQ(font.lfHeight, w.window.WindowFont().lfHeight);
    }
  }
  EXPECT_TRUE(w.window.TextsFit(w.window.WindowFont()));
}

// A desktop with a large message font: the window keeps its family and
// brings only the size down until every caption fits, in half points.
TEST(Fonts, ALargeDesktopFontIsBroughtDownUntilTheCaptionsFit) {
  Shown w;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  const NONCLIENTMETRICSW saved = metrics;
  metrics.lfMessageFont.lfHeight = -21;  // 16 points at 96 dpi
  // For this session only (nothing written to the user's profile).
  ASSERT_TRUE(::SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  ::SendMessageW(w.window.hwnd(), WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS, 0);
  const double fitted = w.window.WindowFontPoints();
  LOGFONTW half_point_larger = w.window.WindowFont();
  half_point_larger.lfHeight = -static_cast<LONG>(std::lround((fitted + 0.5) * 96 / 72));
  ::SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof saved,
                          const_cast<NONCLIENTMETRICSW*>(&saved), 0);

  EXPECT_STREQ(w.window.WindowFont().lfFaceName, metrics.lfMessageFont.lfFaceName);
  EXPECT_LT(fitted, 16.0);
  EXPECT_TRUE(w.window.TextsFit(w.window.WindowFont()));
  if (half_point_larger.lfHeight != w.window.WindowFont().lfHeight) {
    EXPECT_FALSE(w.window.TextsFit(half_point_larger)) << "brought down further than needed";
  }
  EXPECT_EQ(FontOf(w[ControlId::Command1]).lfHeight, w.window.WindowFont().lfHeight);
  EXPECT_EQ(FontOf(w[ControlId::OpenFile]).lfHeight, -11);  // the design's Arial stays
}

// ---------------------------------------------------------------- keys

TEST(Keys, TabFollowsTheTabOrderOverWhatCanTakeTheFocus) {
  Shown w;
  EXPECT_EQ(w.Focused(), "OpenFile");
  Key(w.window, VK_TAB);
  EXPECT_EQ(w.Focused(), "About");  // Compress is disabled
  Key(w.window, VK_TAB);
  EXPECT_EQ(w.Focused(), "Command3");  // the options are hidden, the previews disabled
  Key(w.window, VK_TAB);
  EXPECT_EQ(w.Focused(), "OpenFile");  // the panels are disabled; round again
  Key(w.window, VK_TAB, true);
  EXPECT_EQ(w.Focused(), "Command3");

  // With a page open: Compress, the first preview and the first panel's box.
  w.desktop.ChooseFile(w.page);
  w.Click(ControlId::OpenFile);
  std::vector<std::string> order;
  for (int i = 0; i < 6; ++i) {
    Key(w.window, VK_TAB);
    order.push_back(w.Focused());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Compress", "About", "Command1", "Command3", "Text1",
                                             "OpenFile"}));
}

TEST(Keys, EnterOnAFocusedButtonClicksItAndNowhereElse) {
  Shown w;
  Key(w.window, VK_TAB);  // About
  Key(w.window, VK_RETURN);
  ASSERT_EQ(w.desktop.calls().size(), 1u);
  EXPECT_EQ(w.desktop.calls()[0].title, "关于");
  // Space clicks it too, as Windows' buttons do.
  Key(w.window, VK_SPACE);
  EXPECT_EQ(w.desktop.calls().size(), 2u);

  // Enter in a text box does nothing: no button is the default.
  w.desktop.ChooseFile(w.page);
  w.Click(ControlId::OpenFile);
  w.desktop.ClearCalls();
  ::SetFocus(w[ControlId::Text1]);
  Key(w.window, VK_RETURN);
  EXPECT_TRUE(w.desktop.calls().empty());
  EXPECT_EQ(TextOf(w[ControlId::Text1]), Wide(w.page));
  // Enter on the focused OpenFile opens its dialog.
  ::SetFocus(w[ControlId::OpenFile]);
  w.desktop.CancelFileDialog();
  Key(w.window, VK_RETURN);
  ASSERT_EQ(w.desktop.calls().size(), 1u);
  EXPECT_EQ(w.desktop.calls()[0].kind, desktop::DesktopCall::Kind::kPickOpenFile);
}

// ---------------------------------------------------------------- what the window shows

// Every control, after each step of a session, shows the model: its text,
// and enabled and shown exactly when the model lets the user reach it.
TEST(Mirror, EveryControlShowsTheModelAfterEachStep) {
  Shown w;
  const std::string out = w.dir / "out.htm";
  const auto check = [&w](const char* step) {
    SCOPED_TRACE(step);
    for (const ControlDesign& entry : kControls) {
      HWND control = w[entry.id];
      if (entry.kind == ControlKind::FileDialog) {
        EXPECT_EQ(control, nullptr);
        continue;
      }
      SCOPED_TRACE(entry.name);
      bool visible = true;
      for (std::optional<ControlId> c = entry.id; c; c = DesignOf(*c).container) {
        visible = visible && w.form[*c].Visible();
      }
      EXPECT_EQ(::IsWindowVisible(control) != FALSE, visible);
      EXPECT_EQ(::IsWindowEnabled(control) != FALSE, w.form.Responds(entry.id) || !visible);
      if (entry.kind != ControlKind::PictureBox) {
        EXPECT_EQ(Narrow(TextOf(control)), w.form[entry.id].Text());
      }
      if (entry.kind == ControlKind::CheckBox) {
        EXPECT_EQ(::SendMessageW(control, BM_GETCHECK, 0, 0), BST_CHECKED);
      }
    }
  };
  check("at start");
  w.desktop.ChooseFile(w.page);
  w.Click(ControlId::OpenFile);
  check("opened");
  w.desktop.AnswerMsgBox(desktop::kButtonYes).ChooseFile(out);
  w.Click(ControlId::Compress);
  check("saved");
  EXPECT_EQ(TextOf(w[ControlId::Text2]), Wide(out));
  EXPECT_EQ(TextOf(w[ControlId::HTMLsize1]), L"文件大小：19 字节");
  EXPECT_EQ(velqor::testing::Slurp(out), "<p>\t网页 <b>x</b></p>");
  EXPECT_TRUE(w.desktop.AllAnswersUsed());
}

TEST(Exit, Command3EndsTheMessageLoop) {
  FakeDesktop desktop;
  Form1 form(desktop);
  Win32Window window(form);
  ASSERT_NE(window.hwnd(), nullptr) << "no window: is there a display?";
  window.Show();
  ::PostMessageW(window.Control(ControlId::Command3), BM_CLICK, 0, 0);
  EXPECT_EQ(RunMessageLoop(window), 0);
  EXPECT_EQ(window.hwnd(), nullptr);
  EXPECT_TRUE(form.Unloaded());
}

// ---------------------------------------------------------------- pages from outside

// What Explorer posts when a file is dropped on the window.
HDROP DropOf(const std::vector<std::string>& paths) {
  std::wstring names;
  for (const std::string& path : paths) names += Wide(path) + L'\0';
  names += L'\0';
  const SIZE_T bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
              names.size() * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST(Drop, APageDroppedOpensAsTheOpenCommandWouldOpenIt) {
  Shown dropped;
  ::SetFocus(dropped[ControlId::About]);
  ::PostMessageW(dropped.window.hwnd(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(DropOf({dropped.page})), 0);
  Pump(dropped.window);
  EXPECT_EQ(dropped.form.openHTML.FileName, dropped.page);
  EXPECT_EQ(TextOf(dropped[ControlId::Text1]), Wide(dropped.page));
  EXPECT_EQ(TextOf(dropped[ControlId::HTMLsize]), L"文件大小：35 字节");
  EXPECT_TRUE(::IsWindowEnabled(dropped[ControlId::Compress]));
  EXPECT_EQ(dropped.Focused(), "OpenFile");
  EXPECT_TRUE(dropped.desktop.calls().empty());
}

TEST(Drop, MoreThanOnePageOrADropWhileABoxIsUpIsIgnored) {
  Shown w;
  const std::string other = w.dir / "other.htm";
  velqor::testing::Spit(other, "<p>other</p>");
  ::PostMessageW(w.window.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({w.page, other})),
                 0);
  Pump(w.window);
  EXPECT_TRUE(w.form.openHTML.FileName.empty());

  // While the About box is up the drop arrives, and the box's own loop
  // hands it to the window: nothing opens, then or later.
  w.desktop.SetWindowProbe([&w] {
    ::PostMessageW(w.window.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({w.page})), 0);
    Pump(w.window);
    return desktop::WindowState{};
  });
  w.Click(ControlId::About);
  Pump(w.window);
  EXPECT_TRUE(w.form.openHTML.FileName.empty());
  EXPECT_TRUE(w.form.HTMLtext.empty());
  EXPECT_EQ(TextOf(w[ControlId::Text1]), L"");
}

TEST(GivenPage, APageNamedOnTheCommandLineOpensOnceTheLoopRuns) {
  Shown w;
  ::SetFocus(w[ControlId::About]);
  w.window.OpenAtStart(w.page);
  EXPECT_TRUE(w.form.openHTML.FileName.empty()) << "opened before the loop ran";
  Pump(w.window);
  EXPECT_EQ(w.form.openHTML.FileName, w.page);
  EXPECT_EQ(TextOf(w[ControlId::Text1]), Wide(w.page));
  EXPECT_EQ(w.Focused(), "OpenFile");
}

}  // namespace
}  // namespace velqor::window
