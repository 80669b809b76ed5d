#include "window/win32_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "pagefiles_win32.h"
#include "window/win32_resources.h"

namespace velqor::window {
namespace {

using pagefiles::win32::Narrow;
using pagefiles::win32::Wide;

constexpr wchar_t kFormClass[] = L"VelqorForm1";
constexpr wchar_t kPictureClass[] = L"VelqorPicture1";
constexpr UINT kOpenAtStartMessage = WM_APP + 1;

// The window frame: a fixed dialog frame with a close box and the window
// menu, no minimize or maximize box; a button in the taskbar.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW;

// The smallest size the window's font is ever brought down to.
constexpr double kSmallestPointSize = 5;

// The widest text a size label shows: a page of up to a trillion characters.
constexpr wchar_t kWidestSizeText[] = L"文件大小：999999999999 字节";

// Functions of Windows 10 and later, looked up so that the program still
// starts where they are missing (it then lays out at the system DPI).
template <typename Function>
Function Lookup(const wchar_t* module, const char* name) {
  HMODULE handle = ::GetModuleHandleW(module);
  if (handle == nullptr) handle = ::LoadLibraryW(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

UINT SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT DpiOfWindow(HWND hwnd) {
  using Function = UINT(WINAPI*)(HWND);
  static const auto function = Lookup<Function>(L"user32.dll", "GetDpiForWindow");
  const UINT dpi = function != nullptr ? function(hwnd) : 0;
  return dpi != 0 ? dpi : SystemDpi();
}

UINT DpiOfMonitor(HMONITOR monitor) {
  // MDT_EFFECTIVE_DPI
  using Function = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto function = Lookup<Function>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (function != nullptr && function(monitor, 0, &x, &y) == S_OK && y != 0) return y;
  return SystemDpi();
}

RECT FrameFor(int clientWidth, int clientHeight, UINT dpi) {
  RECT frame{0, 0, clientWidth, clientHeight};
  using Function = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto function = Lookup<Function>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (function == nullptr || !function(&frame, kFormStyle, FALSE, kFormExStyle, dpi)) {
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  }
  return frame;
}

// The desktop's message font (what dialogs and message boxes show), at `dpi`.
LOGFONTW DesktopFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  using Function = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto function = Lookup<Function>(L"user32.dll", "SystemParametersInfoForDpi");
  if (function != nullptr && function(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    return metrics.lfMessageFont;
  }
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = ::MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
    return font;
  }
  LOGFONTW font{};
  ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  return font;
}

// The font's character height (-lfHeight) for a size in points.
LONG HeightFor(double points, UINT dpi) { return -std::lround(points * dpi / 72.0); }

LOGFONTW DesignFont(const FontDesign& entry, UINT dpi) {
  LOGFONTW font{};
  font.lfHeight = HeightFor(entry.points, dpi);
  font.lfWeight = entry.weight;
  font.lfItalic = entry.italic;
  font.lfUnderline = entry.underline;
  font.lfStrikeOut = entry.strikeOut;
  font.lfCharSet = ANSI_CHARSET;  // Western, as designed
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  const std::wstring family = Wide(entry.family);
  family.copy(font.lfFaceName, LF_FACESIZE - 1);
  return font;
}

// Twips to device pixels at `dpi` (15 twips make a pixel at 96).
int Scale(int twips, UINT dpi) { return ::MulDiv(twips, static_cast<int>(dpi), 1440); }
// Pixels at 96 dpi to device pixels.
int Px(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); }

// A control's place in the form's client area: each container's offset
// added, as its own corner is measured from its container's.
RECT PlaceOf(ControlId id, UINT dpi) {
  const ControlDesign& own = DesignOf(id);
  int x = 0, y = 0;
  for (const ControlDesign* entry = &own;;) {
    x += Scale(entry->left, dpi);
    y += Scale(entry->top, dpi);
    if (!entry->container) break;
    entry = &DesignOf(*entry->container);
  }
  return RECT{x, y, x + Scale(own.width, dpi), y + Scale(own.height, dpi)};
}

int Depth(ControlId id) {
  int depth = 0;
  for (auto c = DesignOf(id).container; c; c = DesignOf(*c).container) ++depth;
  return depth;
}

// Whether `id` lies in `frame`, at any depth.
bool Inside(ControlId id, ControlId frame) {
  for (auto c = DesignOf(id).container; c; c = DesignOf(*c).container) {
    if (*c == frame) return true;
  }
  return false;
}

// Measures texts in one font.
class Measure {
 public:
  explicit Measure(const LOGFONTW& font)
      : dc_(::CreateCompatibleDC(nullptr)), font_(::CreateFontIndirectW(&font)) {
    old_ = ::SelectObject(dc_, font_);
    ::GetTextMetricsW(dc_, &metrics_);
  }
  ~Measure() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(font_);
    ::DeleteDC(dc_);
  }
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;

