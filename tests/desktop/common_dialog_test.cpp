// The file dialog `openHTML` over a scripted desktop: what it passes on, and
// how its current file name lives through OK and Cancel. Also the fake's own
// promises, since every window test leans on them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "fake_desktop.h"

namespace velqor::desktop {
namespace {

using Kind = DesktopCall::Kind;

// The two filters differ, so the recorded calls show which one each dialog received.
constexpr char kOpenFilter[] = "HTML文件(*.htm;*.html)|*.htm;*.html|所有文件(*.*)|*.*";
constexpr char kSaveFilter[] = "HTML文件(*.htm)|*.htm|所有文件(*.*)|*.*";

TEST(CommonDialog, StartsWithNoFileNameAndNoFilter) {
  FakeDesktop desktop;
  CommonDialog dialog(desktop);
  EXPECT_EQ(dialog.FileName, "");
  EXPECT_EQ(dialog.Filter, "");
  // Constructing the dialog reaches no desktop method, so later calls are recorded from index 0.
  EXPECT_TRUE(desktop.calls().empty());
}

TEST(CommonDialog, OkSetsFileNameToTheChosenPath) {
  FakeDesktop desktop;
  // Each Show call takes the front answer, so the open dialog gets a.htm and the save dialog
  // b.htm.
  desktop.ChooseFile("/pages/a.htm").ChooseFile("/pages/b.htm");
  CommonDialog dialog(desktop);
  dialog.Filter = kOpenFilter;
  dialog.ShowOpen();
  EXPECT_EQ(dialog.FileName, "/pages/a.htm");
  dialog.FileName.clear();
  dialog.Filter = kSaveFilter;
  dialog.ShowSave();
  EXPECT_EQ(dialog.FileName, "/pages/b.htm");

  ASSERT_EQ(desktop.calls().size(), 2u);
  EXPECT_EQ(desktop.calls()[0].kind, Kind::kPickOpenFile);
  EXPECT_EQ(desktop.calls()[0].filter, kOpenFilter);
  EXPECT_EQ(desktop.calls()[1].kind, Kind::kPickSaveFile);
  EXPECT_EQ(desktop.calls()[1].filter, kSaveFilter);
  // Both queued answers were consumed, so no dialog was skipped.
  EXPECT_TRUE(desktop.AllAnswersUsed());
}

TEST(CommonDialog, CancelKeepsTheFileNameItFound) {
  struct Case {
    const char* name;
    std::string before;
    bool save;
  };
  // Empty and non-empty names for both dialogs, since a cancel must leave either kind unchanged.
  const Case cases[] = {
      {"open before any file was chosen", "", false},
      {"open after an earlier open", "/pages/earlier.htm", false},
      {"save after the name was emptied", "", true},
      {"save with a name left in place", "/pages/kept.htm", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    // A fresh fake per case with exactly one cancel queued, so each case makes exactly one call.
    desktop.CancelFileDialog();
    CommonDialog dialog(desktop);
    dialog.FileName = c.before;
    if (c.save) {
      dialog.ShowSave();
    } else {
      dialog.ShowOpen();
    }
    EXPECT_EQ(dialog.FileName, c.before);
    ASSERT_EQ(desktop.calls().size(), 1u);
    // A cancel is recorded as an empty optional, not as an empty path.
    EXPECT_FALSE(desktop.calls()[0].chosen.has_value());
  }
}

TEST(CommonDialog, ProposesTheCurrentFileName) {
  FakeDesktop desktop;
  // Three answers for three dialogs; the last, a cancel, checks that the name chosen in the Save
  // dialog survives.
  desktop.ChooseFile("/pages/first.htm").ChooseFile("/pages/out.htm").CancelFileDialog();
  CommonDialog dialog(desktop);
  dialog.ShowOpen();        // nothing chosen yet: nothing proposed
  dialog.FileName.clear();  // what the save command does first
  dialog.ShowSave();        // so the Save dialog proposes nothing
  dialog.ShowOpen();        // the last path chosen, here by the Save dialog

  const auto& calls = desktop.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].proposed, "");
  EXPECT_EQ(calls[1].proposed, "");
  EXPECT_EQ(calls[2].kind, Kind::kPickOpenFile);
  EXPECT_EQ(calls[2].proposed, "/pages/out.htm");
  // The third dialog was cancelled, so the name from the Save dialog stays.
  EXPECT_EQ(dialog.FileName, "/pages/out.htm");
}

TEST(FakeDesktop, AnswersFileDialogsInQueueOrderAcrossOpenAndSave) {
  FakeDesktop desktop;
  // One queue serves both kinds: "/a" goes to a Save dialog although it was queued with no kind.
  desktop.ChooseFile("/a").CancelFileDialog().ChooseFile("/c");
  EXPECT_EQ(desktop.PickSaveFile("f", "p"), std::optional<std::string>("/a"));
  EXPECT_EQ(desktop.PickOpenFile("f", "p"), std::nullopt);
  // One answer is still queued until the last open takes it.
  EXPECT_FALSE(desktop.AllAnswersUsed());
  EXPECT_EQ(desktop.PickOpenFile("f", "p"), std::optional<std::string>("/c"));
  EXPECT_TRUE(desktop.AllAnswersUsed());
  EXPECT_EQ(desktop.CallsOf(Kind::kPickOpenFile).size(), 2u);
  EXPECT_EQ(desktop.CallsOf(Kind::kPickSaveFile).size(), 1u);
}

TEST(FakeDesktop, YesNoBoxesTakeQueuedAnswersAndOkBoxesAnswerOkAlone) {
  FakeDesktop desktop;
  // Only the two boxes of style 68 take queued answers; styles 64 and 16 answer OK without
  // touching the queue, so No and Ok reach the third and fourth boxes.
  desktop.AnswerMsgBox(kButtonNo).AnswerMsgBox(kButtonOk);
  EXPECT_EQ(desktop.MsgBox("about", 64, "关于"), kButtonOk);
  EXPECT_EQ(desktop.MsgBox("empty", 16, "错误"), kButtonOk);
  EXPECT_EQ(desktop.MsgBox("save?", 68, "压缩"), kButtonNo);
  // A queued kButtonOk is returned unchanged by a Yes/No box.
  EXPECT_EQ(desktop.MsgBox("save?", 68, "压缩"), kButtonOk);
  EXPECT_TRUE(desktop.AllAnswersUsed());

  const auto boxes = desktop.CallsOf(Kind::kMsgBox);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].prompt, "about");
  EXPECT_EQ(boxes[0].style, 64);
  EXPECT_EQ(boxes[0].title, "关于");
  EXPECT_EQ(boxes[2].button, kButtonNo);
}

