// The form model's commands driven through the scripted desktop, with no
// toolkit: the state table of the open and compress commands with its
// edge-case sequences, the exact calls made to the desktop, and what a page
// that cannot be read or written leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "commands_world.h"
#include "pagefiles/backup.h"
#include "pagefiles/backup_record.h"
#include "pagefiles/pagefiles.h"
#include "recording_view.h"
#include "window/form1.h"
#include "window/reasons.h"

namespace velqor::window::test {
namespace {

// The controls' own enabled settings, whatever their frame's: "yes" or "no"
// when they agree, each one's otherwise.
std::string Enabled(std::initializer_list<const Control*> controls) {
  std::vector<std::string> states;
  for (const Control* c : controls) states.push_back(c->Enabled() ? "yes" : "no");
  if (std::all_of(states.begin(), states.end(), [&](const auto& s) { return s == states[0]; })) {
    return states[0];
  }
  std::string joined;
  for (const auto& s : states) joined += (joined.empty() ? "" : "/") + s;
  return joined;
}

struct Row {
  const char* name;
  std::function<std::string(const World&)> read;
};

const Row kRows[] = {
    {"OpenFile, About, Command3 enabled",
     [](const World& w) {
       return Enabled({&w.form.OpenFile, &w.form.About, &w.form.Command3});
     }},
    {"Compress enabled", [](const World& w) { return Enabled({&w.form.Compress}); }},
    {"Command1 enabled", [](const World& w) { return Enabled({&w.form.Command1}); }},
    {"Command2 enabled", [](const World& w) { return Enabled({&w.form.Command2}); }},
    {"Frame3, Text1, HTMLsize enabled",
     [](const World& w) {
       return Enabled({&w.form.Frame3, &w.form.Text1, &w.form.HTMLsize});
     }},
    {"Frame4, Text2, HTMLsize1 enabled",
     [](const World& w) {
       return Enabled({&w.form.Frame4, &w.form.Text2, &w.form.HTMLsize1});
     }},
    {"Text1 text", [](const World& w) { return w.Name(w.form.Text1.Text()); }},
    {"Text2 text", [](const World& w) { return w.Name(w.form.Text2.Text()); }},
    {"HTMLsize caption", [](const World& w) { return w.form.HTMLsize.Text(); }},
    {"HTMLsize1 caption", [](const World& w) { return w.form.HTMLsize1.Text(); }},
    {"current file name", [](const World& w) { return w.Name(w.form.openHTML.FileName); }},
    {"HTMLtext", [](const World& w) { return w.Name(w.form.HTMLtext); }},
    {"OrigSize", [](const World& w) { return w.Name(w.form.OrigSize); }},
    {"CompSize", [](const World& w) { return w.Name(w.form.CompSize); }},
    {"page file holds", [](const World& w) { return w.Name(ReadFile(w.page)); }},
    {"out file", [](const World& w) {
       return fs::exists(w.out) ? w.Name(ReadFile(w.out)) : std::string("absent");
     }}};
constexpr std::size_t kRowCount = std::size(kRows);

}  // namespace

std::vector<std::string> Snapshot(const World& w) {
  std::vector<std::string> values;
  for (const Row& row : kRows) values.push_back(row.read(w));
  return values;
}

namespace {

struct Scenario {
  const char* name;
  std::function<void(World&)> run;
  // The desktop calls the whole sequence makes, oldest first.
  std::vector<std::string> calls;
};

// The sequences, one per column of the table below.
const Scenario kScenarios[] = {
    {"start", [](World&) {}, {}},
    {"open", [](World& w) { w.Open(w.page); }, {"Open OPEN proposing '' -> page"}},
    {"saved",
     [](World& w) {
       w.Open(w.page);
       w.CompressAndSave(w.out);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> out", "Box 64 OK 文件压缩并保存完毕 -> 1"}},
    {"answered No",
     [](World& w) {
       w.Open(w.page);
       w.CompressAnswering(kButtonNo);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 7"}},
    {"Save cancelled",
     [](World& w) {
       w.Open(w.page);
       w.CompressCancellingSave();
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> cancel"}},
    // Only 6 is Yes: any other answer ends like No.
    {"answered OK",
     [](World& w) {
       w.Open(w.page);
       w.CompressAnswering(desktop::kButtonOk);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 1"}},
    {"saved, compress again",
     [](World& w) {
       w.Open(w.page);
       w.CompressAndSave(w.out);
       w.form.Click(ControlId::Compress);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> out", "Box 64 OK 文件压缩并保存完毕 -> 1",
      "Box 16 错误 请先选择一个网页文件，再压缩 -> 1"}},
    {"No, compress again",
     [](World& w) {
       w.Open(w.page);
       w.CompressAnswering(kButtonNo);
       w.form.Click(ControlId::Compress);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 7",
      "Box 16 错误 请先选择一个网页文件，再压缩 -> 1"}},
    {"empty page, compress",
     [](World& w) {
       w.Open(w.empty);
       w.form.Click(ControlId::Compress);
     },
     {"Open OPEN proposing '' -> empty", "Box 16 错误 请先选择一个网页文件，再压缩 -> 1"}},
    {"first Open cancelled",
     [](World& w) { w.CancelOpen(); },
     {"Open OPEN proposing '' -> cancel"}},
    // The page changes on disk between the two: the cancel reads it afresh.
    {"open, cancelled Open re-reads",
     [](World& w) {
       w.Open(w.page);
       WriteFile(w.page, kPage2);
       w.CancelOpen();
     },
     {"Open OPEN proposing '' -> page", "Open OPEN proposing page -> cancel"}},
    {"No, cancelled Open, compress",
     [](World& w) {
       w.Open(w.page);
       w.CompressAnswering(kButtonNo);
       WriteFile(w.page, kPage2);
       w.CancelOpen();
       w.CompressAnswering(kButtonNo);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 7",
      "Open OPEN proposing page -> cancel", "Box 68 压缩信息 <22 to 18> -> 7"}},
    {"saved, cancelled Open",
     [](World& w) {
       w.Open(w.page);
       w.CompressAndSave(w.out);
       w.CancelOpen();
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> out", "Box 64 OK 文件压缩并保存完毕 -> 1",
      "Open OPEN proposing out -> cancel"}},
    {"saved, cancelled Open, compress",
     [](World& w) {
       w.Open(w.page);
       w.CompressAndSave(w.out);
       w.CancelOpen();
       w.CompressAnswering(kButtonNo);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> out", "Box 64 OK 文件压缩并保存完毕 -> 1",
      "Open OPEN proposing out -> cancel", "Box 68 压缩信息 <47 to 47> -> 7"}},
    {"Save cancelled, cancelled Open, Command1",
     [](World& w) {
       w.Open(w.page);
       w.CompressCancellingSave();
       w.CancelOpen();
       w.form.Click(ControlId::Command1);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> cancel", "Open OPEN proposing '' -> cancel", "View ''"}},
    {"saved, open again",
     [](World& w) {
       w.Open(w.page);
       w.CompressAndSave(w.out);
       w.Open(w.page);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> out", "Box 64 OK 文件压缩并保存完毕 -> 1",
      "Open OPEN proposing out -> page"}},
    {"saved over the opened page",
     [](World& w) {
       w.Open(w.page);
       w.CompressAndSave(w.page);
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> page", "Box 64 OK 文件压缩并保存完毕 -> 1"}},
    {"open, previews",
     [](World& w) {
       w.Open(w.page);
       w.form.Click(ControlId::Command1);
       w.form.Click(ControlId::Command2);  // disabled: nothing happens
     },
     {"Open OPEN proposing '' -> page", "View page"}},
    {"saved, previews",
     [](World& w) {
       w.Open(w.page);
       w.CompressAndSave(w.out);
       w.form.Click(ControlId::Command2);
       w.form.Click(ControlId::Command1);  // disabled: nothing happens
     },
     {"Open OPEN proposing '' -> page", "Box 68 压缩信息 <73 to 47> -> 6",
      "Save SAVE proposing '' -> out", "Box 64 OK 文件压缩并保存完毕 -> 1", "View out"}},
};
constexpr std::size_t kColumnCount = std::size(kScenarios);

constexpr char kZero[] = "0 字节";
constexpr char kSize73[] = "文件大小：73 字节";
constexpr char kSize47[] = "文件大小：47 字节";
constexpr char kSize22[] = "文件大小：22 字节";
constexpr char kSize18[] = "文件大小：18 字节";
constexpr char kSize0[] = "文件大小：0 字节";

// One row per control or value, one column per scenario above, in order.
// clang-format off
const std::array<const char*, kColumnCount> kTable[kRowCount] = {
//  start    open     saved    No       cancel   OK       saved,c  No,c     empty,c  1stCncl  reread   No,rr,c  sv,cncl  sv,cn,c  sc,cn,C1 sv,open  saveown  op,prev  sv,prev
  {"yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes"},   // OpenFile, About, Command3
  {"no",    "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "no",    "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes"},   // Compress
  {"no",    "yes",   "no",    "yes",   "yes",   "yes",   "no",    "yes",   "yes",   "no",    "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "no",    "yes",   "no"},    // Command1
  {"no",    "no",    "yes",   "no",    "no",    "no",    "yes",   "no",    "no",    "no",    "no",    "no",    "no",    "no",    "no",    "no",    "yes",   "no",    "yes"},   // Command2
  {"no",    "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "no",    "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes",   "yes"},   // Frame3 panel
  {"no",    "no",    "yes",   "no",    "no",    "no",    "yes",   "no",    "no",    "no",    "no",    "no",    "yes",   "yes",   "no",    "yes",   "yes",   "no",    "yes"},   // Frame4 panel
  {"''",    "page",  "page",  "page",  "page",  "page",  "page",  "page",  "empty", "''",    "page",  "page",  "out",   "out",   "page",  "page",  "page",  "page",  "page"},  // Text1
  {"''",    "''",    "out",   "''",    "''",    "''",    "out",   "''",    "''",    "''",    "''",    "''",    "''",    "''",    "''",    "''",    "page",  "''",    "out"},   // Text2
  {kZero,   kSize73, kSize73, kSize73, kSize73, kSize73, kSize73, kSize73, kSize0,  kZero,   kSize22, kSize22, kSize47, kSize47, kSize73, kSize73, kSize73, kSize73, kSize73}, // HTMLsize
  {kZero,   kZero,   kSize47, kSize47, kSize47, kSize47, kSize47, kSize47, kZero,   kZero,   kZero,   kSize18, kZero,   kSize47, kSize47, kZero,   kSize47, kZero,   kSize47}, // HTMLsize1
  {"''",    "page",  "out",   "page",  "''",    "page",  "out",   "page",  "empty", "''",    "page",  "page",  "out",   "out",   "''",    "page",  "page",  "page",  "out"},   // file name
  {"''",    "<page>","''",    "''",    "''",    "''",    "''",    "''",    "''",    "''",   "<page2>", "''",  "<compacted>", "''", "''",    "<page>","''",    "<page>","''"},    // HTMLtext
  {"''",    "''",    "73",    "73",    "73",    "73",    "73",    "73",    "''",    "''",    "''",    "22",    "73",    "47",    "73",    "73",    "73",    "''",    "73"},    // OrigSize
  {"''",    "''",    "47",    "47",    "47",    "47",    "47",    "47",    "''",    "''",    "''",    "18",    "47",    "47",    "47",    "47",    "47",    "''",    "47"},    // CompSize
  {"<page>","<page>","<page>","<page>","<page>","<page>","<page>","<page>","<page>","<page>","<page2>","<page2>","<page>","<page>","<page>","<page>","<compacted>","<page>","<page>"}, // page on disk
  {"absent","absent","<compacted>","absent","absent","absent","<compacted>","absent","absent","absent","absent","absent","<compacted>","<compacted>","absent","<compacted>","absent","absent","<compacted>"}, // out
};
// clang-format on

TEST(StateTable, EveryScenarioLeavesTheWindowAndTheDesktopCallsAsListed) {
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    const Scenario& scenario = kScenarios[column];
    SCOPED_TRACE(scenario.name);
    World world;
    scenario.run(world);
    const std::vector<std::string> state = Snapshot(world);
    for (std::size_t row = 0; row < kRowCount; ++row) {
      ASSERT_NE(kTable[row][column], nullptr) << "row: " << kRows[row].name;
      EXPECT_EQ(state[row], kTable[row][column]) << "row: " << kRows[row].name;
    }
    EXPECT_EQ(world.Calls(), scenario.calls);
    EXPECT_TRUE(world.desktop.AllAnswersUsed());
  }
}

// ---------------------------------------------------------------- what a box sees

// The window read in the table's own rows, by row name.
desktop::WindowState NamedSnapshot(const World& w) {
  desktop::WindowState state;
  for (const Row& row : kRows) state[row.name] = row.read(w);
  return state;
}

// A column of the table as named readings, with some rows replaced.
desktop::WindowState Column(const char* scenario, const desktop::WindowState& replaced) {
  std::size_t column = 0;
  while (std::string(kScenarios[column].name) != scenario) ++column;
  desktop::WindowState state;
  for (std::size_t row = 0; row < kRowCount; ++row) state[kRows[row].name] = kTable[row][column];
  for (const auto& [name, value] : replaced) state.at(name) = value;
  return state;
}

// While a message box is up the user sees the window: the question must find
// the compressed size already in HTMLsize1, and the success message the
// compressed-file panel already filled with the saved page.
TEST(MessageBoxes, SeeTheWindowAsTheCommandLeftItAtThatMoment) {
  struct Case {
    const char* name;
    std::function<void(World&)> run;
    // Per message box, in order: the table column the window must match and
    // the rows that differ while the command is still running.
    std::vector<std::pair<const char*, desktop::WindowState>> boxes;
  };
  const Case cases[] = {
      // The question: as after No, but the page is still held.
      {"answered No",
       [](World& w) { w.CompressAnswering(kButtonNo); },
       {{"answered No", {{"HTMLtext", "<compacted>"}}}}},
      // The question, then the success message: the panel is filled and the
      // page written before it is said to be saved.
      {"saved",
       [](World& w) { w.CompressAndSave(w.out); },
       {{"answered No", {{"HTMLtext", "<compacted>"}}}, {"saved", {{"HTMLtext", "<compacted>"}}}}},
      // The error of a failed save: the window as after a cancelled Save
      // dialog, nothing filled in, the target absent.
      {"save failed",
       [](World& w) { w.CompressAndSave(Join(w.page, "out.htm")); },
       {{"answered No", {{"HTMLtext", "<compacted>"}}},
        {"Save cancelled", {{"HTMLtext", "<compacted>"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.Open(world.page);
    world.desktop.SetWindowProbe([&world] { return NamedSnapshot(world); });
    world.desktop.ClearCalls();
    c.run(world);
    const auto boxes = world.desktop.CallsOf(DesktopCall::Kind::kMsgBox);
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      SCOPED_TRACE(boxes[i].prompt);
      EXPECT_EQ(boxes[i].shown, Column(c.boxes[i].first, c.boxes[i].second));
    }
  }
}

// ---------------------------------------------------------------- reasons

TEST(Reasons, EachFaultAUserMeetsHasItsChineseText) {
  struct Case {
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {ENOENT, "文件或文件夹不存在"},
      {EISDIR, "这是一个文件夹"},
      {ENOTDIR, "路径中有一项不是文件夹"},
      {EACCES, "没有访问权限"},
      {EPERM, "没有访问权限"},
      {ENOSPC, "磁盘空间不足"},
#ifdef EDQUOT  // not on Windows, whose quota error comes as ENOSPC
      {EDQUOT, "磁盘空间不足"},
#endif
      {EFBIG, "文件太大"},
      {EROFS, "文件系统是只读的"},
      {EIO, "读写出错"},
      {ENOMEM, "内存不足"},
      {ENAMETOOLONG, "文件名太长"},
      {ELOOP, "符号链接层数过多"},
  };
  for (const Case& c : cases) {
    const std::error_code code(c.error, std::generic_category());
    SCOPED_TRACE(code.message());
    // As the page files raise them: the fault found from the system error.
    const pagefiles::PageFileError error(pagefiles::FaultOf(code), "/p.htm", code);
    EXPECT_EQ(ReasonInChinese(error), c.reason);
  }
  // A fault named without a system error of its own.
  EXPECT_EQ(
      ReasonInChinese(pagefiles::PageFileError(pagefiles::Fault::NotRegularFile, "/p",
                                               std::make_error_code(std::errc::invalid_argument))),
      "不是普通文件");
  // Anything rarer keeps the system's own words rather than a wrong reason.
  const std::error_code busy(EBUSY, std::generic_category());
  EXPECT_EQ(ReasonInChinese(pagefiles::PageFileError(pagefiles::FaultOf(busy), "/p", busy)),
            pagefiles::PageFileError(pagefiles::FaultOf(busy), "/p", busy).reason());
}

// ---------------------------------------------------------------- buffers

TEST(Compress, ReleasesTheWorkingTextsMemoryWhateverTheAnswer) {
  const std::function<void(World&)> endings[] = {
      [](World& w) { w.CompressAnswering(kButtonNo); },
      [](World& w) { w.CompressCancellingSave(); },
      [](World& w) { w.CompressAndSave(w.out); },
  };
  for (const auto& ending : endings) {
    World world;
    WriteFile(world.page, std::string(1 << 20, 'x'));
    world.Open(world.page);
    ASSERT_GE(world.form.HTMLtext.capacity(), std::size_t{1} << 20);
    ending(world);
    EXPECT_TRUE(world.form.HTMLtext.empty());
    EXPECT_LE(world.form.HTMLtext.capacity(), std::string().capacity());
  }
}

// ---------------------------------------------------------------- options and counting

TEST(Compress, RunsOnlyThePassesWhoseBoxesAreFullyChecked) {
  struct Case {
    CheckValue returns, spaces, strongs, blockquotes;
    const char* saved;
  };
  const char* const page = "<p>\r\n   <strong>x</strong><blockquote>y</blockquote>";
  const Case cases[] = {
      {CheckValue::Checked, CheckValue::Checked, CheckValue::Checked, CheckValue::Checked,
       "<p>\t<b>x</b><ul>y</ul>"},
      {CheckValue::Unchecked, CheckValue::Unchecked, CheckValue::Unchecked, CheckValue::Unchecked,
       page},
      {CheckValue::Grayed, CheckValue::Grayed, CheckValue::Grayed, CheckValue::Grayed, page},
      {CheckValue::Checked, CheckValue::Unchecked, CheckValue::Unchecked, CheckValue::Unchecked,
       "<p>   <strong>x</strong><blockquote>y</blockquote>"},
      {CheckValue::Unchecked, CheckValue::Checked, CheckValue::Unchecked, CheckValue::Unchecked,
       "<p>\r\n\t<strong>x</strong><blockquote>y</blockquote>"},
      {CheckValue::Unchecked, CheckValue::Unchecked, CheckValue::Checked, CheckValue::Unchecked,
       "<p>\r\n   <b>x</b><blockquote>y</blockquote>"},
      {CheckValue::Unchecked, CheckValue::Unchecked, CheckValue::Unchecked, CheckValue::Checked,
       "<p>\r\n   <strong>x</strong><ul>y</ul>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    World world;
    world.form.Returns.SetValue(c.returns);
    world.form.Spaces2Tab.SetValue(c.spaces);
    world.form.Strongs.SetValue(c.strongs);
    world.form.Blockquotes.SetValue(c.blockquotes);
    WriteFile(world.page, page);
    world.Open(world.page);
    world.CompressAndSave(world.out);
    EXPECT_EQ(ReadFile(world.out), c.saved);
  }
}

TEST(Sizes, CountCharactersOfTheNarrowCharacterSet) {
  // "网页" and "压缩" in GBK: two bytes each.
  const std::string gbk_page = "<p>\xcd\xf8\xd2\xb3   \xd1\xb9\xcb\xf5</p>\r\n";  // 18 bytes
  struct Case {
    const char* charset;
    const char* original;
    const char* compressed;
  };
  const Case cases[] = {
      {"GBK", "文件大小：16 字节", "文件大小：12 字节"},
      // The same bytes as Latin-1: every byte a character.
      {kOnWindows ? "CP1252" : "ISO-8859-1", "文件大小：20 字节", "文件大小：16 字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    World world;
    world.form.narrowCharset = charset::NarrowCharset::Named(c.charset);
    WriteFile(world.page, gbk_page);
    world.Open(world.page);
    EXPECT_EQ(world.form.HTMLsize.Text(), c.original);
    world.CompressAnswering(kButtonNo);
    EXPECT_EQ(world.form.HTMLsize1.Text(), c.compressed);
    // The bytes themselves are never converted.
    world.Open(world.page);
    world.CompressAndSave(world.out);
    EXPECT_EQ(ReadFile(world.out), "<p>\xcd\xf8\xd2\xb3\t\xd1\xb9\xcb\xf5</p>");
  }
}

TEST(Sizes, TheWindowCountsInTheLocalesCharacterSet) {
  FakeDesktop desktop;
  Form1 form(desktop);
  EXPECT_EQ(form.narrowCharset.name(), charset::NarrowCharset::FromLocale().name());
}

// ---------------------------------------------------------------- about and exit

TEST(About, ShowsTheOwnershipNoticeAndNothingElse) {
  World world;
  world.Open(world.page);
  const std::vector<std::string> before = Snapshot(world);
  world.desktop.ClearCalls();
  world.form.Click(ControlId::About);
  ASSERT_EQ(world.desktop.calls().size(), 1u);
  const DesktopCall& call = world.desktop.calls()[0];
  EXPECT_EQ(call.kind, DesktopCall::Kind::kMsgBox);
  // The version `velqor-compress --version` prints; both come from CMake.
  EXPECT_EQ(call.prompt, "Velqor网页压缩工具 " VELQOR_VERSION " 版权所有 © 2026 Velqor");
  EXPECT_EQ(call.prompt.find_first_of("\r\n"), std::string::npos);  // one line
  EXPECT_EQ(call.style, 64);
  EXPECT_EQ(call.title, "关于");
  EXPECT_EQ(Snapshot(world), before);
}

TEST(Exit, UnloadsAFormWithAnUnsavedPageWithoutAsking) {
  World world;
  RecordingView view;
  world.form.SetView(&view);
  world.Open(world.page);
  world.desktop.ClearCalls();
  view.events.clear();
  world.form.Click(ControlId::Command3);
  EXPECT_TRUE(world.form.Unloaded());
  EXPECT_EQ(view.events, std::vector<std::string>{"Unload"});
  EXPECT_TRUE(world.desktop.calls().empty());
  EXPECT_EQ(ReadFile(world.page), kPage);
  // Nothing responds once the form is gone.
  world.form.Click(ControlId::About);
  EXPECT_TRUE(world.desktop.calls().empty());
}

// ---------------------------------------------------------------- pages that cannot be read

// What every system refuses alike; each system's own are added.
std::vector<BadPath> Unreadable() {
  std::vector<BadPath> paths = {
      {"missing file", [](World& w) { return w.dir / "missing.htm"; }, "文件或文件夹不存在"},
      {"missing folder", [](World& w) { return w.dir / Join("gone", "page.htm"); },
       "文件或文件夹不存在"},
      {"a folder",
       [](World& w) {
         fs::create_directory(NativePath(w.dir / "folder.htm"));
         return w.dir / "folder.htm";
       },
       "这是一个文件夹"},
  };
  for (BadPath& own : SystemUnreadable()) paths.push_back(std::move(own));
  return paths;
}

TEST(UnreadablePage, ShowsAnErrorAndChangesNothing) {
  // From the start, and from a window that presents a page (its name too
  // stays: the preview opens what the window shows).
  for (const bool loaded : {false, true}) {
    for (const BadPath& bad : Unreadable()) {
      SCOPED_TRACE(std::string(bad.name) + (loaded ? ", page loaded" : ", at start"));
      World world;
      if (loaded) world.Open(world.page);
      const std::string path = bad.make(world);
      const std::vector<std::string> before = Snapshot(world);
      world.desktop.ClearCalls();
      world.Open(path);
      EXPECT_EQ(Snapshot(world), before);
      ASSERT_EQ(world.desktop.calls().size(), 2u);
      const DesktopCall& box = world.desktop.calls()[1];
      EXPECT_EQ(box.kind, DesktopCall::Kind::kMsgBox);
      EXPECT_EQ(box.prompt, "无法打开文件“" + path + "”：" + bad.reason);
      EXPECT_EQ(box.style, 16);
      EXPECT_EQ(box.title, "错误");

      // The next Open proposes the page still shown, and Command1 opens it.
      world.desktop.ClearCalls();
      world.CancelOpen();
      world.form.Click(ControlId::Command1);
      EXPECT_EQ(world.desktop.calls()[0].proposed, loaded ? world.page : "");
      if (loaded) {
        EXPECT_EQ(world.desktop.ViewedPaths(), std::vector<std::string>{world.page});
      }
    }
  }
}

// A kill or a power cut in the middle of the companion's rewrite in place
// leaves the page half-done and its old bytes in a backup beside it; the
// window refuses such a page and says how to put it right.
TEST(UnreadablePage, APageWhoseRewriteWasInterruptedIsNotOpened) {
  World world;
  world.Open(world.page);
  pagefiles::FileIdentity identity;
  pagefiles::ReadPage(world.page, &identity);
  const std::string backup = world.dir / pagefiles::detail::BesideName(identity.inode);
  WriteFile(backup, "the old bytes");
  const std::vector<std::string> before = Snapshot(world);
  world.desktop.ClearCalls();
  world.Open(world.page);
  EXPECT_EQ(Snapshot(world), before);
  ASSERT_EQ(world.desktop.calls().size(), 2u);
  EXPECT_EQ(world.desktop.calls()[1].prompt,
            "无法打开文件“" + world.page + "”：上次改写时被中断，原来的内容保存在“" + backup +
                "”中。请先运行“velqor-compress " + world.page + " -o " + kNullDevice +
                "”，用它恢复原网页，再打开");
  EXPECT_EQ(world.desktop.calls()[1].style, 16);
  // Once it is put right, the page opens again.
  fs::remove(NativePath(backup));
  world.desktop.ClearCalls();
  world.Open(world.page);
  EXPECT_EQ(world.desktop.calls().size(), 1u);
  EXPECT_TRUE(world.form.Compress.Enabled());
}

// ---------------------------------------------------------------- pages that cannot be written

std::vector<BadPath> Unwritable() {
  std::vector<BadPath> paths = {
      {"a folder as target",
       [](World& w) {
         fs::create_directory(NativePath(w.dir / "folder.htm"));
         WriteFile(w.dir / Join("folder.htm", "inside.htm"), "keep");
         return w.dir / "folder.htm";
       },
       "这是一个文件夹"},
      {"missing folder", [](World& w) { return w.dir / Join("gone", "out.htm"); },
       "文件或文件夹不存在"},
  };
  for (BadPath& own : SystemUnwritable()) paths.push_back(std::move(own));
  return paths;
}

TEST(UnwritablePage, ShowsAnErrorNoSuccessAndLeavesTheWindowAsBeforeTheSave) {
  for (const BadPath& bad : Unwritable()) {
    SCOPED_TRACE(bad.name);
    World world;
    const std::string target = bad.make(world);
    // What a cancelled Save dialog leaves is exactly what a failed save must.
    World cancelled;
    cancelled.Open(cancelled.page);
    cancelled.CompressCancellingSave();
    std::vector<std::string> expected = Snapshot(cancelled);

    world.Open(world.page);
    const auto files_before = Listing(world.dir.path());
    world.desktop.ClearCalls();
    world.CompressAndSave(target);

    EXPECT_EQ(Snapshot(world), expected);
    EXPECT_EQ(Listing(world.dir.path()), files_before);  // target untouched, no stray temporary
    ASSERT_EQ(world.desktop.calls().size(), 3u);
    EXPECT_EQ(world.Describe(world.desktop.calls()[1]), "Save SAVE proposing '' -> " + target);
    const DesktopCall& box = world.desktop.calls()[2];
    EXPECT_EQ(box.kind, DesktopCall::Kind::kMsgBox);
    EXPECT_EQ(box.prompt, "无法保存文件“" + target + "”：" + bad.reason);
    EXPECT_EQ(box.style, 16);
    EXPECT_EQ(box.title, "错误");

    // The name was emptied: a cancelled Open reads nothing, the preview
    // hands over an empty name.
    world.desktop.ClearCalls();
    world.CancelOpen();
    world.form.Click(ControlId::Command1);
    EXPECT_EQ(world.Calls(),
              (std::vector<std::string>{"Open OPEN proposing '' -> cancel", "View ''"}));
    EXPECT_EQ(Snapshot(world), expected);
  }
}

// A failed save after an earlier good one leaves the earlier file shown.
TEST(UnwritablePage, AfterAnEarlierSaveKeepsShowingThatFile) {
  World world;
  world.Open(world.page);
  world.CompressAndSave(world.out);
  world.Open(world.page);
  world.CompressAndSave(Join(world.page, "x.htm"));
  EXPECT_EQ(world.form.Text2.Text(), "");  // the second open emptied it
  EXPECT_TRUE(world.form.Command1.Enabled());
  EXPECT_FALSE(world.form.Command2.Enabled());
  EXPECT_EQ(ReadFile(world.out), kCompacted);
  EXPECT_EQ(ReadFile(world.page), kPage);
}

}  // namespace
}  // namespace velqor::window::test
