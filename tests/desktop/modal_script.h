// Drives real Qt modal dialogs headlessly, from inside their own modal loops,
// the way a user would: type a name, press Enter, click a button.
//
// Usage (link the target velqor_qt_test_support):
//
//   velqor::test_support::ModalScript script(
//       {ClickInMessageBox(QMessageBox::Yes, &question),
//        TypeIntoFileDialog(QFileDialog::AcceptSave, "/tmp/out.htm"),
//        [&](QWidget* modal) { ...; return true; }});
//   form.Compress->click();  // opens the modal widgets the steps answer
//   EXPECT_TRUE(script.finished());
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>

class QLineEdit;
class QWidget;

namespace velqor::test_support {

// Answers the modal widgets that a call opens, one step at a time. A step is
// called every few milliseconds with the active modal widget until it returns
// true (it may act over several calls, e.g. wait for a folder to load, then
// press Enter); then the next step takes over. A guard fails the test and
// closes whatever modal widget is still open after kGuardMs, so no test can
// hang on one.
class ModalScript {
 public:
  static constexpr int kGuardMs = 20000;
  using Step = std::function<bool(QWidget*)>;

  explicit ModalScript(std::deque<Step> steps);
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  // Every step has returned true.
  bool finished() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
  bool busy_ = false;
  QTimer poll_;
  QTimer guard_;
};

// Keystrokes reach a dialog only once it is the active window, as a window
// manager would make it; the offscreen platform leaves that to us.
// Returns false until then, so a step can simply come back later.
bool ReadyForKeys(QWidget* modal);

// Keystrokes for `text`; QTest's own key helpers take ASCII only.
void TypeText(QWidget* widget, const QString& text);

// The file dialog's name field (Qt's own, non-native dialog).
QLineEdit* FileNameEdit(QFileDialog* dialog);

// Types `name` into the file name field, replacing what was there, and
// presses Enter. Enter is posted, not sent: it may open a nested box (replace
// the file? no such file), whose own loop must run after the step returns so
// that the script can step it too.
void TypeNameAndPressEnter(QFileDialog* dialog, const QString& name);

// A step: checks that the file dialog is in `mode`, types `path` and presses Enter.
ModalScript::Step TypeIntoFileDialog(QFileDialog::AcceptMode mode, QString path);

// A step: clicks the file dialog's Cancel button.
ModalScript::Step CancelFileDialog();

// What a message box showed.
struct Shown {
  QString title;
  QString text;
};

// A step: notes the box's title and text in `shown` and clicks `button`.
ModalScript::Step ClickInMessageBox(QMessageBox::StandardButton button, Shown* shown);

}  // namespace velqor::test_support
