// The form model itself, with no toolkit: the design table every front end
// lays out from, the state at start, what a click reaches, the changes a
// front end is told of, and a page given on the command line or dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "recording_view.h"
#include "scratch_dir.h"
#include "window/controls.h"
#include "window/form1.h"

namespace velqor::window {
namespace {

namespace fs = std::filesystem;
using desktop::DesktopCall;
using desktop::FakeDesktop;
using test::RecordingView;

// ---------------------------------------------------------------- the design

struct Designed {
  // Each row is compared with the kControls entry at the same index, and its name labels the
  // failures of that row through SCOPED_TRACE.
  const char* name;
  ControlKind kind;
  const char* container;  // "Form1" for the form itself
  const char* caption;
  int left, top, width, height;  // twips
  bool enabled;                  // the control's own setting
  bool visible;                  // the control's own setting
  // A tabIndex of -1 marks openHTML, the file dialog, which the tab order skips; that is why the
  // tab order test lists nineteen names for twenty controls.
  int tabIndex;
  FontKind font;
};

// Straight from the window's design, in the order of its containment tree.
const Designed kDesign[] = {
    {"Command3", ControlKind::CommandButton, "Form1", "退出", 3000, 4560, 1335, 375, true, true, 12,
     FontKind::Window},
    {"Command2", ControlKind::CommandButton, "Form1", "预览压缩文件", 1560, 4560, 1335, 375, false,
     true, 11, FontKind::Window},
    {"Command1", ControlKind::CommandButton, "Form1", "预览原文件", 120, 4560, 1335, 375, false,
     true, 10, FontKind::Window},
    {"Picture1", ControlKind::PictureBox, "Form1", "", 0, 0, 4455, 1095, true, true, 9,
     FontKind::Window},
    {"Frame2", ControlKind::Frame, "Form1", "", 4200, 4080, 3255, 1305, true, false, 4,
     FontKind::Window},
    {"Blockquotes", ControlKind::CheckBox, "Frame2", "Replace <BLOCKQUOTE> tags", 120, 960, 2535,
     255, true, true, 8, FontKind::Arial825},
    {"Spaces2Tab", ControlKind::CheckBox, "Frame2", "Replace spaces sequences with TAB", 120, 200,
     3100, 255, true, true, 7, FontKind::Arial825},
    {"Returns", ControlKind::CheckBox, "Frame2", "Remove superfluous returns", 120, 450, 2535, 255,
     true, true, 6, FontKind::Arial825},
    {"Strongs", ControlKind::CheckBox, "Frame2", "Replace <STRONG> tags", 120, 710, 2535, 255, true,
     true, 5, FontKind::Arial825},
    {"Frame1", ControlKind::Frame, "Form1", "", 120, 1200, 4215, 2730, true, true, 3,
     FontKind::Window},
    {"Frame4", ControlKind::Frame, "Frame1", "压缩后的文件", 120, 1440, 3975, 1095, false, true, 16,
     FontKind::Window},
    {"Text2", ControlKind::TextBox, "Frame4", "", 120, 360, 3735, 270, false, true, 17,
     FontKind::Window},
    {"HTMLsize1", ControlKind::Label, "Frame4", "0 字节", 120, 720, 3000, 210, false, true, 18,
     FontKind::Window},
    {"Frame3", ControlKind::Frame, "Frame1", "原文件", 120, 240, 3975, 1095, false, true, 13,
     FontKind::Window},
    {"Text1", ControlKind::TextBox, "Frame3", "", 120, 360, 3735, 270, false, true, 14,
     FontKind::Window},
    {"HTMLsize", ControlKind::Label, "Frame3", "0 字节", 120, 720, 3000, 210, false, true, 15,
     FontKind::Window},
    {"About", ControlKind::CommandButton, "Form1", "关于", 3000, 4080, 1335, 375, true, true, 2,
     FontKind::Arial825},
    {"openHTML", ControlKind::FileDialog, "Form1", "", 0, 0, 0, 0, true, false, -1,
     FontKind::Window},
    {"OpenFile", ControlKind::CommandButton, "Form1", "打开", 120, 4080, 1335, 375, true, true, 0,
     FontKind::Arial825},
    {"Compress", ControlKind::CommandButton, "Form1", "压缩", 1560, 4080, 1335, 375, false, true, 1,
     FontKind::Arial825},
};

TEST(Design, TheTableHoldsTheTwentyControlsAsDesigned) {
  // ASSERT rather than EXPECT, so a table of the wrong size stops the test before the loop reads
  // kDesign past its end.
  ASSERT_EQ(std::size(kDesign), kControls.size());
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const ControlDesign& entry = kControls[i];
    const Designed& d = kDesign[i];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(static_cast<std::size_t>(entry.id), i) << "the table is indexed by id";
    EXPECT_EQ(entry.name, d.name);
    EXPECT_EQ(entry.kind, d.kind);
    // A null container means the form itself; otherwise the container id is turned back into a
    // name through DesignOf. For example, Text2's container resolves to "Frame4" and Frame4's to
    // "Frame1".
    EXPECT_EQ(entry.container ? DesignOf(*entry.container).name : std::string_view("Form1"),
              d.container);
    EXPECT_EQ(entry.text, d.caption);
    EXPECT_EQ(entry.left, d.left);
    EXPECT_EQ(entry.top, d.top);
    EXPECT_EQ(entry.width, d.width);
    EXPECT_EQ(entry.height, d.height);
    EXPECT_EQ(entry.enabled, d.enabled);
    EXPECT_EQ(entry.visible, d.visible);
    EXPECT_EQ(entry.tabIndex, d.tabIndex);
    EXPECT_EQ(entry.font, d.font);
    // A front end makes a container before what it holds.
    if (entry.container) {
      // Text2 sits at index 11 inside Frame4 at index 10, which sits inside Frame1 at index 9, so
      // every parent comes before its children.
      EXPECT_LT(static_cast<std::size_t>(*entry.container), i);
    }
  }
  EXPECT_EQ(kFormCaption, "Velqor网页压缩工具");
  EXPECT_EQ(kClientWidthTwips, 4470);
  EXPECT_EQ(kClientHeightTwips, 5070);
  // Both sizes divide evenly by 15 (4470 / 15 = 298 and 5070 / 15 = 338), so these checks agree
  // with 15 twips to a pixel and do not exercise any rounding.
  EXPECT_EQ(Pixels(kClientWidthTwips), 298);
  EXPECT_EQ(Pixels(kClientHeightTwips), 338);
  EXPECT_EQ(kArial825.family, "Arial");
  // 8.25 is exactly representable as a double, so an exact equality check is sound here.
  EXPECT_EQ(kArial825.points, 8.25);
  EXPECT_EQ(kArial825.weight, 400);
  EXPECT_FALSE(kArial825.italic || kArial825.underline || kArial825.strikeOut);
}

TEST(Design, OneTabOrderRunsOverTheWholeWindow) {
  std::vector<std::string_view> order;
  // Ids are mapped to names so that a mismatch prints two readable lists.
  for (const ControlId id : TabOrder()) order.push_back(DesignOf(id).name);
  EXPECT_EQ(order, (std::vector<std::string_view>{
                       "OpenFile", "Compress", "About", "Frame1", "Frame2", "Strongs", "Returns",
                       "Spaces2Tab", "Blockquotes", "Picture1", "Command1", "Command2", "Command3",
                       "Frame3", "Text1", "HTMLsize", "Frame4", "Text2", "HTMLsize1"}));
  // Position i must hold the control whose tabIndex is i, so the indexes 0 to 18 run without a
  // gap.
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(DesignOf(TabOrder()[i]).tabIndex, int(i));
}

// ---------------------------------------------------------------- at start

TEST(Start, NoPageNoSizesNoFileNameAndEveryControlAsDesigned) {
  FakeDesktop desktop;
  Form1 form(desktop);
  // A fresh form holds no page text, no sizes and no chosen file.
  EXPECT_TRUE(form.HTMLtext.empty());
  EXPECT_TRUE(form.OrigSize.empty());
  EXPECT_TRUE(form.CompSize.empty());
  EXPECT_TRUE(form.openHTML.FileName.empty());
  EXPECT_TRUE(form.openHTML.Filter.empty());
  for (const ControlDesign& entry : kControls) {
    SCOPED_TRACE(entry.name);
    const Control& control = form[entry.id];
    EXPECT_EQ(control.id(), entry.id);
    EXPECT_EQ(control.Text(), entry.text);
    EXPECT_EQ(control.Enabled(), entry.enabled);
    EXPECT_EQ(control.Visible(), entry.visible);
    // Every check box starts Checked and every other kind Unchecked, which is why all four options
    // are on at start.
    EXPECT_EQ(control.Value(),
              entry.kind == ControlKind::CheckBox ? CheckValue::Checked : CheckValue::Unchecked);
  }
  // The named members and the indexed access reach the same object, so a change made through
  // either one is seen through both.
  EXPECT_EQ(&form.Compress, &form[ControlId::Compress]);
  EXPECT_EQ(&form.HTMLsize1, &form[ControlId::HTMLsize1]);
  // Building the form asks nothing of the desktop: no box, no dialog and no viewer.
  EXPECT_TRUE(desktop.calls().empty());
}

TEST(Start, OnlyOpenAboutAndExitRespondAndTheOptionsAreHiddenButOn) {
  FakeDesktop desktop;
  Form1 form(desktop);
  std::vector<std::string_view> responding;
  for (const ControlDesign& entry : kControls) {
    // Names are collected in table order, which is why Command3 comes first and OpenFile last.
    if (form.Responds(entry.id)) responding.push_back(entry.name);
  }
  // Frame1 and the banner respond too, but have no command; the boxes sit in
  // the hidden Frame2, the panels are disabled.
  EXPECT_EQ(responding,
            (std::vector<std::string_view>{"Command3", "Picture1", "Frame1", "About", "OpenFile"}));
  // With every box Checked, all four flags come out true.
  EXPECT_EQ(form.CheckedOptions(), (compaction::Options{true, true, true, true}));
}

TEST(Options, AnOptionIsOnOnlyWhenItsBoxIsFullyChecked) {
  FakeDesktop desktop;
  Form1 form(desktop);
  // Each box is paired with a pointer to the Options member it drives, so one loop covers all four
  // boxes.
  const std::pair<Control*, bool compaction::Options::*> cases[] = {
      {&form.Returns, &compaction::Options::returns},
      {&form.Spaces2Tab, &compaction::Options::spaces2Tab},
      {&form.Strongs, &compaction::Options::strongs},
      {&form.Blockquotes, &compaction::Options::blockquotes},
  };
  for (const auto& [box, flag] : cases) {
    SCOPED_TRACE(box->design().name);
    // Unchecked and Grayed must both turn the flag off; only Checked counts as on.
    for (const CheckValue value : {CheckValue::Unchecked, CheckValue::Grayed}) {
      form.Checked(box->id(), value);  // as the user would, through a front end
      // The test takes a default Options to have all four flags on, as the check after re-checking
      // shows. Clearing one flag therefore also asserts that the other three boxes were left
      // alone.
      compaction::Options expected;
      expected.*flag = false;
      EXPECT_EQ(form.CheckedOptions(), expected) << "value " << int(value);
    }
    // Re-checking the box restores it before the next pair, so each case differs from the start in
    // exactly one flag.
    form.Checked(box->id(), CheckValue::Checked);
    EXPECT_EQ(form.CheckedOptions(), compaction::Options{});
  }
}

// ---------------------------------------------------------------- what a front end is told

// A form on the scripted desktop, with a page, telling a recording view.
struct World {
  World() {
    form.narrowCharset = charset::NarrowCharset::Named("UTF-8");
    // The page holds a CRLF and a run of three spaces, the kinds of text the Returns and
    // Spaces2Tab options name.
    velqor::testing::Spit(page, "<p>\r\n   x</p>");
    // The view is attached after the rest of the setup, so it records only what the test itself
    // does.
    form.SetView(&view);
  }
  // Declaration order matters: dir must come before page and out, which are built from it, and
  // desktop before form, which is constructed with it.
  velqor::testing::ScratchDir dir;
  std::string page = dir / "page.htm";
  std::string out = dir / "out.htm";
  FakeDesktop desktop;
  Form1 form{desktop};
  RecordingView view;

