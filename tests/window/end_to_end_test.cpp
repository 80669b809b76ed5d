// The whole tool in one process: the window on the real Qt desktop layer,
// its file dialogs and message boxes driven headlessly the way a user would
// (type a name, press Enter, click a button), and the page on disk.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "desktop/qt_desktop.h"
#include "window/form1.h"

namespace velqor::window {
namespace {

namespace fs = std::filesystem;

// 187 characters with CR LF lines, runs of spaces and tags in three letter
// cases; the passes leave 123.
constexpr char kPage[] =
    "<html>\r\n<head>\r\n<title>测试页</title>\r\n</head>\r\n<body>\r\n"
    "      <p>Hello      world</p>\r\n<STRONG>bold</STRONG> and <Strong>x</Strong>\r\n"
    "<blockquote>q</blockquote>\r\nlast line\r\n</body>\r\n</html>\r\n";
constexpr char kCompacted[] =
    "<html><head><title>测试页</title></head><body>\t\t<p>Hello\t\tworld</p>"
    "<b>bold</b> and <b>x</b><ul>q</ul>last line\r\n</body></html>";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers the modal widgets a click opens, one step at a time, from inside
// their own modal loops. A step gets the active modal widget every few
// milliseconds until it returns true; then the next step takes over. A guard
// fails the test and closes whatever is still open after kGuardMs, so no test
// can hang on a dialog.
class ModalScript {
 public:
  static constexpr int kGuardMs = 20000;
  using Step = std::function<bool(QWidget*)>;

  explicit ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || steps_.empty() || busy_) return;
      busy_ = true;  // a step that spins an event loop must not be re-entered
      if (steps_.front()(modal)) steps_.pop_front();
      busy_ = false;
    });
    poll_.start(10);
    QObject::connect(&guard_, &QTimer::timeout, [this] {
      guard_.setInterval(100);
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      ADD_FAILURE() << "a modal " << modal->metaObject()->className()
                    << " was still open; the guard closed it";
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    });
    guard_.start(kGuardMs);
  }

  bool finished() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
  bool busy_ = false;
  QTimer poll_;
  QTimer guard_;
};

// Keystrokes reach a dialog once it is the active window, as a window
// manager would make it; the offscreen platform leaves that to us.
bool ReadyForKeys(QWidget* modal) {
  if (modal->isActiveWindow()) return true;
  modal->activateWindow();
  return false;
}

// Types `path` into the file dialog's name field and presses Enter.
ModalScript::Step TypeIntoFileDialog(QFileDialog::AcceptMode mode, QString path) {
  return [mode, path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
    EXPECT_EQ(dialog->acceptMode(), mode);
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    EXPECT_NE(edit, nullptr);
    if (edit == nullptr) return false;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, path);
    // Enter must reach the dialog, not pick a completion.
    if (edit->completer() != nullptr && edit->completer()->popup() != nullptr) {
      edit->completer()->popup()->hide();
    }
    QTest::keyClick(edit, Qt::Key_Return);
    return true;
  };
}

ModalScript::Step CancelFileDialog() {
  return [](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return false;
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    EXPECT_NE(buttons, nullptr);
    if (buttons == nullptr) return false;
    buttons->button(QDialogButtonBox::Cancel)->click();
    return true;
  };
}

struct Shown {
  QString title;
  QString text;
};

// Notes the box's title and text and clicks `button`.
ModalScript::Step ClickInMessageBox(QMessageBox::StandardButton button, Shown* shown) {
  return [button, shown](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return false;
    shown->title = box->windowTitle();
    shown->text = box->text();
    EXPECT_NE(box->button(button), nullptr) << shown->text.toStdString();
    if (box->button(button) == nullptr) return false;
    box->button(button)->click();
    return true;
  };
}

