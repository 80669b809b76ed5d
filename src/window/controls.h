// The window's design: the form and its twenty controls, with their kinds,
// containers, captions, places in twips, fonts, initial states and tab
// indexes. Every front end lays itself out from this one table, so no front
// end carries a number of its own.
//
// Plain data, no toolkit: a front end walks kControls in order (a container
// always comes before what it contains) and makes one native control per
// entry that is drawn.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace velqor::window {

// One per control, in the order of the containment tree. The values index
// kControls.
enum class ControlId : unsigned char {
  Command3,
  Command2,
  Command1,
  Picture1,
  Frame2,
  Blockquotes,
  Spaces2Tab,
  Returns,
  Strongs,
  Frame1,
  Frame4,
  Text2,
  HTMLsize1,
  Frame3,
  Text1,
  HTMLsize,
  About,
  openHTML,
  OpenFile,
  Compress,
};
inline constexpr std::size_t kControlCount = 20;

enum class ControlKind : unsigned char {
  CommandButton,
  PictureBox,  // shows the banner at its natural size, clipped by the box
  Frame,       // a caption, when it has one, is the frame's title
  CheckBox,    // box to the left of its caption
  TextBox,     // single line, left-aligned, editable when enabled
  Label,       // left-aligned, transparent, no border
  FileDialog,  // never drawn: it only shows the system's Open and Save dialogs
};

// A control's own font: the window's (the desktop's dialog font) or the
// design's Arial 8.25 (kArial825).
enum class FontKind : unsigned char { Window, Arial825 };

struct FontDesign {
  std::string_view family;
  double points;
  int weight;  // 400: normal
  bool italic, underline, strikeOut;
};
inline constexpr std::optional<ControlId> kOnForm = std::nullopt;

inline constexpr FontDesign kArial825{"Arial", 8.25, 400, false, false, false};

struct ControlDesign {
  ControlId id;
  std::string_view name;  // the control's name, as the commands know it
  ControlKind kind;
  std::optional<ControlId> container;  // the frame holding it; kOnForm: the form
  std::string_view text;               // caption or text at start (UTF-8), empty for none
  // Left and Top from the container's top-left corner (a frame's outer
  // corner), in twips; all zero for the file dialog.
  int left, top, width, height;
  bool enabled;  // the control's own setting at start
  bool visible;  // the control's own setting at start
  int tabIndex;  // -1: none (the file dialog)
  FontKind font;
};

// The form itself.
inline constexpr std::string_view kFormCaption = "Velqor网页压缩工具";
inline constexpr int kClientWidthTwips = 4470;
inline constexpr int kClientHeightTwips = 5070;
// 15 twips make one pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;

// What both size labels read before any page is opened.
inline constexpr std::string_view kZeroBytes = "0 字节";