  int Height() const { return metrics_.tmHeight; }
  int Width(std::wstring_view text) const {
    SIZE size{};
    ::GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
  TEXTMETRICW metrics_{};
};

// A window class of ours, registered by the first window that needs it.
void RegisterOnce(HINSTANCE instance, const wchar_t* name, WNDPROC procedure, HBRUSH background) {
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  if (::GetClassInfoExW(instance, name, &kind)) return;
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = procedure;
  kind.hInstance = instance;
  kind.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  kind.hbrBackground = background;
  kind.lpszClassName = name;
  ::RegisterClassExW(&kind);
}

}  // namespace

Win32Window::Win32Window(Form1& form, HINSTANCE instance) : form_(form), instance_(instance) {
  INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&common);

  RegisterOnce(instance_, kFormClass, FormProc, ::GetSysColorBrush(COLOR_BTNFACE));
  RegisterOnce(instance_, kPictureClass, PictureProc, nullptr);
  banner_ = static_cast<HBITMAP>(::LoadImageW(instance_, MAKEINTRESOURCEW(kBannerResource),
                                              IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));

  // Laid out for the primary monitor, where the window opens, centred in
  // its work area.
  const HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  dpi_ = DpiOfMonitor(monitor);
  const RECT frame =
      FrameFor(Scale(kClientWidthTwips, dpi_), Scale(kClientHeightTwips, dpi_), dpi_);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(monitor, &info);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
  const int top = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;

  const std::wstring caption = Wide(kFormCaption);
  hwnd_ = ::CreateWindowExW(kFormExStyle, kFormClass, caption.c_str(), kFormStyle, left, top, width,
                            height, nullptr, nullptr, instance_, this);
  if (hwnd_ == nullptr) return;
  // Windows may have put it on another monitor after all.
  if (const UINT actual = DpiOfWindow(hwnd_); actual != dpi_) {
    dpi_ = actual;
    const RECT again =
        FrameFor(Scale(kClientWidthTwips, dpi_), Scale(kClientHeightTwips, dpi_), dpi_);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, again.right - again.left, again.bottom - again.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::DragAcceptFiles(hwnd_, TRUE);
  Build();
  form_.SetView(this);
  Layout();
  Focus(ControlId::OpenFile);
}

Win32Window::~Win32Window() {
  form_.SetView(nullptr);
  if (hwnd_ != nullptr) {
    quitsOnDestroy_ = false;
    ::DestroyWindow(hwnd_);
  }
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(windowFontHandle_),
                         static_cast<HGDIOBJ>(arialHandle_), static_cast<HGDIOBJ>(banner_)}) {
    if (object != nullptr) ::DeleteObject(object);
  }
  for (HICON icon : {bigIcon_, smallIcon_}) {
    if (icon != nullptr) ::DestroyIcon(icon);
  }
}

ControlId Win32Window::IdOf(HWND control, bool* found) const {
  const auto at = std::find(controls_.begin(), controls_.end(), control);
  *found = control != nullptr && at != controls_.end();
  return *found ? static_cast<ControlId>(at - controls_.begin()) : ControlId::openHTML;
}

