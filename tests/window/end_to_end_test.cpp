// The whole tool in one process: the form model behind the Qt window on the
// real Qt desktop layer,
// its file dialogs and message boxes driven headlessly the way a user would
// (type a name, press Enter, click a button), and the page on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "desktop/qt_desktop.h"
#include "modal_script.h"
#include "qt_test_support.h"
#include "window/form1.h"
#include "window/qt_window.h"

namespace velqor::window {
namespace {

namespace fs = std::filesystem;

// 187 characters with CR LF lines, runs of spaces and tags in three letter
// cases; the passes leave 123.
constexpr char kPage[] =
    "<html>\r\n<head>\r\n<title>测试页</title>\r\n</head>\r\n<body>\r\n"
    "      <p>Hello      world</p>\r\n<STRONG>bold</STRONG> and <Strong>x</Strong>\r\n"
    "<blockquote>q</blockquote>\r\nlast line\r\n</body>\r\n</html>\r\n";
// Derived from kPage by the passes: CR LF pairs go, except the one after "last line"; each run of
// six spaces becomes two tabs; STRONG, Strong and strong all become b; and blockquote becomes ul.
// What remains is the 123 characters the size label shows.
constexpr char kCompacted[] =
    "<html><head><title>测试页</title></head><body>\t\t<p>Hello\t\tworld</p>"
    "<b>bold</b> and <b>x</b><ul>q</ul>last line\r\n</body></html>";

using test_support::CancelFileDialog;
using test_support::ClickInMessageBox;
using test_support::ModalScript;
using test_support::ReadFile;
using test_support::Shown;
using test_support::TypeIntoFileDialog;
using test_support::Utf8;
using test_support::WriteFile;

// Each test gets a fresh temporary folder holding only the page, and a real Qt desktop layer
// behind a shown window.
class EndToEnd : public testing::Test {
 protected:
  // The folder is checked before anything is written into it.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    WriteFile(page_, kPage);
    // Sets the narrow charset to UTF-8 so that 187 and 123 count UTF-8 characters, whatever the
    // test's locale.
    form_.narrowCharset = charset::NarrowCharset::Named("UTF-8");
    // The window is made the desktop layer's owner before it is shown, ahead of any dialog or box
    // the commands raise.
    desktop_.SetOwner(&window_);
    window_.show();
  }

  // Opens the page through the real Open dialog.
  void OpenPage() {
    // The script must exist before the click, because click() blocks inside the modal Open dialog
    // until a step closes it.
    ModalScript script(
        {TypeIntoFileDialog(QFileDialog::AcceptOpen, QString::fromStdString(page_))});
    window_.As<QPushButton>(ControlId::OpenFile)->click();
    // finished() is checked so that a dialog which never appeared fails here, and not as a
    // puzzling label mismatch below.
    ASSERT_TRUE(script.finished());
    ASSERT_EQ(Utf8(window_.As<QLineEdit>(ControlId::Text1)->text()), page_);
    ASSERT_EQ(Utf8(window_.As<QLabel>(ControlId::HTMLsize)->text()), "文件大小：187 字节");
  }

  // Member order matters. page_ and out_ are computed from dir_.path(), so dir_ must come first.
  QTemporaryDir dir_;
  std::string page_ = (fs::path(dir_.path().toStdString()) / "page.htm").string();
  std::string out_ = (fs::path(dir_.path().toStdString()) / "saved.htm").string();
  // Each of desktop_, form_ and window_ takes the one before it by reference. They are therefore
  // built in this order and destroyed in reverse.
  desktop::QtDesktop desktop_;
  Form1 form_{desktop_};
  QtWindow window_{form_};
};

// 187 characters in and 123 out, so 64 are saved, which is 34.2%; the box shows 35%. The lines
// here are separated by a bare LF.
constexpr char kQuestion[] =
    "原大小：187 字节 → 压缩后大小：123 字节\n压缩减小比例:：35%\n\n保存已经压缩的网页吗?";

// The steps answer three modals in turn: the question box, the Save dialog where out_ is typed,
// and the success box.
TEST_F(EndToEnd, OpenCompressAnswerYesAndSave) {
  OpenPage();
  Shown question;
  Shown done;
  ModalScript script({ClickInMessageBox(QMessageBox::Yes, &question),
                      TypeIntoFileDialog(QFileDialog::AcceptSave, QString::fromStdString(out_)),
                      ClickInMessageBox(QMessageBox::Ok, &done)});
  window_.As<QPushButton>(ControlId::Compress)->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(question.title), "压缩信息");
  EXPECT_EQ(Utf8(question.text), kQuestion);
  EXPECT_EQ(Utf8(done.title), "OK");
  EXPECT_EQ(Utf8(done.text), "文件压缩并保存完毕");

