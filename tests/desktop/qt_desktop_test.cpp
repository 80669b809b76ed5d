// The Qt desktop layer: its pure translations as tables, then the real
// QFileDialog and QMessageBox, driven headlessly from inside their own modal
// loops the way a user would (type a name, press Enter, click a button).
#include "desktop/qt_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "modal_script.h"
#include "qt_test_support.h"

namespace velqor::desktop {
namespace {

// A filter in the tool's own form: description and pattern parts alternate, split by '|', and the
// patterns inside one part are split by ';'. The first table below shows ToQtNameFilters turning
// it into two Qt filters, "HTML文件(*.htm;*.html) (*.htm *.html)" and "所有文件(*.*) (*)".
constexpr char kOpenFilter[] = "HTML文件(*.htm;*.html)|*.htm;*.html|所有文件(*.*)|*.*";
// The same form with a single HTML pattern. The Save dialog tests pass it, and so do the settings
// and Qt text tests, whose dialogs are all Save dialogs.
constexpr char kSaveFilter[] = "HTML文件(*.htm)|*.htm|所有文件(*.*)|*.*";

using test_support::CancelFileDialog;
using test_support::ClickInMessageBox;
using test_support::FileNameEdit;
using test_support::ModalScript;
using test_support::ReadyForKeys;
using test_support::Shown;
using test_support::TypeNameAndPressEnter;
using test_support::Utf8;

// ---------------------------------------------------------------- filters

TEST(ToQtNameFilters, TranslatesPairsKeepingDescriptionsAndOrder) {
  // One row: a filter in the tool's form and the Qt name filter list that ToQtNameFilters must
  // return for it, in the same order.
  struct Case {
    const char* filter;
    QStringList expected;
  };
  // A traced row: "HTML| *.htm ;;*.html |All|*.*" splits into the pairs (HTML, " *.htm ;;*.html ")
  // and (All, "*.*"). The patterns are trimmed and the empty ones between separators dropped,
  // which gives "HTML (*.htm *.html)". The whole pattern "*.*" becomes "*", which gives "All (*)".
  const Case cases[] = {
      // The tool's two filters.
      {kOpenFilter, {"HTML文件(*.htm;*.html) (*.htm *.html)", "所有文件(*.*) (*)"}},
      {kSaveFilter, {"HTML文件(*.htm) (*.htm)", "所有文件(*.*) (*)"}},
      // Nothing to filter by: the dialog shows every file.
      {"", {}},
      // One pair.
      {"Text|*.txt", {"Text (*.txt)"}},
      // A description without its pattern part has nothing to match.
      {"Text", {}},
      {"HTML|*.htm|All", {"HTML (*.htm)"}},
      // An empty pattern part, or one of separators and blanks only.
      {"HTML|", {}},
      {"HTML|;; ;|All|*", {"All (*)"}},
      // Blanks around patterns and empty patterns between separators.
      {"HTML| *.htm ;;*.html |All|*.*", {"HTML (*.htm *.html)", "All (*)"}},
      // An empty description shows the patterns instead.
      {"|*.htm", {"*.htm (*.htm)"}},
      // "*.*" is the all-files entry only as a whole pattern.
      {"Backups|*.*~;*.*", {"Backups (*.*~ *)"}},
      // Description blanks are tidied, never dropped.
      {"  HTML   pages |*.htm", {"HTML pages (*.htm)"}},
      // A trailing separator leaves an empty, dropped last description.
      {"HTML|*.htm|", {"HTML (*.htm)"}},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one failing row does not hide the rows after it.
  for (const auto& c : cases) {
    // Labels each failure with the input filter, so the failing row can be found in the output.
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(ToQtNameFilters(c.filter), c.expected);
  }
}

// What Qt itself reads from our name filters: the patterns of the last
// group, and the description it shows when details are hidden.
TEST(ToQtNameFilters, QtReadsThePatternsFromTheGroupWeAppend) {
  // A real dialog that is never shown. Its combo box is read directly to see how Qt itself parses
  // the strings we produce.
  QFileDialog dialog;
  // Only Qt's own, non-native dialog has the named child widgets that the lookups below rely on.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // With the details hidden, the combo shows only the text before the parenthesised pattern group
  // we append. This is how the description's own "(*.htm;*.html)" can be seen to stay plain text.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(ToQtNameFilters(kOpenFilter));
  const auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(combo, nullptr);
  // Exactly two entries: Qt did not split the description's inner parentheses into an extra
  // filter.
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "HTML文件(*.htm;*.html)");
  EXPECT_EQ(combo->itemText(1), "所有文件(*.*)");
  // The first filter, the HTML one, is in force when the dialog opens.
  EXPECT_EQ(combo->currentIndex(), 0);
}

// Each "\r\n" pair becomes one '\n'. A lone '\r' or a lone '\n' also becomes one '\n', so
// "a\rb\nc" gives two breaks and "a\r\n\r\nb" keeps its blank line.
TEST(ToQtPrompt, CrLfAndLoneBreaksBecomeOneLineBreak) {
  struct Case {
    std::string prompt;
    QString expected;
  };
  const Case cases[] = {
      {"one line", "one line"},
      {"a\r\nb", "a\nb"},
      {"a\r\n\r\nb", "a\n\nb"},
      {"a\rb\nc", "a\nb\nc"},
      {"\r\n", "\n"},
      {"文件大小：12 字节\r\n是否保存？", "文件大小：12 字节\n是否保存？"},
      {"", ""},
  };
  // Same pattern as the filter table: trace by input and keep going after a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    EXPECT_EQ(ToQtPrompt(c.prompt), c.expected);
  }
}

// A non-ASCII name with a space, a relative path and the empty string must all come back byte for
// byte after PathToQt and then PathFromQt.
TEST(Paths, SurviveTheRoundTripThroughQt) {
  for (const std::string path : {"/tmp/page.htm", "/tmp/网页 压缩/页面.html", "relative/x", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(PathFromQt(PathToQt(path)), path);
  }
}

// ---------------------------------------------------------------- modal driving

// The names the dialog's file list shows now.
QStringList ListedNames(QFileDialog* dialog) {
  // Stays empty when the view or its model is missing. A polling step then just returns false and
  // tries again on the next tick.
  QStringList names;
  auto* view = dialog->findChild<QListView*>("listView");
  if (view == nullptr || view->model() == nullptr) return names;
  // Rows are counted under the view's root index, the folder being shown, so only that folder's
  // entries are listed, as the current name filter leaves them.
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row) {
    // Column 0 holds the file name; the other columns are not read.
    names << view->model()->index(row, 0, root).data().toString();
  }
  return names;
}

// Each test gets a fresh temporary folder with four one-byte files: two that match the HTML
// patterns and two that do not, one of them (README) with no dot. Members are destroyed in reverse
// order: desktop_ first, then the owner_ it may have been given, then the folder.
class FileDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // SetUp cannot return a value, so a failed ASSERT here stops the test before any dialog opens.
    ASSERT_TRUE(dir_.isValid());
    for (const char* name : {"page.htm", "other.html", "README", "notes.txt"}) {
      QFile file(dir_.filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // The byte "x" lets a later test confirm that a file was left untouched.
      file.write("x");
    }
  }
  // Converts to the std::string form that the Pick* calls return, so comparisons are like for
  // like.
  std::string PathOf(const QString& name) const { return PathFromQt(dir_.filePath(name)); }

