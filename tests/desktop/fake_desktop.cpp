/*
 * Each call to the fake builds one DesktopCall record, fills its answer from the matching queue
 * and appends it to calls_, which CallsOf and ViewedPaths filter in order. File dialogs of both
 * kinds go through PickFile and share the file queue. Message boxes use their own queue only for
 * style 68. An empty queue adds a non-fatal test failure and answers cancel or No, so the fake
 * never blocks.
 */
#include "fake_desktop.h"

#include <gtest/gtest.h>

#include <utility>

namespace velqor::desktop {

const char* ToString(DesktopCall::Kind kind) {
  switch (kind) {
    case DesktopCall::Kind::kPickOpenFile:
      return "PickOpenFile";
    case DesktopCall::Kind::kPickSaveFile:
      return "PickSaveFile";
    case DesktopCall::Kind::kMsgBox:
      return "MsgBox";
    case DesktopCall::Kind::kOpenInViewer:
      return "OpenInViewer";
  }
  // Reached only for a value outside the four enumerators, such as one made by a cast.
  return "?";
}

// Returns the fake itself so answers can be chained in queue order.
FakeDesktop& FakeDesktop::ChooseFile(std::string path) {
  file_answers_.emplace_back(std::move(path));
  return *this;
}

FakeDesktop& FakeDesktop::CancelFileDialog() {
  file_answers_.emplace_back(std::nullopt);
  return *this;
}

FakeDesktop& FakeDesktop::AnswerMsgBox(int button) {
  box_answers_.push_back(button);
  return *this;
}

FakeDesktop& FakeDesktop::SetWindowProbe(std::function<WindowState()> probe) {
  probe_ = std::move(probe);
  return *this;
}

std::optional<std::string> FakeDesktop::PickOpenFile(const std::string& filter,
                                                     const std::string& proposed) {
  return PickFile(DesktopCall::Kind::kPickOpenFile, filter, proposed);
}

std::optional<std::string> FakeDesktop::PickSaveFile(const std::string& filter,
                                                     const std::string& proposed) {
  return PickFile(DesktopCall::Kind::kPickSaveFile, filter, proposed);
}

std::optional<std::string> FakeDesktop::PickFile(DesktopCall::Kind kind, const std::string& filter,
                                                 const std::string& proposed) {
  DesktopCall call;
  call.kind = kind;
  call.filter = filter;
  call.proposed = proposed;
  if (file_answers_.empty()) {
    ADD_FAILURE() << "FakeDesktop: unexpected " << ToString(kind) << " (filter \"" << filter
                  << "\", proposed \"" << proposed << "\"): no file dialog answer queued";
  } else {
    // Taken from the front, so answers are used in the order they were queued.
    call.chosen = std::move(file_answers_.front());
    file_answers_.pop_front();
  }
  // Recorded even when no answer was queued, with chosen left empty, so the call list still shows
  // the unexpected dialog.
  calls_.push_back(call);
  return call.chosen;
}

int FakeDesktop::MsgBox(const std::string& prompt, int style, const std::string& title) {
  DesktopCall call;
  call.kind = DesktopCall::Kind::kMsgBox;
  call.prompt = prompt;
  call.style = style;
  call.title = title;
  // The probe runs before the answer is chosen, reading the window as it stands when the box is
  // asked for.
  if (probe_) call.shown = probe_();
  // Only style 68 offers a choice; every other style, e.g. 16 for an error, answers OK and leaves
  // the box queue untouched.
  if (style != 68) {
    call.button = kButtonOk;
  } else if (box_answers_.empty()) {
    ADD_FAILURE() << "FakeDesktop: unexpected Yes/No box \"" << prompt << "\" (title \"" << title
                  << "\"): no answer queued";
    // No is what closing the box would give.
    call.button = kButtonNo;
  } else {
    call.button = box_answers_.front();
    box_answers_.pop_front();
  }
  calls_.push_back(call);
  return call.button;
}

// Viewer calls need no answer, so they are only added to the record.
void FakeDesktop::OpenInViewer(const std::string& path) {
  DesktopCall call;
  call.kind = DesktopCall::Kind::kOpenInViewer;
  call.path = path;
  calls_.push_back(call);
}

std::vector<DesktopCall> FakeDesktop::CallsOf(DesktopCall::Kind kind) const {
  std::vector<DesktopCall> found;
  for (const auto& call : calls_) {
    if (call.kind == kind) found.push_back(call);
  }
  return found;
}

std::vector<std::string> FakeDesktop::ViewedPaths() const {
  std::vector<std::string> paths;
  // Goes through CallsOf, so paths come out oldest first, empty paths included.
  for (const auto& call : CallsOf(DesktopCall::Kind::kOpenInViewer)) paths.push_back(call.path);
  return paths;
}

}  // namespace velqor::desktop