TEST(FakeDesktop, AnEmptyQueueFailsTheTestInsteadOfBlocking) {
  FakeDesktop desktop;
  // Seeded with a value, so the check shows the fake itself returned nullopt.
  std::optional<std::string> open = std::string("untouched");
  // Checks that the fake's ADD_FAILURE fires with this text, without failing the enclosing test.
  EXPECT_NONFATAL_FAILURE(open = desktop.PickOpenFile("f", "/p"), "no file dialog answer queued");
  EXPECT_EQ(open, std::nullopt);
  std::optional<std::string> save = std::string("untouched");
  EXPECT_NONFATAL_FAILURE(save = desktop.PickSaveFile("f", ""), "no file dialog answer queued");
  EXPECT_EQ(save, std::nullopt);
  int button = 0;
  EXPECT_NONFATAL_FAILURE(button = desktop.MsgBox("q", 68, "t"), "no answer queued");
  EXPECT_EQ(button, kButtonNo);
  EXPECT_EQ(desktop.calls().size(), 3u);  // still recorded
}

TEST(FakeDesktop, RecordsViewerCallsInOrderWithEverythingElse) {
  FakeDesktop desktop;
  desktop.OpenInViewer("/pages/a.htm");
  desktop.MsgBox("x", 64, "y");
  // An empty path is recorded like any other.
  desktop.OpenInViewer("");
  EXPECT_EQ(desktop.ViewedPaths(), (std::vector<std::string>{"/pages/a.htm", ""}));
  ASSERT_EQ(desktop.calls().size(), 3u);
  EXPECT_EQ(desktop.calls()[1].kind, Kind::kMsgBox);
  // Only the record is emptied; queued answers stay in place.
  desktop.ClearCalls();
  EXPECT_TRUE(desktop.calls().empty());
}

}  // namespace
}  // namespace velqor::desktop