  QTemporaryDir dir_;
  QWidget owner_;
  QtDesktop desktop_;
};

// The single step records what the dialog showed, then types a different existing name. mode
// starts at the opposite value, and parent at null, so a step that never ran cannot pass.
TEST_F(FileDialogTest, OpenProposesTheCurrentNameAndReturnsTheTypedOne) {
  owner_.show();
  desktop_.SetOwner(&owner_);
  QString proposed_shown;
  QString folder_shown;
  QStringList filters_shown;
  QWidget* parent = nullptr;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptSave;
  ModalScript script({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    // Typing must wait for the dialog to become the active window, so the step returns false until
    // ReadyForKeys succeeds.
    if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
    parent = dialog->parentWidget();
    mode = dialog->acceptMode();
    proposed_shown = FileNameEdit(dialog)->text();
    folder_shown = dialog->directory().absolutePath();
    filters_shown = dialog->nameFilters();
    TypeNameAndPressEnter(dialog, "other.html");
    return true;
  }});
  // The call blocks inside the dialog's modal loop. The script's timers fire within that loop, and
  // the result is known only once the step has pressed Enter.
  const auto chosen = desktop_.PickOpenFile(kOpenFilter, PathOf("page.htm"));
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(chosen, std::optional<std::string>(PathOf("other.html")));
  EXPECT_EQ(proposed_shown, "page.htm");
  // The proposed path is split: its folder becomes the dialog's directory and its file name goes
  // into the name field.
  EXPECT_EQ(folder_shown, QDir(dir_.path()).absolutePath());
  EXPECT_EQ(filters_shown, ToQtNameFilters(kOpenFilter));
  EXPECT_EQ(parent, &owner_);
  EXPECT_EQ(mode, QFileDialog::AcceptOpen);
}