inline constexpr std::array<ControlDesign, kControlCount> kControls{{
    // clang-format off
    // id                      name           kind                       container                 text                                left  top   width height enabled visible tab font
    {ControlId::Command3,    "Command3",    ControlKind::CommandButton, kOnForm,             "退出",                              3000, 4560, 1335, 375,  true,  true,  12, FontKind::Window},
    {ControlId::Command2,    "Command2",    ControlKind::CommandButton, kOnForm,             "预览压缩文件",                      1560, 4560, 1335, 375,  false, true,  11, FontKind::Window},
    {ControlId::Command1,    "Command1",    ControlKind::CommandButton, kOnForm,             "预览原文件",                        120,  4560, 1335, 375,  false, true,  10, FontKind::Window},
    {ControlId::Picture1,    "Picture1",    ControlKind::PictureBox,    kOnForm,             "",                                  0,    0,    4455, 1095, true,  true,  9,  FontKind::Window},
    {ControlId::Frame2,      "Frame2",      ControlKind::Frame,         kOnForm,             "",                                  4200, 4080, 3255, 1305, true,  false, 4,  FontKind::Window},
    {ControlId::Blockquotes, "Blockquotes", ControlKind::CheckBox,      ControlId::Frame2,   "Replace <BLOCKQUOTE> tags",         120,  960,  2535, 255,  true,  true,  8,  FontKind::Arial825},
    {ControlId::Spaces2Tab,  "Spaces2Tab",  ControlKind::CheckBox,      ControlId::Frame2,   "Replace spaces sequences with TAB", 120,  200,  3100, 255,  true,  true,  7,  FontKind::Arial825},
    {ControlId::Returns,     "Returns",     ControlKind::CheckBox,      ControlId::Frame2,   "Remove superfluous returns",        120,  450,  2535, 255,  true,  true,  6,  FontKind::Arial825},
    {ControlId::Strongs,     "Strongs",     ControlKind::CheckBox,      ControlId::Frame2,   "Replace <STRONG> tags",             120,  710,  2535, 255,  true,  true,  5,  FontKind::Arial825},
    {ControlId::Frame1,      "Frame1",      ControlKind::Frame,         kOnForm,             "",                                  120,  1200, 4215, 2730, true,  true,  3,  FontKind::Window},
    {ControlId::Frame4,      "Frame4",      ControlKind::Frame,         ControlId::Frame1,   "压缩后的文件",                      120,  1440, 3975, 1095, false, true,  16, FontKind::Window},
    {ControlId::Text2,       "Text2",       ControlKind::TextBox,       ControlId::Frame4,   "",                                  120,  360,  3735, 270,  false, true,  17, FontKind::Window},
    {ControlId::HTMLsize1,   "HTMLsize1",   ControlKind::Label,         ControlId::Frame4,   kZeroBytes,                          120,  720,  3000, 210,  false, true,  18, FontKind::Window},
    {ControlId::Frame3,      "Frame3",      ControlKind::Frame,         ControlId::Frame1,   "原文件",                            120,  240,  3975, 1095, false, true,  13, FontKind::Window},
    {ControlId::Text1,       "Text1",       ControlKind::TextBox,       ControlId::Frame3,   "",                                  120,  360,  3735, 270,  false, true,  14, FontKind::Window},
    {ControlId::HTMLsize,    "HTMLsize",    ControlKind::Label,         ControlId::Frame3,   kZeroBytes,                          120,  720,  3000, 210,  false, true,  15, FontKind::Window},
    {ControlId::About,       "About",       ControlKind::CommandButton, kOnForm,             "关于",                              3000, 4080, 1335, 375,  true,  true,  2,  FontKind::Arial825},
    {ControlId::openHTML,    "openHTML",    ControlKind::FileDialog,    kOnForm,             "",                                  0,    0,    0,    0,    true,  false, -1, FontKind::Window},
    {ControlId::OpenFile,    "OpenFile",    ControlKind::CommandButton, kOnForm,             "打开",                              120,  4080, 1335, 375,  true,  true,  0,  FontKind::Arial825},
    {ControlId::Compress,    "Compress",    ControlKind::CommandButton, kOnForm,             "压缩",                              1560, 4080, 1335, 375,  false, true,  1,  FontKind::Arial825},
    // clang-format on
}};

constexpr const ControlDesign& DesignOf(ControlId id) {
  return kControls[static_cast<std::size_t>(id)];
}

// Every control but the file dialog, ordered by tab index (0 to 18): the
// window-wide tab order. A front end passes over the ones that cannot take
// the focus at the moment (frames, labels, the picture, anything disabled or
// hidden, itself or through a frame).
std::span<const ControlId> TabOrder();

// Whether a kind of control can ever take the keyboard focus. The picture box
// takes none: it shows a banner and reacts to nothing.
constexpr bool TakesFocus(ControlKind kind) {
  return kind == ControlKind::CommandButton || kind == ControlKind::CheckBox ||
         kind == ControlKind::TextBox;
}

// Twips to device-independent pixels at 96 dpi, rounded to the nearest.
constexpr int Pixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

}  // namespace velqor::window