  // The compacted text goes only to the chosen file; the opened page keeps its original bytes.
  EXPECT_EQ(ReadFile(out_), kCompacted);
  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(Utf8(window_.As<QLineEdit>(ControlId::Text2)->text()), out_);
  EXPECT_EQ(Utf8(window_.As<QLabel>(ControlId::HTMLsize)->text()), "文件大小：187 字节");
  EXPECT_EQ(Utf8(window_.As<QLabel>(ControlId::HTMLsize1)->text()), "文件大小：123 字节");
  // After a successful save, Command1 is disabled while Command2, Text2 and the compressed size
  // label are enabled.
  EXPECT_FALSE(window_.As<QPushButton>(ControlId::Command1)->isEnabled());
  EXPECT_TRUE(window_.As<QPushButton>(ControlId::Command2)->isEnabled());
  EXPECT_TRUE(window_.As<QPushButton>(ControlId::Compress)->isEnabled());
  EXPECT_TRUE(window_.As<QLineEdit>(ControlId::Text2)->isEnabled());
  EXPECT_TRUE(window_.As<QLabel>(ControlId::HTMLsize1)->isEnabled());
}

// Answering No writes nothing, yet the compressed size stays on display.
TEST_F(EndToEnd, OpenCompressAnswerNo) {
  OpenPage();
  Shown question;
  ModalScript script({ClickInMessageBox(QMessageBox::No, &question)});
  window_.As<QPushButton>(ControlId::Compress)->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(question.text), kQuestion);

  EXPECT_EQ(ReadFile(page_), kPage);
  // The count of directory entries is 1 when the page is the folder's only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path().toStdString()), {}), 1)
      << "only the page was expected";
  EXPECT_EQ(Utf8(window_.As<QLineEdit>(ControlId::Text2)->text()), "");
  EXPECT_EQ(Utf8(window_.As<QLabel>(ControlId::HTMLsize1)->text()), "文件大小：123 字节");
  EXPECT_TRUE(window_.As<QPushButton>(ControlId::Command1)->isEnabled());
  EXPECT_FALSE(window_.As<QPushButton>(ControlId::Command2)->isEnabled());
  EXPECT_FALSE(window_.As<QLineEdit>(ControlId::Text2)->isEnabled());
}

// Yes followed by a cancelled Save dialog leaves the window in the same state as answering No.
TEST_F(EndToEnd, OpenCompressCancelTheSaveDialog) {
  OpenPage();
  Shown question;
  ModalScript script({ClickInMessageBox(QMessageBox::Yes, &question), CancelFileDialog()});
  window_.As<QPushButton>(ControlId::Compress)->click();
  EXPECT_TRUE(script.finished());

  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(Utf8(window_.As<QLineEdit>(ControlId::Text2)->text()), "");
  EXPECT_EQ(Utf8(window_.As<QLabel>(ControlId::HTMLsize1)->text()), "文件大小：123 字节");
  EXPECT_TRUE(window_.As<QPushButton>(ControlId::Command1)->isEnabled());
  EXPECT_FALSE(window_.As<QPushButton>(ControlId::Command2)->isEnabled());
  // After the cancelled save, the form's open dialog holds no file name.
  EXPECT_EQ(form_.openHTML.FileName, "");
}

// Appending "/x" to the page's path puts the target under a regular file, so the write fails. The
// script's third step then meets the error box instead of the success box.
TEST_F(EndToEnd, ATargetUnderARegularFileShowsTheErrorInsteadOfTheSuccess) {
  OpenPage();
  Shown question;
  Shown error;
  ModalScript script(
      {ClickInMessageBox(QMessageBox::Yes, &question),
       TypeIntoFileDialog(QFileDialog::AcceptSave, QString::fromStdString(page_) + "/x"),
       ClickInMessageBox(QMessageBox::Ok, &error)});
  window_.As<QPushButton>(ControlId::Compress)->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(error.title), "错误");
  EXPECT_EQ(Utf8(error.text), "无法保存文件“" + page_ + "/x”：路径中有一项不是文件夹");
  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(Utf8(window_.As<QLineEdit>(ControlId::Text2)->text()), "");
  EXPECT_FALSE(window_.As<QPushButton>(ControlId::Command2)->isEnabled());
}