// The Cancel button ends the modal loop with no file chosen, which comes back as nullopt.
TEST_F(FileDialogTest, OpenCancelledReturnsNothing) {
  ModalScript script({CancelFileDialog()});
  EXPECT_EQ(desktop_.PickOpenFile(kOpenFilter, PathOf("page.htm")), std::nullopt);
  EXPECT_TRUE(script.finished());
}

// The proposed folder does not exist. The step types nothing, so it does not wait for focus before
// it reads the field and rejects.
TEST_F(FileDialogTest, OpenStillProposesTheNameWhenItsFolderIsGone) {
  const QString gone = dir_.filePath("gone");
  QString proposed_shown;
  ModalScript script({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return false;
    proposed_shown = FileNameEdit(dialog)->text();
    dialog->reject();
    return true;
  }});
  EXPECT_EQ(desktop_.PickOpenFile(kOpenFilter, PathFromQt(gone + "/page.htm")), std::nullopt);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(proposed_shown, "page.htm");
}

// Two steps. The first waits for both HTML pages to be listed, notes the filter in force, then
// switches to the second filter. The second step waits for all four names, README included, which
// shows that "*.*" was turned into "*".
TEST_F(FileDialogTest, OpenOffersHtmlFirstAndItsAllFilesEntryShowsFilesWithoutADot) {
  QStringList html_listing;
  QStringList all_listing;
  QString first_in_force;
  ModalScript script({[&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr) return false;
                        // The folder loads in the background, and the proposed page
                        // is listed before the rest: wait for both pages. A filter
                        // that hid one would leave the guard to fail the test.
                        const QStringList listed = ListedNames(dialog);
                        // Returning false keeps the same step in place. If a filter hid a page,
                        // the step would never finish and the guard would fail the test.
                        if (!listed.contains("page.htm") || !listed.contains("other.html")) {
                          return false;
                        }
                        first_in_force = dialog->selectedNameFilter();
                        html_listing = listed;
                        // value(1) is the all-files filter. The next step waits for the listing to
                        // refresh.
                        dialog->selectNameFilter(dialog->nameFilters().value(1));
                        return true;
                      },
                      [&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr) return false;
                        const QStringList listed = ListedNames(dialog);
                        for (const char* name : {"page.htm", "other.html", "notes.txt", "README"}) {
                          if (!listed.contains(name)) return false;
                        }
                        all_listing = listed;
                        dialog->reject();
                        return true;
                      }});
  EXPECT_EQ(desktop_.PickOpenFile(kOpenFilter, PathOf("page.htm")), std::nullopt);
  EXPECT_TRUE(script.finished());
  // With the details hidden Qt names a filter by its description.
  EXPECT_EQ(first_in_force, "HTML文件(*.htm;*.html)");
  // Sorted before comparing, because the listing order is set by the dialog's model and is not
  // part of this check.
  html_listing.sort();
  EXPECT_EQ(html_listing, (QStringList{"other.html", "page.htm"}));
  all_listing.sort();
  EXPECT_EQ(all_listing, (QStringList{"README", "notes.txt", "other.html", "page.htm"}));
}

// The "not looked at" values and AcceptOpen are chosen so that a step that never ran shows up as a
// failure.
TEST_F(FileDialogTest, SaveProposesNothingAndAddsNoExtension) {
  QString proposed_shown = "not looked at";
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QString suffix = "not looked at";
  ModalScript script({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
    mode = dialog->acceptMode();
    suffix = dialog->defaultSuffix();
    proposed_shown = FileNameEdit(dialog)->text();
    // The Save dialog opens in the working folder; name the file in ours.
    TypeNameAndPressEnter(dialog, dir_.filePath("compressed"));
    return true;
  }});
  // The result has no ".htm" appended, matching the empty defaultSuffix the step saw.
  const auto chosen = desktop_.PickSaveFile(kSaveFilter, "");
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(chosen, std::optional<std::string>(PathOf("compressed")));
  EXPECT_EQ(proposed_shown, "");
  EXPECT_EQ(suffix, "");
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
  // The Save dialog only returns a name. Creating the file would be the caller's job.
  EXPECT_FALSE(QFile::exists(dir_.filePath("compressed")));  // the dialog writes nothing
}