std::string Utf8(const QString& text) { return text.toStdString(); }

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    std::ofstream(page_, std::ios::binary) << kPage;
    form_.narrowCharset = pagefiles::NarrowCharset::Named("UTF-8");
    desktop_.SetOwner(&form_);
    form_.show();
  }

  // Opens the page through the real Open dialog.
  void OpenPage() {
    ModalScript script(
        {TypeIntoFileDialog(QFileDialog::AcceptOpen, QString::fromStdString(page_))});
    form_.OpenFile->click();
    ASSERT_TRUE(script.finished());
    ASSERT_EQ(Utf8(form_.Text1->text()), page_);
    ASSERT_EQ(Utf8(form_.HTMLsize->text()), "文件大小：187 字节");
  }

  QTemporaryDir dir_;
  std::string page_ = (fs::path(dir_.path().toStdString()) / "page.htm").string();
  std::string out_ = (fs::path(dir_.path().toStdString()) / "saved.htm").string();
  desktop::QtDesktop desktop_;
  Form1 form_{desktop_};
};

constexpr char kQuestion[] =
    "原大小：187 字节 → 压缩后大小：123 字节\n压缩减小比例:：35%\n\n保存已经压缩的网页吗?";

TEST_F(EndToEnd, OpenCompressAnswerYesAndSave) {
  OpenPage();
  Shown question;
  Shown done;
  ModalScript script({ClickInMessageBox(QMessageBox::Yes, &question),
                      TypeIntoFileDialog(QFileDialog::AcceptSave, QString::fromStdString(out_)),
                      ClickInMessageBox(QMessageBox::Ok, &done)});
  form_.Compress->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(question.title), "压缩信息");
  EXPECT_EQ(Utf8(question.text), kQuestion);
  EXPECT_EQ(Utf8(done.title), "OK");
  EXPECT_EQ(Utf8(done.text), "文件压缩并保存完毕");

  EXPECT_EQ(ReadFile(out_), kCompacted);
  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(Utf8(form_.Text2->text()), out_);
  EXPECT_EQ(Utf8(form_.HTMLsize->text()), "文件大小：187 字节");
  EXPECT_EQ(Utf8(form_.HTMLsize1->text()), "文件大小：123 字节");
  EXPECT_FALSE(form_.Command1->isEnabled());
  EXPECT_TRUE(form_.Command2->isEnabled());
  EXPECT_TRUE(form_.Compress->isEnabled());
  EXPECT_TRUE(form_.Text2->isEnabled());
  EXPECT_TRUE(form_.HTMLsize1->isEnabled());
}

TEST_F(EndToEnd, OpenCompressAnswerNo) {
  OpenPage();
  Shown question;
  ModalScript script({ClickInMessageBox(QMessageBox::No, &question)});
  form_.Compress->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(question.text), kQuestion);

  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path().toStdString()), {}), 1)
      << "only the page was expected";
  EXPECT_EQ(Utf8(form_.Text2->text()), "");
  EXPECT_EQ(Utf8(form_.HTMLsize1->text()), "文件大小：123 字节");
  EXPECT_TRUE(form_.Command1->isEnabled());
  EXPECT_FALSE(form_.Command2->isEnabled());
  EXPECT_FALSE(form_.Text2->isEnabled());
}

TEST_F(EndToEnd, OpenCompressCancelTheSaveDialog) {
  OpenPage();
  Shown question;
  ModalScript script({ClickInMessageBox(QMessageBox::Yes, &question), CancelFileDialog()});
  form_.Compress->click();
  EXPECT_TRUE(script.finished());

  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(Utf8(form_.Text2->text()), "");
  EXPECT_EQ(Utf8(form_.HTMLsize1->text()), "文件大小：123 字节");
  EXPECT_TRUE(form_.Command1->isEnabled());
  EXPECT_FALSE(form_.Command2->isEnabled());
  EXPECT_EQ(form_.openHTML.FileName, "");
}

TEST_F(EndToEnd, ATargetUnderARegularFileShowsTheErrorInsteadOfTheSuccess) {
  OpenPage();
  Shown question;
  Shown error;
  ModalScript script(
      {ClickInMessageBox(QMessageBox::Yes, &question),
       TypeIntoFileDialog(QFileDialog::AcceptSave, QString::fromStdString(page_) + "/x"),
       ClickInMessageBox(QMessageBox::Ok, &error)});
  form_.Compress->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(Utf8(error.title), "错误");
  EXPECT_EQ(Utf8(error.text), "无法保存文件“" + page_ + "/x”：路径中有一项不是文件夹");
  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(Utf8(form_.Text2->text()), "");
  EXPECT_FALSE(form_.Command2->isEnabled());
}

}  // namespace
}  // namespace velqor::window

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as CMake does at build time) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
