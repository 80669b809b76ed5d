// A scripted Desktop for tests: it answers from queues and records every
// call with its arguments, so a test can drive a command and then check what
// it asked the desktop for, in which order.
//
// Usage (link the target velqor_desktop_fake; it brings GoogleTest):
//
//   velqor::desktop::FakeDesktop desktop;
//   desktop.ChooseFile("/tmp/page.htm")   // the next file dialog: OK on this path
//       .AnswerMsgBox(velqor::desktop::kButtonYes)  // the next Yes/No box: Yes
//       .CancelFileDialog();              // the dialog after that: cancelled
//   velqor::window::Form1 form(desktop);
//   ... click buttons ...
//   ASSERT_EQ(desktop.calls().size(), 3u);
//   EXPECT_EQ(desktop.calls()[0].kind, velqor::desktop::DesktopCall::Kind::kPickOpenFile);
//   EXPECT_EQ(desktop.calls()[1].prompt, "...");
//   EXPECT_TRUE(desktop.AllAnswersUsed());
//
// What the window showed while a box was up: give the fake a probe that
// reads the window, and every message box call keeps what it read then:
//
//   desktop.SetWindowProbe([&] { return WindowState{{"HTMLsize1", ...}}; });
//   ... click ...
//   EXPECT_EQ(desktop.calls()[1].shown.at("HTMLsize1"), "文件大小：47 字节");
//
// Answers:
// - File dialogs (Open and Save alike) take their answers from one queue, in
//   the order the dialogs come.
// - Message boxes that offer a choice (Yes and No: style 68) take theirs from
//   a second queue. Any number may be queued (e.g. kButtonOk for a Yes/No box
//   to see that only 6 counts as Yes). Boxes with OK alone (16, 64, or any
//   other style) have only one possible answer: they answer kButtonOk at once
//   and use no queued answer.
// - A dialog or Yes/No box that finds its queue empty fails the running test
//   (ADD_FAILURE) and answers as a user who closes it would: cancel, or No.
//   It never blocks and never throws (a throw could not cross Qt's event loop).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace velqor::desktop {

// Named readings of the window (control or value name to what it held).
using WindowState = std::map<std::string, std::string>;

// One call made to the fake. Only the fields of its kind are filled.
struct DesktopCall {
  enum class Kind { kPickOpenFile, kPickSaveFile, kMsgBox, kOpenInViewer };

  Kind kind = Kind::kMsgBox;
  std::string filter;    // file dialogs
  std::string proposed;  // file dialogs: the initial name offered
  std::string prompt;    // message box
  int style = 0;         // message box
  std::string title;     // message box
  std::string path;      // viewer
  // What the fake answered: the path chosen (file dialogs, empty for a
  // cancel) and the button (message box).
  std::optional<std::string> chosen;
  int button = 0;
  // Message box: what the probe read while the box was up (empty without a
  // probe).
  WindowState shown;
};

const char* ToString(DesktopCall::Kind kind);

class FakeDesktop : public Desktop {
 public:
  FakeDesktop() = default;
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // Queues the answer of the next file dialog: OK with this path.
  FakeDesktop& ChooseFile(std::string path);
  // Queues the answer of the next file dialog: Cancel.
  FakeDesktop& CancelFileDialog();
  // Queues the button the next Yes/No box answers with (kButtonYes, kButtonNo
  // or any other value).
  FakeDesktop& AnswerMsgBox(int button);
  // Reads the window each time a message box is asked for.
  FakeDesktop& SetWindowProbe(std::function<WindowState()> probe);

  std::optional<std::string> PickOpenFile(const std::string& filter,
                                          const std::string& proposed) override;
  std::optional<std::string> PickSaveFile(const std::string& filter,
                                          const std::string& proposed) override;
  int MsgBox(const std::string& prompt, int style, const std::string& title) override;
  void OpenInViewer(const std::string& path) override;

  // Every call so far, oldest first.
  const std::vector<DesktopCall>& calls() const { return calls_; }
  // The calls of one kind, oldest first.
  std::vector<DesktopCall> CallsOf(DesktopCall::Kind kind) const;
  // The paths handed to the viewer, oldest first.
  std::vector<std::string> ViewedPaths() const;
  void ClearCalls() { calls_.clear(); }

  // True when every queued answer has been used.
  bool AllAnswersUsed() const { return file_answers_.empty() && box_answers_.empty(); }

 private:
  std::optional<std::string> PickFile(DesktopCall::Kind kind, const std::string& filter,
                                      const std::string& proposed);

  std::deque<std::optional<std::string>> file_answers_;
  std::deque<int> box_answers_;
  std::function<WindowState()> probe_;
  std::vector<DesktopCall> calls_;
};

}  // namespace velqor::desktop