// The dialog is pointed at our folder, and then only the bare name is typed. Its characters are
// not ASCII, so TypeText sends them as text key events rather than QTest key codes.
TEST_F(FileDialogTest, SaveReturnsANonAsciiNameAsFileSystemBytes) {
  ModalScript script({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
    dialog->setDirectory(dir_.path());
    TypeNameAndPressEnter(dialog, "压缩后.htm");
    return true;
  }});
  const auto chosen = desktop_.PickSaveFile(kSaveFilter, "");
  EXPECT_TRUE(script.finished());
  // Utf8 of the folder, plus '/', plus the name: the returned string is expected to be the same
  // UTF-8 bytes.
  EXPECT_EQ(chosen, std::optional<std::string>(Utf8(dir_.path()) + "/压缩后.htm"));
}

TEST_F(FileDialogTest, SaveCancelledReturnsNothing) {
  ModalScript script({[](QWidget* modal) {
    if (qobject_cast<QFileDialog*>(modal) == nullptr || !ReadyForKeys(modal)) return false;
    // Escape on the active dialog rejects it, just as Cancel does.
    QTest::keyClick(modal, Qt::Key_Escape);
    return true;
  }});
  EXPECT_EQ(desktop_.PickSaveFile(kSaveFilter, ""), std::nullopt);
  EXPECT_TRUE(script.finished());
}

// Enter is posted, so the step returns before Qt's overwrite question opens. That question then
// runs its own loop, where the second step records its text and clicks Yes.
TEST_F(FileDialogTest, SavingOverAnExistingFileAsksFirst) {
  Shown question;
  ModalScript script({[&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
                        TypeNameAndPressEnter(dialog, dir_.filePath("page.htm"));
                        return true;
                      },
                      ClickInMessageBox(QMessageBox::Yes, &question)});
  const auto chosen = desktop_.PickSaveFile(kSaveFilter, "");
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(chosen, std::optional<std::string>(PathOf("page.htm")));
  // The question names the file that would be replaced.
  EXPECT_TRUE(question.text.contains("page.htm")) << question.text.toStdString();
  QFile page(dir_.filePath("page.htm"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  // Still the single byte SetUp wrote.
  EXPECT_EQ(page.readAll(), "x");  // asking replaces nothing yet
}

// Three steps: type a missing name, acknowledge Qt's warning box, then find the same dialog still
// visible and reject it. If the dialog had closed instead, the third step would never run, and
// script.finished() and reopened would both fail.
TEST_F(FileDialogTest, OpenRefusesANameThatDoesNotExistAndStaysOpen) {
  bool warned = false;
  bool reopened = false;
  ModalScript script({[&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
                        TypeNameAndPressEnter(dialog, dir_.filePath("missing.htm"));
                        return true;
                      },
                      [&](QWidget* modal) {
                        auto* box = qobject_cast<QMessageBox*>(modal);
                        if (box == nullptr) return false;
                        warned = true;
                        // accept() closes only the warning box. Control returns to the file
                        // dialog's loop.
                        box->accept();
                        return true;
                      },
                      [&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr) return false;
                        reopened = dialog->isVisible();
                        dialog->reject();
                        return true;
                      }});
  EXPECT_EQ(desktop_.PickOpenFile(kOpenFilter, ""), std::nullopt);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(warned);
  EXPECT_TRUE(reopened);
}

TEST(OwnedDialogs, AreCentredOnTheirWindow) {
  // Off the screen's centre (so that a dialog centred on the screen would
  // show) yet far enough in that Qt need not push a dialog back onto it.
  QWidget owner;
  // An owner small enough that any dialog centred on it spills past its edges.
  owner.resize(298, 338);
  owner.show();
  const QPoint screen_centre = owner.screen()->availableGeometry().center();
  // Moves the owner so its frame centre lands 20 pixels left of and 10 pixels above the screen's
  // centre. The current frame centre is subtracted and the target added, which makes the two
  // centres 30 pixels apart by Manhattan distance.
  owner.move(owner.pos() + screen_centre + QPoint(-20, -10) - owner.frameGeometry().center());
  QtDesktop desktop;
  desktop.SetOwner(&owner);
  QPoint box_centre;
  QPoint dialog_centre;
  ModalScript box_script({[&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return false;
    box_centre = box->frameGeometry().center();
    box->accept();
    return true;
  }});
  // Per the MsgBox table below, style 64 is an information box with OK. The step only records
  // where it sits and accepts it.
  desktop.MsgBox("about", 64, "关于");
  EXPECT_TRUE(box_script.finished());
  ModalScript dialog_script({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return false;
    dialog_centre = dialog->frameGeometry().center();
    dialog->reject();
    return true;
  }});
  // The return value is ignored. Only the dialog's position matters here, and the step rejects it.
  desktop.PickOpenFile(kOpenFilter, "");
  EXPECT_TRUE(dialog_script.finished());
  const QPoint owner_centre = owner.frameGeometry().center();
  // Confirms the owner really sits off the screen's centre. Otherwise centring on the screen could
  // not be told apart from centring on the owner.
  ASSERT_GT((owner_centre - screen_centre).manhattanLength(), 20);
  // Allows a few pixels for rounding of odd sizes and frame margins.
  EXPECT_LE((box_centre - owner_centre).manhattanLength(), 4)
      << box_centre.x() << "," << box_centre.y();
  EXPECT_LE((dialog_centre - owner_centre).manhattanLength(), 4)
      << dialog_centre.x() << "," << dialog_centre.y();
}