// The Save dialog proposes no name and opens beside the page that was
// opened, not in the program's working folder.
TEST_F(EndToEnd, TheSaveDialogOpensBesideTheOpenedPage) {
  // If the working folder were the temporary folder, the folder comparison below could not tell
  // the two apart.
  ASSERT_NE(QDir::currentPath(), dir_.path());
  OpenPage();
  Shown question;
  QString folder;
  QString name = "not looked at";
  // This step returns false for anything but a file dialog. For a file dialog it records the
  // dialog's folder and proposed name, then rejects it like a cancel.
  ModalScript script({ClickInMessageBox(QMessageBox::Yes, &question),
                      [&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr) return false;
                        folder = dialog->directory().absolutePath();
                        name = test_support::FileNameEdit(dialog)->text();
                        dialog->reject();
                        return true;
                      }});
  window_.As<QPushButton>(ControlId::Compress)->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(folder, QDir(dir_.path()).absolutePath());
  EXPECT_EQ(name, "");
}

// A save past the file-size limit: with SIGXFSZ ignored, as the program
// ignores it, the write fails with EFBIG instead of killing the window, and
// the user reads why in Chinese; nothing is left on disk.
TEST_F(EndToEnd, ASaveOverTheFileSizeLimitSaysTheFileIsTooLarge) {
  OpenPage();
  // By default, exceeding RLIMIT_FSIZE raises SIGXFSZ, which terminates the process. Ignoring the
  // signal makes the write return EFBIG instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit tight = old_limit;
  // 64 bytes is below the 123-byte compacted page, so the write must cross the limit.
  tight.rlim_cur = 64;  // the compacted page is 123 bytes
  Shown question;
  Shown error;
  ModalScript script({ClickInMessageBox(QMessageBox::Yes, &question),
                      TypeIntoFileDialog(QFileDialog::AcceptSave, QString::fromStdString(out_)),
                      ClickInMessageBox(QMessageBox::Ok, &error)});
  // The lowered limit applies only around the click. It is restored before gtest writes anything
  // further, and the signal action is restored after it.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  window_.As<QPushButton>(ControlId::Compress)->click();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &old_action, nullptr), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(error.title), "错误");
  EXPECT_EQ(Utf8(error.text), "无法保存文件“" + out_ + "”：文件太大");
  EXPECT_EQ(ReadFile(page_), kPage);
  // A single entry means the failed save left no partial file beside the page.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path().toStdString()), {}), 1)
      << "only the page was expected";
  EXPECT_EQ(Utf8(window_.As<QLineEdit>(ControlId::Text2)->text()), "");
  EXPECT_FALSE(window_.As<QPushButton>(ControlId::Command2)->isEnabled());
}

// While the question is up, the real window already shows the compressed
// size; while the success message is up, the compressed-file panel is filled.
TEST_F(EndToEnd, TheBoxesFindTheWindowAlreadyShowingWhatTheyTalkAbout) {
  OpenPage();
  QString size_at_question;
  QString path_at_success;
  QString size_at_success;
  bool panel_at_success = false;
  Shown question;
  Shown done;
  // note() wraps a step so that it acts only on message boxes. It first reads the window's state
  // while the box is up, then runs the wrapped step on the box.
  const auto note = [](const std::function<void()>& read, ModalScript::Step step) {
    return [read, step](QWidget* modal) {
      if (qobject_cast<QMessageBox*>(modal) == nullptr) return false;
      read();
      return step(modal);
    };
  };
  ModalScript script(
      {note([&] { size_at_question = window_.As<QLabel>(ControlId::HTMLsize1)->text(); },
            ClickInMessageBox(QMessageBox::Yes, &question)),
       TypeIntoFileDialog(QFileDialog::AcceptSave, QString::fromStdString(out_)),
       note(
           [&] {
             path_at_success = window_.As<QLineEdit>(ControlId::Text2)->text();
             size_at_success = window_.As<QLabel>(ControlId::HTMLsize1)->text();
             // Counts as a filled panel only if Frame4 and Command2 are enabled and Command1 is
             // already disabled while the success box is still showing.
             panel_at_success = window_.As<QGroupBox>(ControlId::Frame4)->isEnabled() && window_.As<QPushButton>(ControlId::Command2)->isEnabled() &&
                                !window_.As<QPushButton>(ControlId::Command1)->isEnabled();
           },
           ClickInMessageBox(QMessageBox::Ok, &done))});
  window_.As<QPushButton>(ControlId::Compress)->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(done.text), "文件压缩并保存完毕");
  // The question box appears after the window has already updated its compressed size label to
  // 123.
  EXPECT_EQ(Utf8(size_at_question), "文件大小：123 字节");
  EXPECT_EQ(Utf8(path_at_success), out_);
  EXPECT_EQ(Utf8(size_at_success), "文件大小：123 字节");
  EXPECT_TRUE(panel_at_success);
}

}  // namespace
}  // namespace velqor::window
