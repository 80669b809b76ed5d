#include "modal_script.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <utility>

namespace velqor::test_support {

ModalScript::ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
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

bool ReadyForKeys(QWidget* modal) {
  if (modal->isActiveWindow()) return true;
  modal->activateWindow();
  return false;
}

void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

QLineEdit* FileNameEdit(QFileDialog* dialog) {
  return dialog->findChild<QLineEdit*>("fileNameEdit");
}

void TypeNameAndPressEnter(QFileDialog* dialog, const QString& name) {
  QLineEdit* edit = FileNameEdit(dialog);
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  // The first key replaces the selected text, as when a user types over it.
  // Emptying the field first would make Qt select the folder itself in its
  // file list, and where the working folder is a sibling of the dialog's that
  // selection outlives the typing, so Enter opens the folder.
  edit->selectAll();
  TypeText(edit, name);
  // The name completer may have popped up its list; Enter must reach the
  // dialog, not pick a completion.
  if (edit->completer() != nullptr && edit->completer()->popup() != nullptr) {
    edit->completer()->popup()->hide();
  }
  QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
}

ModalScript::Step TypeIntoFileDialog(QFileDialog::AcceptMode mode, QString path) {
  return [mode, path = std::move(path)](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
    EXPECT_EQ(dialog->acceptMode(), mode);
    EXPECT_NE(FileNameEdit(dialog), nullptr);
    if (FileNameEdit(dialog) == nullptr) return false;
    TypeNameAndPressEnter(dialog, path);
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

}  // namespace velqor::test_support