// The owner is destroyed at the end of the inner block, before any box opens. The box must then
// open with no parent rather than on the destroyed widget.
TEST(OwnedDialogs, OutliveAnOwnerThatIsGone) {
  QtDesktop desktop;
  {
    QWidget owner;
    desktop.SetOwner(&owner);
  }
  QWidget sentinel;
  // Starts at a sentinel, so that null can only come from the step.
  QWidget* parent = &sentinel;
  ModalScript script({[&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return false;
    parent = box->parentWidget();
    box->accept();
    return true;
  }});
  // Style 68 is the Yes/No box. Accepting it presses no button, and that counts as No.
  EXPECT_EQ(desktop.MsgBox("q", 68, "t"), kButtonNo);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(parent, nullptr);
}

// The dialog that proposes nothing (the Save dialog always, the Open dialog
// after a cancelled save) opens beside the last file chosen in either.
TEST_F(FileDialogTest, WithNothingProposedADialogOpensBesideTheLastFileChosen) {
  // A second folder, so a later choice can be seen to move where the dialogs open.
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  // Builds a step that records the dialog's folder and proposed name into seen, then rejects the
  // dialog.
  const auto folder_and_name = [](QStringList* seen) {
    return [seen](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (dialog == nullptr) return false;
      *seen << dialog->directory().absolutePath() << FileNameEdit(dialog)->text();
      dialog->reject();
      return true;
    };
  };
  // Builds a step that types a full path and presses Enter once the dialog has focus.
  const auto type = [](QString path) {
    return [path](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
      TypeNameAndPressEnter(dialog, path);
      return true;
    };
  };
  QStringList seen;
  // The five steps answer the five calls below in order: open page.htm, cancel a Save twice, save
  // to out.htm in the other folder, then cancel an Open. Each of the three cancelled dialogs adds
  // a folder and an empty name to seen.
  ModalScript script({type(dir_.filePath("page.htm")), folder_and_name(&seen),
                      folder_and_name(&seen), type(other.filePath("out.htm")),
                      folder_and_name(&seen)});
  // Comparing an optional with a plain string is true only when the optional holds that string.
  EXPECT_EQ(desktop_.PickOpenFile(kOpenFilter, ""), PathOf("page.htm"));
  EXPECT_EQ(desktop_.PickSaveFile(kSaveFilter, ""), std::nullopt);
  // A cancelled dialog chose nothing: still beside the page.
  EXPECT_EQ(desktop_.PickSaveFile(kSaveFilter, ""), std::nullopt);
  EXPECT_EQ(desktop_.PickSaveFile(kSaveFilter, ""), PathFromQt(other.filePath("out.htm")));
  EXPECT_EQ(desktop_.PickOpenFile(kOpenFilter, ""), std::nullopt);
  EXPECT_TRUE(script.finished());
  // absolutePath normalises both sides, so a temporary path with a different spelling does not
  // cause a false mismatch.
  const QString page_folder = QDir(dir_.path()).absolutePath();
  EXPECT_EQ(seen, (QStringList{page_folder, "", page_folder, "", QDir(other.path()).absolutePath(),
                               ""}));
}