// One native control per drawn control. All are children of the form, at
// their places in its client area: a group box holds nothing in Windows, so
// what a frame contains lies above it in the Z order (made first; each
// clips the ones below), and its reach (enabled, visible) follows the
// frames around it. Frames come last, the innermost first. Tab order is the
// window's own (MoveFocus), so the Z order serves the drawing alone.
void Win32Window::Build() {
  std::vector<ControlId> order;
  for (const ControlDesign& entry : kControls) {
    if (entry.kind != ControlKind::FileDialog && entry.kind != ControlKind::Frame) {
      order.push_back(entry.id);
    }
  }
  std::vector<ControlId> frames;
  for (const ControlDesign& entry : kControls) {
    if (entry.kind == ControlKind::Frame) frames.push_back(entry.id);
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](ControlId a, ControlId b) { return Depth(a) > Depth(b); });
  order.insert(order.end(), frames.begin(), frames.end());

  for (const ControlId id : order) {
    const ControlDesign& entry = DesignOf(id);
    const wchar_t* kind = L"BUTTON";
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    switch (entry.kind) {
      case ControlKind::CommandButton:
        // Not BS_DEFPUSHBUTTON: no button is the default.
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case ControlKind::CheckBox:
        // Three states, set by the model: a click asks the model.
        style |= BS_3STATE | WS_TABSTOP;
        break;
      case ControlKind::Frame:
        style |= BS_GROUPBOX;
        break;
      case ControlKind::TextBox:
        kind = L"EDIT";
        style |= ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::Label:
        kind = L"STATIC";
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case ControlKind::PictureBox:
        kind = kPictureClass;
        break;
      case ControlKind::FileDialog:
        continue;
    }
    HWND control = ::CreateWindowExW(
        exStyle, kind, L"", style, 0, 0, 0, 0, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(id))),
        instance_, this);
    controls_[static_cast<std::size_t>(id)] = control;
  }
  for (const ControlDesign& entry : kControls) {
    if (Control(entry.id) == nullptr) continue;
    ShowProperty(entry.id, Property::Text);
    ShowProperty(entry.id, Property::Value);
    ShowReach(entry.id);
  }
}

// Places, fonts and icons for the current DPI.
void Win32Window::Layout() {
  for (const ControlDesign& entry : kControls) {
    HWND control = Control(entry.id);
    if (control == nullptr) continue;
    const RECT place = PlaceOf(entry.id, dpi_);
    ::SetWindowPos(control, nullptr, place.left, place.top, place.right - place.left,
                   place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (arialHandle_ != nullptr) ::DeleteObject(arialHandle_);
  const LOGFONTW arial = DesignFont(kArial825, dpi_);
  arialHandle_ = ::CreateFontIndirectW(&arial);
  FitFontToLayout();

  for (HICON icon : {bigIcon_, smallIcon_}) {
    if (icon != nullptr) ::DestroyIcon(icon);
  }
  using Metrics = int(WINAPI*)(int, UINT);
  static const auto metrics = Lookup<Metrics>(L"user32.dll", "GetSystemMetricsForDpi");
  const auto size = [this](int index) {
    return metrics != nullptr ? metrics(index, dpi_) : ::GetSystemMetrics(index);
  };
  bigIcon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             size(SM_CXICON), size(SM_CYICON), 0));
  smallIcon_ =
      static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      size(SM_CXSMICON), size(SM_CYSMICON), 0));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

double Win32Window::WindowFontPoints() const {
  return -static_cast<double>(windowFont_.lfHeight) * 72.0 / dpi_;
}

