// What the command tests share across their files: a form on the scripted
// desktop with a folder of pages (World), the pages and messages it knows,
// the window read as the state table's rows, and the paths each system
// cannot read or write.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_desktop.h"
#include "scratch_dir.h"
#include "window/form1.h"

namespace velqor::window::test {

namespace fs = std::filesystem;
using desktop::DesktopCall;
using desktop::FakeDesktop;
using desktop::kButtonNo;
using desktop::kButtonYes;

inline std::string ReadFile(const std::string& path) { return velqor::testing::Slurp(path); }
inline void WriteFile(const std::string& path, const std::string& bytes) {
  velqor::testing::Spit(path, bytes);
}
using velqor::testing::NameOf;
using velqor::testing::NativePath;

// A name below a folder, with the system's separator.
inline std::string Join(const std::string& folder, const std::string& name) {
  return folder + static_cast<char>(fs::path::preferred_separator) + name;
}

// Whether the tests run on Windows, where a few names and texts differ.
inline constexpr bool kOnWindows = fs::path::preferred_separator != '/';
// Where the companion's output goes to be dropped, in the window's advice.
inline const char* const kNullDevice = kOnWindows ? "NUL" : "/dev/null";

inline constexpr char kOpenFilter[] = "HTML文件(*.htm;*.html)|*.htm;*.html|所有文件(*.*)|*.*";
inline constexpr char kSaveFilter[] = "HTML文件(*.htm)|*.htm|所有文件(*.*)|*.*";

// 73 characters (81 bytes of UTF-8); the passes leave 47.
inline constexpr char kPage[] =
    "<html>\r\n<body>\r\n<p>   网页      <strong>压缩</strong></p>\r\n</body>\r\n</html>\r\n";
inline constexpr char kCompacted[] = "<html><body><p>\t网页\t\t<b>压缩</b></p></body></html>";
inline constexpr char kConfirm73To47[] =
    "原大小：73 字节 → 压缩后大小：47 字节\r\n压缩减小比例:：36%\r\n\r\n保存已经压缩的网页吗?";
// 22 characters; the passes leave 18.
inline constexpr char kPage2[] = "<p>second   page</p>\r\n";
inline constexpr char kConfirm22To18[] =
    "原大小：22 字节 → 压缩后大小：18 字节\r\n压缩减小比例:：19%\r\n\r\n保存已经压缩的网页吗?";
// 47 characters, left as they are by the passes.
inline constexpr char kConfirm47To47[] =
    "原大小：47 字节 → 压缩后大小：47 字节\r\n压缩减小比例:：0%\r\n\r\n保存已经压缩的网页吗?";

// Every file under `dir` with its content, to see that nothing else appeared.
inline std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(NativePath(dir))) {
    const std::string name = NameOf(entry.path());
    files[name] = entry.is_regular_file() ? ReadFile(name) : "<folder>";
  }
  return files;
}

// A window with the scripted desktop, and a folder with the pages.
struct World {
  World() {
    // The counts below are UTF-8 characters, whatever the test's locale.
    form.narrowCharset = charset::NarrowCharset::Named("UTF-8");
    WriteFile(page, kPage);
    WriteFile(empty, "");
  }

  velqor::testing::ScratchDir dir;
  // A name outside ASCII and with a space, as users give them.
  std::string page = dir / "网页 1.htm";
  std::string empty = dir / "empty.htm";
  std::string out = dir / "out.htm";
  FakeDesktop desktop;
  Form1 form{desktop};

  void Open(const std::string& path) {
    desktop.ChooseFile(path);
    form.Click(ControlId::OpenFile);
  }
  void CancelOpen() {
    desktop.CancelFileDialog();
    form.Click(ControlId::OpenFile);
  }
  void CompressAndSave(const std::string& path) {
    desktop.AnswerMsgBox(kButtonYes).ChooseFile(path);
    form.Click(ControlId::Compress);
  }
  void CompressAnswering(int button) {
    desktop.AnswerMsgBox(button);
    form.Click(ControlId::Compress);
  }
  void CompressCancellingSave() {
    desktop.AnswerMsgBox(kButtonYes).CancelFileDialog();
    form.Click(ControlId::Compress);
  }

  // Known paths and texts by short names, so tables read as words.
  std::string Name(const std::string& value) const {
    const std::pair<std::string, const char*> known[] = {{"", "''"},
                                                         {page, "page"},
                                                         {out, "out"},
                                                         {empty, "empty"},
                                                         {kOpenFilter, "OPEN"},
                                                         {kSaveFilter, "SAVE"},
                                                         {kPage, "<page>"},
                                                         {kPage2, "<page2>"},
                                                         {kCompacted, "<compacted>"},
                                                         {kConfirm73To47, "<73 to 47>"},
                                                         {kConfirm22To18, "<22 to 18>"},
                                                         {kConfirm47To47, "<47 to 47>"}};
    for (const auto& [text, name] : known) {
      if (value == text) return name;
    }
    return value;
  }

  // One desktop call in those short names.
  std::string Describe(const DesktopCall& call) const {
    switch (call.kind) {
      case DesktopCall::Kind::kPickOpenFile:
      case DesktopCall::Kind::kPickSaveFile:
        return std::string(call.kind == DesktopCall::Kind::kPickOpenFile ? "Open" : "Save") + " " +
               Name(call.filter) + " proposing " + Name(call.proposed) + " -> " +
               (call.chosen ? Name(*call.chosen) : "cancel");
      case DesktopCall::Kind::kMsgBox:
        return "Box " + std::to_string(call.style) + " " + call.title + " " + Name(call.prompt) +
               " -> " + std::to_string(call.button);
      case DesktopCall::Kind::kOpenInViewer:
        return "View " + Name(call.path);
    }
    return "?";
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> described;
    for (const auto& call : desktop.calls()) described.push_back(Describe(call));
    return described;
  }
};

// The window and the files, one reading per row of the state table.
std::vector<std::string> Snapshot(const World& w);

// A path the open or the save cannot use, and the reason the window gives.
struct BadPath {
  const char* name;
  std::function<std::string(World&)> make;  // prepares and returns the path
  const char* reason;
};

// Paths that only this system has, beside the ones every system shares
// (each system's part of the tests defines them).
std::vector<BadPath> SystemUnreadable();
std::vector<BadPath> SystemUnwritable();

}  // namespace velqor::window::test