  // Everything the form holds, to compare two forms.
  std::vector<std::string> Snapshot() const {
    // Strings are used so that a mismatch shows which field or control differs. Each control
    // becomes its name, its quoted text, E or -, V or -, and its check value as a number.
    std::vector<std::string> all = {form.HTMLtext, form.OrigSize, form.CompSize,
                                    form.openHTML.FileName, form.openHTML.Filter};
    for (const ControlDesign& entry : kControls) {
      const ControlState& s = form[entry.id].state();
      all.push_back(std::string(entry.name) + " '" + s.text + "' " + (s.enabled ? "E" : "-") +
                    (s.visible ? "V" : "-") + std::to_string(int(s.value)));
    }
    return all;
  }
};

// The view hears of every property as the commands change it, one at a time
// and in the commands' own order, and of nothing that did not change.
TEST(View, HearsEachChangeOnceInTheCommandsOrder) {
  World w;
  // This scripts the answer for the next file dialog, and the click below consumes it.
  w.desktop.ChooseFile(w.page);
  w.form.Click(ControlId::OpenFile);
  EXPECT_EQ(w.view.events,
            (std::vector<std::string>{"HTMLsize.Text", "Command1.Enabled", "Frame3.Enabled",
                                      "Text1.Enabled", "HTMLsize.Enabled", "Compress.Enabled",
                                      "Text1.Text"}));
  w.view.events.clear();
  // Compress is given one message-box answer, Yes, and one chosen file, the output path.
  w.desktop.AnswerMsgBox(desktop::kButtonYes).ChooseFile(w.out);
  w.form.Click(ControlId::Compress);
  EXPECT_EQ(w.view.events,
            (std::vector<std::string>{"HTMLsize1.Text", "Command1.Enabled", "Command2.Enabled",
                                      "Frame4.Enabled", "Text2.Enabled", "HTMLsize1.Enabled",
                                      "Text2.Text"}));
  // The open after a save: the panel's path and size go back, Command2 off.
  w.view.events.clear();
  w.desktop.ChooseFile(w.page);
  w.form.Click(ControlId::OpenFile);
  EXPECT_EQ(w.view.events, (std::vector<std::string>{"Command1.Enabled", "Text2.Text",
                                                     "Command2.Enabled", "HTMLsize1.Text"}));
  // Every scripted answer was used, so no click skipped a box or dialog it was expected to show.
  EXPECT_TRUE(w.desktop.AllAnswersUsed());
}

TEST(View, UserEditsReachTheModelOnlyForTheirKindOfControl) {
  World w;
  w.form.Edited(ControlId::Text1, "typed");
  // HTMLsize is a Label and OpenFile a command button, so these two calls change nothing and
  // record no event, leaving only two events.
  w.form.Edited(ControlId::HTMLsize, "not a text box");
  w.form.Checked(ControlId::Returns, CheckValue::Unchecked);
  w.form.Checked(ControlId::OpenFile, CheckValue::Checked);
  EXPECT_EQ(w.form.Text1.Text(), "typed");
  EXPECT_EQ(w.form.HTMLsize.Text(), "0 字节");
  EXPECT_EQ(w.form.OpenFile.Value(), CheckValue::Unchecked);
  EXPECT_EQ(w.view.events, (std::vector<std::string>{"Text1.Text", "Returns.Value"}));
}

// ---------------------------------------------------------------- clicks

TEST(Click, ReachesOnlyAControlThatRespondsThroughItsFrames) {
  World w;
  w.desktop.ChooseFile(w.page);
  w.form.Click(ControlId::OpenFile);
  // The calls made by the open are cleared, so only the clicks below are counted.
  w.desktop.ClearCalls();
  // Command1 is enabled now; hiding or disabling it, or Frame1 around the
  // panels, keeps a click from reaching it.
  w.form.Command1.SetEnabled(false);
  w.form.Click(ControlId::Command1);
  w.form.Command1.SetEnabled(true);
  w.form.Command1.SetVisible(false);
  w.form.Click(ControlId::Command1);
  w.form.Command1.SetVisible(true);
  w.form.Frame1.SetEnabled(false);
  // Text1 itself stays enabled, yet disabling Frame1 is enough to stop it responding: Responds
  // checks the containers as well as the control.
  EXPECT_FALSE(w.form.Responds(ControlId::Text1));
  w.form.Frame1.SetEnabled(true);
  EXPECT_TRUE(w.form.Responds(ControlId::Text1));
  // Neither blocked Command1 click reached the desktop.
  EXPECT_TRUE(w.desktop.calls().empty());
  w.form.Click(ControlId::Command1);
  // Once Command1 responds again, its click asks the desktop to view the open page's path.
  EXPECT_EQ(w.desktop.ViewedPaths(), std::vector<std::string>{w.page});
  // Controls without a command do nothing.
  w.desktop.ClearCalls();
  for (const ControlId id : {ControlId::Frame1, ControlId::Picture1, ControlId::Text1,
                             ControlId::openHTML, ControlId::HTMLsize}) {
    w.form.Click(id);
  }
  EXPECT_TRUE(w.desktop.calls().empty());
}

// While a command's box is up nothing else starts: not a click, not a
// dropped page.
TEST(Click, NothingStartsWhileACommandsBoxIsUp) {
  World w;
  // This starts true, so a false result can only come from the OpenGivenPage call made inside the
  // probe.
  bool opened = true;
  // The probe runs while the desktop is showing the About box, so everything in it happens while
  // the form is Busy.
  w.desktop.SetWindowProbe([&w, &opened] {
    EXPECT_TRUE(w.form.Busy());
    w.form.Click(ControlId::About);
    w.form.Click(ControlId::OpenFile);
    opened = w.form.OpenGivenPage(w.page);
    return desktop::WindowState{};
  });
  // The snapshot taken before is compared with one taken after, showing that the nested clicks and
  // the given page changed nothing.
  const auto before = w.Snapshot();
  w.form.Click(ControlId::About);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(w.form.Busy());
  // Exactly one desktop call was made: the nested About click opened no second box, and OpenFile
  // opened no dialog.
  ASSERT_EQ(w.desktop.calls().size(), 1u);
  EXPECT_EQ(w.desktop.calls()[0].title, "关于");
  EXPECT_EQ(w.Snapshot(), before);
}

// ---------------------------------------------------------------- a page given at start or dropped

// The working folder for one test.
class InFolder {
 public:
  // This saves the current folder and switches to path; the destructor switches back, so the
  // folder is restored even when an expectation in the scope fails.
  explicit InFolder(const std::string& path) : old_(fs::current_path()) {
    fs::current_path(velqor::testing::NativePath(path));
  }
  ~InFolder() { fs::current_path(old_); }
  // Copying is deleted so that two objects cannot both restore the same folder.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path old_;
};

TEST(GivenPage, OpensAsTheOpenCommandOpensTheSamePageChosenInItsDialog) {
  struct Case {
    const char* name;
    std::function<void(World&)> before;  // what happened in the window first
  };
  const Case cases[] = {
      {"at start", [](World&) {}},
      {"after a save",
       [](World& w) {
         // These three answers let the open, its confirmation and the save all run, so Compress
         // saves once before the given page arrives.
         w.desktop.ChooseFile(w.page).AnswerMsgBox(desktop::kButtonYes).ChooseFile(w.out);
         w.form.Click(ControlId::OpenFile);
         w.form.Click(ControlId::Compress);
       }},
  };
  // As given (from the scratch folder), and the full path it stands for.
  // ".." is the system's to resolve: POSIX systems after following links,
  // so it stays; Windows by name, as its own file functions do.
  constexpr bool kWindows = fs::path::preferred_separator != '/';
  // Each pair gives the name that is passed and the path, relative to the scratch folder, that it
  // must be recorded as. For example, "./page.htm" is recorded as dir/page.htm. "<full>" means the
  // absolute page path is passed.
  const std::pair<std::string, std::string> names[] = {
      {"page.htm", "page.htm"},
      {"./page.htm", "page.htm"},
      {"sub/../page.htm", kWindows ? "page.htm" : "sub/../page.htm"},
      {"<full>", "page.htm"},
  };
  for (const Case& c : cases) {
    for (const auto& [given, meant] : names) {
      SCOPED_TRACE(std::string(c.name) + ", given " + given);
      World opened;
      // sub must exist for "sub/../page.htm" to resolve on POSIX systems, which follow the path
      // through the folder.
      fs::create_directory(velqor::testing::NativePath(opened.dir / "sub"));
      c.before(opened);
      // What the before step caused is cleared, so the checks below see only the effects of the
      // given page.
      opened.desktop.ClearCalls();
      opened.view.events.clear();
      {
        // Relative names resolve against the scratch folder only inside this scope.
        InFolder here(opened.dir.path());
        EXPECT_TRUE(opened.form.OpenGivenPage(given == "<full>" ? opened.page : given));
      }
      // A readable given page opens without any dialog or box.
      EXPECT_TRUE(opened.desktop.calls().empty());
      EXPECT_EQ(opened.form.openHTML.FileName, opened.dir / meant);
      // The focus ends where it is after a click on OpenFile.
      ASSERT_FALSE(opened.view.events.empty());
      EXPECT_EQ(opened.view.events.back(), "Focus OpenFile");

      World chosen;  // the same, through the Open dialog
      // Both worlds use the same files, so their snapshots compare the same paths rather than two
      // different scratch folders.
      chosen.page = opened.page;
      chosen.out = opened.out;
      c.before(chosen);
      // Choosing dir/meant, the path the given page must have been recorded as, is what makes the
      // two FileName values equal.
      chosen.desktop.ChooseFile(opened.dir / meant);
      chosen.form.Click(ControlId::OpenFile);
      EXPECT_EQ(opened.Snapshot(), chosen.Snapshot());
    }
  }
}

TEST(GivenPage, AnEmptyNameOpensNothing) {
  World w;
  const auto before = w.Snapshot();
  // The call still returns true even though nothing opened; in these tests false appears only
  // while busy or after unload.
  EXPECT_TRUE(w.form.OpenGivenPage(""));
  EXPECT_EQ(w.Snapshot(), before);
  EXPECT_TRUE(w.view.events.empty());
  EXPECT_TRUE(w.desktop.calls().empty());
}

TEST(GivenPage, OneThatCannotBeReadShowsTheOpenCommandsMessageAndChangesNothing) {
  World given;
  {
    InFolder here(given.dir.path());
    // This returns true because the page was taken and its read failed, rather than being refused.
    EXPECT_TRUE(given.form.OpenGivenPage("missing.htm"));
  }
  EXPECT_TRUE(given.view.events.empty()) << "no focus move, no change";

  World chosen;
  chosen.desktop.ChooseFile(given.dir / "missing.htm");
  chosen.form.Click(ControlId::OpenFile);
  EXPECT_EQ(given.Snapshot(), chosen.Snapshot());
  EXPECT_TRUE(given.form.openHTML.FileName.empty());
  // The given page makes one desktop call, the message box. The dialog route makes two, the Open
  // dialog and then the same box, hence index 1 below.
  ASSERT_EQ(given.desktop.calls().size(), 1u);
  ASSERT_EQ(chosen.desktop.calls().size(), 2u);
  const DesktopCall& box = given.desktop.calls()[0];
  // The message names the full path even though only a bare name was given.
  EXPECT_EQ(box.prompt, "无法打开文件“" + (given.dir / "missing.htm") + "”：文件或文件夹不存在");
  EXPECT_EQ(box.prompt, chosen.desktop.calls()[1].prompt);
  EXPECT_EQ(box.style, chosen.desktop.calls()[1].style);
  EXPECT_EQ(box.title, chosen.desktop.calls()[1].title);
}

TEST(GivenPage, NothingHappensOnceTheFormIsUnloaded) {
  World w;
  // Clicking Command3 unloads the form. After that, the given page is refused with false, no text
  // is read and no desktop call is made.
  w.form.Click(ControlId::Command3);
  EXPECT_FALSE(w.form.OpenGivenPage(w.page));
  EXPECT_TRUE(w.form.HTMLtext.empty());
  EXPECT_TRUE(w.desktop.calls().empty());
}

}  // namespace
}  // namespace velqor::window
