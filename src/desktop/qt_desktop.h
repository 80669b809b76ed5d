// The desktop services on Qt: the only code of the tool that touches
// QFileDialog, QMessageBox and QDesktopServices.
#pragma once

#include <QLibraryInfo>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

#include "desktop/desktop.h"

class QCoreApplication;
class QTranslator;

namespace velqor::desktop {

// Turns a "description|patterns|description|patterns" filter into Qt name
// filters, one per pair, in the same order.
//
// Qt takes a name filter's patterns from its LAST parenthesised group and
// splits them on spaces, so every entry keeps its description as the user
// sees it and gets a group of its own appended: "HTML文件(*.htm;*.html)" with
// "*.htm;*.html" becomes "HTML文件(*.htm;*.html) (*.htm *.html)". The dialog
// hides that appended group (HideNameFilterDetails), so the list shows the
// description alone.
//
// "*.*" becomes "*": Qt's wildcard needs a dot there, which would hide every
// file without one, and on Linux many files have none.
//
// Odd input: patterns are trimmed and empty ones dropped; a pair with no
// pattern left (and a trailing description without its pattern part) is
// dropped; an empty description is replaced by the patterns themselves.
// An empty result means "no filter": the dialog then shows every file.
QStringList ToQtNameFilters(const std::string& filter);

// A prompt's line breaks for the message box: CR LF, and a lone CR or LF,
// each become one "\n".
QString ToQtPrompt(const std::string& prompt);

// Paths are file-system bytes; Qt wants QString. Both directions go through
// QFile's file-name codec, so a path survives the round trip unchanged.
QString PathToQt(const std::string& path);
std::string PathFromQt(const QString& path);

// Loads Qt's own Chinese texts (qtbase_zh_CN.qm: the file dialogs, the
// message boxes' buttons, "... already exists. Do you want to replace it?")
// into `app`, whatever the locale, so no dialog speaks half English. Returns
// the translator, owned by `app`, or nullptr when the file is missing or
// unreadable: the program then runs with Qt's English texts and says nothing.
QTranslator* InstallQtChineseTranslation(
    QCoreApplication& app,
    const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

// Keeps the process's Qt settings in the user scope off the disk. Qt's file
// dialog stores its history, last folder and view in QtProject.conf under the
// user's configuration folder when it closes; the tool writes nothing but the
// page the user names. The user's own Qt settings are neither read by the
// dialogs nor touched. Idempotent; QtDesktop calls it when it is made.
void KeepNoQtSettings();

class QtDesktop : public Desktop {
 public:
  QtDesktop();

  // Dialogs and boxes are modal to this window and centred on it. Without an
  // owner (or once it is gone) they are application-modal and centred on the
  // screen.
  void SetOwner(QWidget* window) { owner_ = window; }

  // Qt's own file dialog, never the platform's: a desktop portal's Save
  // dialog may append the selected filter's extension to the typed name, and
  // no extension may be added. A dialog with a proposed name opens in that
  // name's folder; one without (the Save dialog always) opens in the folder
  // of the last file chosen in either dialog, so the Save dialog starts
  // beside the page that was opened.
  std::optional<std::string> PickOpenFile(const std::string& filter,
                                          const std::string& proposed) override;
  std::optional<std::string> PickSaveFile(const std::string& filter,
                                          const std::string& proposed) override;

  // Styles 16 (critical, OK), 64 (information, OK), 68 (information, Yes and
  // No, Yes the default). Any other value shows information with OK. A box
  // closed without a button (Escape, the close box) answers No when it asks
  // Yes or No, OK otherwise.
  int MsgBox(const std::string& prompt, int style, const std::string& title) override;

  void OpenInViewer(const std::string& path) override;

 private:
  std::optional<std::string> PickFile(bool save, const std::string& filter,
                                      const std::string& proposed);

  QPointer<QWidget> owner_;
  QString lastFolder_;  // of the last file chosen in either dialog
};

}  // namespace velqor::desktop
