#include "desktop/qt_desktop.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>
#include <QUrl>
#include <string_view>
#include <vector>

namespace velqor::desktop {
namespace {

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One pattern list, space-separated as Qt wants it, or empty when nothing of
// it is left.
QString ToQtPatterns(std::string_view patterns) {
  QStringList out;
  for (const auto piece : SplitOn(patterns, ';')) {
    QString pattern = FromUtf8(piece).trimmed();
    if (pattern.isEmpty()) continue;
    if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    out << pattern;
  }
  return out.join(QLatin1Char(' '));
}

}  // namespace

QStringList ToQtNameFilters(const std::string& filter) {
  QStringList filters;
  if (filter.empty()) return filters;
  const auto items = SplitOn(filter, '|');
  // A trailing description without its pattern part has nothing to match.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const QString patterns = ToQtPatterns(items[i + 1]);
    if (patterns.isEmpty()) continue;
    QString description = FromUtf8(items[i]).simplified();
    if (description.isEmpty()) description = patterns;
    filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters;
}

QString ToQtPrompt(const std::string& prompt) {
  QString text = QString::fromStdString(prompt);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QString PathToQt(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string PathFromQt(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QTranslator* InstallQtChineseTranslation(QCoreApplication& app, const QString& folder) {
  auto* translator = new QTranslator(&app);
  // An explicit name and folder: the user's locale must not pick another.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

void KeepNoQtSettings() {
  // Every QSettings of the user scope (the file dialog's among them) now
  // lives under a folder that nobody, root included, can create: a regular
  // file cannot hold one. Reading finds nothing and writing fails quietly,
  // before any temporary or lock file is made. Only this process is
  // affected; the user's own settings files stay as they are.
  const QString nowhere = QStringLiteral("/dev/null/velqor-keeps-no-settings");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

QtDesktop::QtDesktop() { KeepNoQtSettings(); }

std::optional<std::string> QtDesktop::PickOpenFile(const std::string& filter,
                                                   const std::string& proposed) {
  return PickFile(false, filter, proposed);
}

std::optional<std::string> QtDesktop::PickSaveFile(const std::string& filter,
                                                   const std::string& proposed) {
  return PickFile(true, filter, proposed);
}

std::optional<std::string> QtDesktop::PickFile(bool save, const std::string& filter,
                                               const std::string& proposed) {
  QFileDialog dialog(owner_);
  // Both options must be in place before the filters are: the filter list is
  // filled when they are set.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // An Open dialog takes only a file that exists: the open command goes on to
  // read it at once.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QStringList filters = ToQtNameFilters(filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
  }
  if (!proposed.empty()) {
    const QFileInfo info(PathToQt(proposed));
    if (info.dir().exists()) dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  } else if (!lastFolder_.isEmpty() && QDir(lastFolder_).exists()) {
    dialog.setDirectory(lastFolder_);
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  lastFolder_ = QFileInfo(chosen.first()).absolutePath();
  return PathFromQt(chosen.first());
}

int QtDesktop::MsgBox(const std::string& prompt, int style, const std::string& title) {
  QMessageBox box(owner_);
  box.setWindowTitle(QString::fromStdString(title));
  // Prompts are plain text: a page's tags quoted in one must show as typed.
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQtPrompt(prompt));
  const bool asks_yes_no = style == 68;
  if (asks_yes_no) {
    box.setIcon(QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setIcon(style == 16 ? QMessageBox::Critical : QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  box.exec();
  QAbstractButton* const clicked = box.clickedButton();
  switch (clicked != nullptr ? box.standardButton(clicked) : QMessageBox::NoButton) {
    case QMessageBox::Yes:
      return kButtonYes;
    case QMessageBox::No:
      return kButtonNo;
    case QMessageBox::Ok:
      return kButtonOk;
    default:
      return asks_yes_no ? kButtonNo : kButtonOk;
  }
}

void QtDesktop::OpenInViewer(const std::string& path) {
  if (path.empty()) return;
  const QString local = PathToQt(path);
  // A vanished file would only earn an error from the desktop, and nothing
  // may be shown for it.
  if (!QFileInfo::exists(local)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(local).absoluteFilePath()));
}

}  // namespace velqor::desktop