// ---------------------------------------------------------------- Qt's own texts

// What a Yes/No box and a Save dialog show of Qt's own words.
QStringList QtWordsShown(QtDesktop& desktop) {
  // Two steps record five texts in order: the Yes and No button texts of a Yes/No box, then a Save
  // dialog's title, its Cancel button text and the "Look in" label.
  QStringList words;
  ModalScript script({[&](QWidget* modal) {
                        auto* box = qobject_cast<QMessageBox*>(modal);
                        if (box == nullptr) return false;
                        words << box->button(QMessageBox::Yes)->text()
                              << box->button(QMessageBox::No)->text();
                        // Clicks No so that MsgBox returns, and the Save dialog step can then take
                        // over.
                        box->button(QMessageBox::No)->click();
                        return true;
                      },
                      [&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr) return false;
                        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
                        words << dialog->windowTitle()
                              << buttons->button(QDialogButtonBox::Cancel)->text()
                              << dialog->findChild<QLabel*>("lookInLabel")->text();
                        dialog->reject();
                        return true;
                      }});
  // Style 68 gives the Yes/No box, according to the MsgBox table.
  desktop.MsgBox("q", 68, "t");
  desktop.PickSaveFile(kSaveFilter, "");
  EXPECT_TRUE(script.finished());
  return words;
}

// The tests run under the C locale: the translation is loaded whatever the
// locale says.
TEST(QtTexts, AreChineseOnceTheTranslationIsLoaded) {
  // The same desktop object is used both before and after the translation is installed, so any
  // change in the texts comes from the translation alone.
  QtDesktop desktop;
  const QStringList english = QtWordsShown(desktop);
  EXPECT_EQ(english, (QStringList{"&Yes", "&No", "Save As", "Cancel", "Look in:"}));
  // Installed on the running application, so Qt's own widgets pick up the translated words.
  QTranslator* translator = InstallQtChineseTranslation(*qApp);
  ASSERT_NE(translator, nullptr) << "no qtbase_zh_CN.qm in "
                                 << Utf8(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  const QStringList chinese = QtWordsShown(desktop);
  // Removed and deleted again, so the tests that run later see Qt's English texts.
  QCoreApplication::removeTranslator(translator);
  delete translator;
  ASSERT_EQ(chinese.size(), english.size());
  // Compares word by word, tracing each failure with the English word it should have replaced.
  for (qsizetype i = 0; i < chinese.size(); ++i) {
    SCOPED_TRACE(Utf8(english[i]));
    EXPECT_NE(chinese[i], english[i]);
    // Every word has Chinese in it.
    EXPECT_TRUE(std::any_of(chinese[i].begin(), chinese[i].end(),
                            [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; }))
        << Utf8(chinese[i]);
  }
}

// A folder with no translation file: the install returns null, Qt's texts stay English, and no box
// or window is left open to report it.
TEST(QtTexts, StayEnglishWithoutAWordWhenTheTranslationIsMissing) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  EXPECT_EQ(InstallQtChineseTranslation(*qApp, empty.path()), nullptr);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Yes");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// ---------------------------------------------------------------- settings

std::vector<std::string> FilesUnder(const QString& folder) {
  // Recurses into subfolders and includes hidden entries, but not "." or "..". The results are
  // compared only with a single-entry or empty list, so their order is never relied on.
  std::vector<std::string> files;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files.push_back(Utf8(it.next()));
  return files;
}

// The tool writes nothing but the page: Qt's file dialog would keep its
// history and last folder in the user's configuration when it closes.
TEST_F(FileDialogTest, WritesNothingUnderTheUsersConfiguration) {
  // The test main points XDG_CONFIG_HOME at a fresh folder.
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // Without a value here, QSettings could write into the user's real configuration folder.
  ASSERT_FALSE(config.isEmpty());
  // Left to Qt, a dialog that closes writes QtProject.conf there.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  {
    // A control check: a plain non-native QFileDialog that is cancelled does leave QtProject.conf
    // behind. This proves the later empty listing is meaningful.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    ModalScript script({CancelFileDialog()});
    dialog.exec();
  }
  ASSERT_EQ(FilesUnder(config), std::vector<std::string>{Utf8(config) + "/QtProject.conf"});
  // Clears the control file, so the check at the end starts from an empty folder.
  ASSERT_TRUE(QFile::remove(config + "/QtProject.conf"));

  QtDesktop desktop;
  ModalScript script({[&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
                        TypeNameAndPressEnter(dialog, dir_.filePath("page.htm"));
                        return true;
                      },
                      [&](QWidget* modal) {
                        auto* dialog = qobject_cast<QFileDialog*>(modal);
                        if (dialog == nullptr || !ReadyForKeys(dialog)) return false;
                        TypeNameAndPressEnter(dialog, dir_.filePath("new.htm"));
                        return true;
                      },
                      CancelFileDialog()});
  // Open, Save and a cancelled Open all run through the desktop, covering both dialog kinds and
  // both outcomes.
  EXPECT_EQ(desktop.PickOpenFile(kOpenFilter, ""), PathOf("page.htm"));
  EXPECT_EQ(desktop.PickSaveFile(kSaveFilter, ""), PathOf("new.htm"));
  EXPECT_EQ(desktop.PickOpenFile(kOpenFilter, PathOf("page.htm")), std::nullopt);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(FilesUnder(config), std::vector<std::string>{});
  // As in the other Save tests, choosing a name creates no file.
  EXPECT_FALSE(QFile::exists(dir_.filePath("new.htm")));
}