// What fits means, for the controls in the window's font (OpenFile,
// Compress, About and the options keep their Arial 8.25 whatever the
// desktop's size), sizes at 96 dpi scaled to the window's:
//   a command button: its caption with 2 pixels of air on each side inside
//     the 3-pixel edge the button draws, and the font's full height;
//   a text box: the font's full height (a path may have descenders) inside
//     its 2-pixel sunken edge;
//   a size label: the widest size text it can show, and the full height;
//   a frame: its title on the frame's top edge, inside the frame and above
//     the frame's first control.
bool Win32Window::TextsFit(const LOGFONTW& font) const {
  const Measure measure(font);
  const auto size = [this](ControlId id) {
    const RECT place = PlaceOf(id, dpi_);
    return SIZE{place.right - place.left, place.bottom - place.top};
  };
  for (const ControlId id : {ControlId::Command1, ControlId::Command2, ControlId::Command3}) {
    const SIZE button = size(id);
    const std::wstring caption = Wide(form_[id].Text());
    if (measure.Width(caption) + 2 * Px(2, dpi_) > button.cx - 2 * Px(3, dpi_) ||
        measure.Height() > button.cy - 2 * Px(3, dpi_)) {
      return false;
    }
  }
  for (const ControlId id : {ControlId::Text1, ControlId::Text2}) {
    if (measure.Height() > size(id).cy - 2 * Px(2, dpi_)) return false;
  }
  for (const ControlId id : {ControlId::HTMLsize, ControlId::HTMLsize1}) {
    const SIZE label = size(id);
    if (measure.Width(kWidestSizeText) > label.cx || measure.Height() > label.cy) return false;
  }
  const std::pair<ControlId, ControlId> frames[] = {{ControlId::Frame3, ControlId::Text1},
                                                    {ControlId::Frame4, ControlId::Text2}};
  for (const auto& [frame, first] : frames) {
    // The title starts some 9 pixels in and is padded on both sides.
    const std::wstring title = Wide(form_[frame].Text());
    if (measure.Width(title) + 2 * Px(9, dpi_) > size(frame).cx ||
        measure.Height() > Scale(DesignOf(first).top, dpi_)) {
      return false;
    }
  }
  return true;
}

// The fixed layout was drawn for an 8-point dialog font; desktops use 9
// points and more (Microsoft YaHei UI 9 on Chinese Windows). The window
// keeps the desktop's message font (family, weight, quality) and only
// brings its size down, in half points, until every text fits; a font that
// fits already is left alone.
void Win32Window::FitFontToLayout() {
  LOGFONTW font = DesktopFont(dpi_);
  if (!TextsFit(font)) {
    const double desktop =
        font.lfHeight < 0 ? -static_cast<double>(font.lfHeight) * 72.0 / dpi_ : 9.0;
    for (double size = std::ceil(desktop * 2) / 2 - 0.5; size >= kSmallestPointSize; size -= 0.5) {
      font.lfHeight = HeightFor(size, dpi_);
      if (TextsFit(font)) break;
    }
  }
  windowFont_ = font;
  HFONT old = windowFontHandle_;
  windowFontHandle_ = ::CreateFontIndirectW(&windowFont_);
  for (const ControlDesign& entry : kControls) {
    HWND control = Control(entry.id);
    if (control == nullptr) continue;
    HFONT chosen = entry.font == FontKind::Arial825 ? arialHandle_ : windowFontHandle_;
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
  }
  if (old != nullptr) ::DeleteObject(old);
}

void Win32Window::Show(int command) {
  ::ShowWindow(hwnd_, command);
  ::UpdateWindow(hwnd_);
}

void Win32Window::OpenAtStart(std::string path) {
  pendingPage_ = std::move(path);
  ::PostMessageW(hwnd_, kOpenAtStartMessage, 0, 0);
}

void Win32Window::Changed(ControlId id, Property property) {
  if (property == Property::Enabled || property == Property::Visible) {
    ShowReach(id);
  } else {
    ShowProperty(id, property);
  }
}

void Win32Window::ShowProperty(ControlId id, Property property) {
  HWND control = Control(id);
  if (control == nullptr) return;
  const window::Control& state = form_[id];
  switch (property) {
    case Property::Text:
      if (DesignOf(id).kind == ControlKind::PictureBox) break;  // shows its banner
      {
        // A text box's text is a path; the others' captions are UTF-8 too.
        const std::wstring text = Wide(state.Text());
        settingText_ = true;
        ::SetWindowTextW(control, text.c_str());
        settingText_ = false;
      }
      break;
    case Property::Value:
      if (DesignOf(id).kind == ControlKind::CheckBox) {
        const WPARAM check = state.Value() == CheckValue::Checked  ? BST_CHECKED
                             : state.Value() == CheckValue::Grayed ? BST_INDETERMINATE
                                                                   : BST_UNCHECKED;
        ::SendMessageW(control, BM_SETCHECK, check, 0);
      }
      break;
    case Property::Enabled:
    case Property::Visible:
      ShowReach(id);
      break;
  }
}

// Enabled and shown as the model has it, through every frame around: the
// control and whatever a frame holds.
void Win32Window::ShowReach(ControlId changed) {
  for (const ControlDesign& entry : kControls) {
    if (entry.id != changed && !Inside(entry.id, changed)) continue;
    HWND control = Control(entry.id);
    if (control == nullptr) continue;
    bool enabled = true, visible = true;
    for (std::optional<ControlId> c = entry.id; c; c = DesignOf(*c).container) {
      enabled = enabled && form_[*c].Enabled();
      visible = visible && form_[*c].Visible();
    }
    // The focus leaves a control that stops taking it, as Windows' dialogs
    // move it on.
    if ((!enabled || !visible) && ::GetFocus() == control) MoveFocus(false);
    ::EnableWindow(control, enabled);
    ::ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
  }
}

void Win32Window::Focus(ControlId id) {
  if (HWND control = Control(id)) {
    lastFocus_ = control;
    ::SetFocus(control);
  }
}

// Exit: the only window goes, and with it the program.
void Win32Window::Unload() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

// Forward or backward over the tab order from the focused control, passing
// over what cannot take the focus now (frames, labels, the banner, and
// whatever is disabled or hidden, itself or through a frame).
void Win32Window::MoveFocus(bool backward) {
  const auto order = TabOrder();
  const std::size_t count = order.size();
  bool found = false;
  const ControlId focused = IdOf(::GetFocus(), &found);
  std::size_t at = 0;
  if (found) {
    at = static_cast<std::size_t>(std::find(order.begin(), order.end(), focused) - order.begin());
  } else {
    at = backward ? 0 : count - 1;
  }
  for (std::size_t step = 1; step <= count; ++step) {
    const ControlId id = order[(backward ? at + count - step : at + step) % count];
    HWND control = Control(id);
    if (control == nullptr || !TakesFocus(DesignOf(id).kind) || !form_.Responds(id)) continue;
    lastFocus_ = control;
    ::SetFocus(control);
    // As in a dialog: a text box reached by Tab has its text selected.
    if (DesignOf(id).kind == ControlKind::TextBox) ::SendMessageW(control, EM_SETSEL, 0, -1);
    return;
  }
}

bool Win32Window::PreTranslate(const MSG& message) {
  if (message.message != WM_KEYDOWN || hwnd_ == nullptr ||
      (message.hwnd != hwnd_ && !::IsChild(hwnd_, message.hwnd))) {
    return false;
  }
  const bool control = ::GetKeyState(VK_CONTROL) < 0;
  const bool alt = ::GetKeyState(VK_MENU) < 0;
  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  if (message.wParam == VK_TAB && !control && !alt) {
    // Keyboard use shows the focus rectangle from here on.
    ::SendMessageW(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    MoveFocus(shift);
    return true;
  }
  if (message.wParam == VK_RETURN) {
    bool found = false;
    const ControlId id = IdOf(message.hwnd, &found);
    const bool repeated = (message.lParam & (1 << 30)) != 0;
    if (found && DesignOf(id).kind == ControlKind::CommandButton && !control && !alt && !shift &&
        !repeated) {
      form_.Click(id);
    }
    // Enter anywhere else does nothing (no button is the default).
    return true;
  }
  return false;
}

void Win32Window::Dropped(HDROP drop) {
  std::wstring path;
  // One file at a time, and only while no command runs (its box or dialog
  // is modal); anything else is left as it was dropped.
  if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
    path.resize(length + 1);
    path.resize(::DragQueryFileW(drop, 0, path.data(), length + 1));
  }
  ::DragFinish(drop);
  if (!path.empty() && !form_.Busy()) form_.OpenGivenPage(Narrow(path));
}