// ---------------------------------------------------------------- message boxes

enum class Act { kClickYes, kClickNo, kClickOk, kEnter, kEscape, kClose };

// One row of the message box table: the style passed to MsgBox, what the step does, what the box
// must show (icon, buttons, default), and the value MsgBox must return.
struct BoxCase {
  const char* name;
  int style;
  Act act;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button;
  int expected;
};

class MsgBoxTest : public testing::TestWithParam<BoxCase> {};

// The step records the box's icon, buttons, default, text, title, format and parent, then performs
// the row's action. The checks after MsgBox returns then compare each recorded value with the row.
TEST_P(MsgBoxTest, ShowsTheStyleAndReturnsTheButton) {
  const BoxCase& c = GetParam();
  QWidget owner;
  owner.show();
  QtDesktop desktop;
  desktop.SetOwner(&owner);
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QAbstractButton* default_button = nullptr;
  QAbstractButton* expected_default = nullptr;
  QString text;
  QString title;
  Qt::TextFormat format = Qt::AutoText;
  QWidget* parent = nullptr;
  ModalScript script({[&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr || !ReadyForKeys(box)) return false;
    icon = box->icon();
    buttons = box->standardButtons();
    default_button = box->defaultButton();
    // The button the row names as default. It is null if the box lacks that button, and this is
    // checked below.
    expected_default = box->button(c.default_button);
    text = box->text();
    title = box->windowTitle();
    format = box->textFormat();
    parent = box->parentWidget();
    switch (c.act) {
      case Act::kClickYes:
        box->button(QMessageBox::Yes)->click();
        break;
      case Act::kClickNo:
        box->button(QMessageBox::No)->click();
        break;
      case Act::kClickOk:
        box->button(QMessageBox::Ok)->click();
        break;
      case Act::kEnter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
      case Act::kEscape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
      case Act::kClose:
        box->close();
        break;
    }
    return true;
  }});
  // The prompt contains a "\r\n" and HTML tags. The box must show a single '\n' and the tags as
  // literal characters, because its format is plain text.
  const int result = desktop.MsgBox("文件大小：1 字节\r\n<b>是否保存？</b>", c.style, "压缩");
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(icon, c.icon);
  EXPECT_EQ(buttons, c.buttons);
  // Confirms the box really has the row's default button before the two are compared.
  EXPECT_NE(expected_default, nullptr);
  EXPECT_EQ(default_button, expected_default);
  EXPECT_EQ(text, "文件大小：1 字节\n<b>是否保存？</b>");
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(title, "压缩");
  EXPECT_EQ(parent, &owner);
}

// Short names that keep each table row on one line.
constexpr auto kInfo = QMessageBox::Information;
constexpr auto kCritical = QMessageBox::Critical;
constexpr auto kOk = QMessageBox::Ok;
constexpr auto kYes = QMessageBox::Yes;
const QMessageBox::StandardButtons kYesNo = QMessageBox::Yes | QMessageBox::No;

// As the rows show: style 16 is critical with OK, 64 is information with OK, and 68 is information
// with Yes and No and Yes as default. On a Yes/No box, Enter gives Yes, while Escape and closing
// give No. Styles 0 and 20 fall back to information with OK.
INSTANTIATE_TEST_SUITE_P(
    Styles, MsgBoxTest,
    testing::Values(BoxCase{"ErrorOk", 16, Act::kClickOk, kCritical, kOk, kOk, kButtonOk},
                    BoxCase{"ErrorEscape", 16, Act::kEscape, kCritical, kOk, kOk, kButtonOk},
                    BoxCase{"InfoOk", 64, Act::kClickOk, kInfo, kOk, kOk, kButtonOk},
                    BoxCase{"InfoEnter", 64, Act::kEnter, kInfo, kOk, kOk, kButtonOk},
                    BoxCase{"InfoClosed", 64, Act::kClose, kInfo, kOk, kOk, kButtonOk},
                    BoxCase{"YesNoYes", 68, Act::kClickYes, kInfo, kYesNo, kYes, kButtonYes},
                    BoxCase{"YesNoNo", 68, Act::kClickNo, kInfo, kYesNo, kYes, kButtonNo},
                    BoxCase{"YesNoEnterIsYes", 68, Act::kEnter, kInfo, kYesNo, kYes, kButtonYes},
                    BoxCase{"YesNoEscapeIsNo", 68, Act::kEscape, kInfo, kYesNo, kYes, kButtonNo},
                    BoxCase{"YesNoClosedIsNo", 68, Act::kClose, kInfo, kYesNo, kYes, kButtonNo},
                    // Values the tool never uses: information with OK.
                    BoxCase{"OtherZero", 0, Act::kClickOk, kInfo, kOk, kOk, kButtonOk},
                    BoxCase{"OtherYesNoCritical", 20, Act::kClickOk, kInfo, kOk, kOk, kButtonOk}),
    [](const testing::TestParamInfo<BoxCase>& param_info) {
      // Each row's name becomes its test name, so names must be unique and use only letters,
      // digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(MsgBox, AGuardRejectedYesNoBoxCountsAsNo) {
  QtDesktop desktop;
  ModalScript script({[](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return false;
    // reject() presses no button, just as the ModalScript guard does when it closes a dialog.
    box->reject();  // closed without any button
    return true;
  }});
  EXPECT_EQ(desktop.MsgBox("q", 68, "t"), kButtonNo);
  EXPECT_TRUE(script.finished());
}

// ---------------------------------------------------------------- viewer

// Stands in for the desktop's viewer: QDesktopServices hands "file" URLs to it.
class ViewerSpy : public QObject {
  Q_OBJECT
 public:
  // Registers this object as the handler for "file" URLs. QDesktopServices then calls the slot
  // named "Open" by name, which needs Q_OBJECT and the moc include at the end of the file.
  ViewerSpy() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  // Unregisters in the destructor, so later tests do not reach a spy that no longer exists.
  ~ViewerSpy() override { QDesktopServices::unsetUrlHandler("file"); }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened << url; }
};

TEST(OpenInViewer, HandsAnExistingFileToTheDesktopAsALocalUrl) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The name is not ASCII and contains a space, which exercises both path conversion and URL
  // escaping.
  const QString path = dir.filePath("页面 1.htm");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ViewerSpy viewer;
  // Exactly one URL must reach the handler, and it must convert back to the same local path.
  QtDesktop().OpenInViewer(PathFromQt(path));
  ASSERT_EQ(viewer.opened.size(), 1);
  EXPECT_EQ(viewer.opened[0], QUrl::fromLocalFile(path));
  EXPECT_EQ(viewer.opened[0].toLocalFile(), path);
}

TEST(OpenInViewer, AnEmptyOrVanishedNameDoesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ViewerSpy viewer;
  QtDesktop desktop;
  // An empty name and a path to a file that was never created: nothing reaches the handler, and no
  // box or window is left open.
  desktop.OpenInViewer("");
  desktop.OpenInViewer(PathFromQt(dir.filePath("gone.htm")));
  EXPECT_TRUE(viewer.opened.isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
}  // namespace velqor::desktop

#include "qt_desktop_test.moc"