LRESULT CALLBACK Win32Window::FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT Win32Window::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      bool found = false;
      const ControlId id = IdOf(reinterpret_cast<HWND>(lparam), &found);
      if (!found) break;
      const UINT code = HIWORD(wparam);
      switch (DesignOf(id).kind) {
        case ControlKind::CommandButton:
          if (code == BN_CLICKED) form_.Click(id);
          return 0;
        case ControlKind::CheckBox:
          // A click goes between checked and clear; greyed is the model's.
          if (code == BN_CLICKED) {
            form_.Checked(id, form_[id].Value() == CheckValue::Checked ? CheckValue::Unchecked
                                                                       : CheckValue::Checked);
          }
          return 0;
        case ControlKind::TextBox:
          if (code == EN_CHANGE && !settingText_) {
            HWND edit = Control(id);
            std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(
                ::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
            form_.Edited(id, Narrow(text));
          }
          return 0;
        default:
          return 0;
      }
    }
    case WM_CTLCOLORSTATIC: {
      // The size labels are transparent: the panel behind them shows
      // through (its face colour, which is also what erases an old text).
      bool found = false;
      const ControlId id = IdOf(reinterpret_cast<HWND>(lparam), &found);
      if (found && DesignOf(id).kind == ControlKind::Label) {
        ::SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_DROPFILES:
      Dropped(reinterpret_cast<HDROP>(wparam));
      return 0;
    case kOpenAtStartMessage:
      form_.OpenGivenPage(std::exchange(pendingPage_, std::string()));
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: the same layout at the new one,
      // in the frame Windows suggests.
      dpi_ = HIWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_SETTINGCHANGE:
      // The desktop's fonts changed while the window is up: fit again.
      if (wparam == SPI_SETNONCLIENTMETRICS) FitFontToLayout();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        if (HWND focus = ::GetFocus(); focus != nullptr && ::IsChild(hwnd_, focus)) {
          lastFocus_ = focus;
        }
      }
      break;
    case WM_SETFOCUS:
      // Back to the control that had the focus (after a message box, or when
      // the window is activated again).
      if (lastFocus_ != nullptr && ::IsWindowEnabled(lastFocus_)) {
        ::SetFocus(lastFocus_);
      } else {
        MoveFocus(false);
      }
      return 0;
    case WM_CLOSE:
      // Nothing is asked and nothing is saved.
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      ::DragAcceptFiles(hwnd_, FALSE);
      hwnd_ = nullptr;
      controls_.fill(nullptr);
      lastFocus_ = nullptr;
      if (quitsOnDestroy_) ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT CALLBACK Win32Window::PictureProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // painted whole below
    case WM_PAINT:
      if (self != nullptr) {
        self->PaintPicture(hwnd);
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// The banner at its natural size (its 96-dpi pixels, scaled as the whole
// window is) from the box's top-left corner, clipped by the box: neither is
// stretched to fit the other.
void Win32Window::PaintPicture(HWND picture) {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(picture, &paint);
  RECT box;
  ::GetClientRect(picture, &box);
  ::FillRect(dc, &box, ::GetSysColorBrush(COLOR_WINDOW));
  BITMAP bitmap{};
  if (banner_ != nullptr && ::GetObjectW(banner_, sizeof bitmap, &bitmap) != 0) {
    HDC source = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(source, banner_);
    if (dpi_ == 96) {
      ::BitBlt(dc, 0, 0, bitmap.bmWidth, bitmap.bmHeight, source, 0, 0, SRCCOPY);
    } else {
      ::SetStretchBltMode(dc, HALFTONE);
      ::SetBrushOrgEx(dc, 0, 0, nullptr);
      ::StretchBlt(dc, 0, 0, Px(bitmap.bmWidth, dpi_), Px(bitmap.bmHeight, dpi_), source, 0, 0,
                   bitmap.bmWidth, bitmap.bmHeight, SRCCOPY);
    }
    ::SelectObject(source, old);
    ::DeleteDC(source);
  }
  ::EndPaint(picture, &paint);
}

int RunMessageLoop(Win32Window& window) {
  MSG message;
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) return 1;
    if (window.PreTranslate(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace velqor::window
