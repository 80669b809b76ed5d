// The commands behind the window's buttons. Each runs in straight-line steps
// and reaches the desktop only through desktop_ and openHTML, so a scripted
// desktop can drive every one of them.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "charset/counted_compaction.h"
#include "compaction/report.h"
#include "desktop/qt_desktop.h"
#include "pagefiles/pagefiles.h"
#include "window/form1.h"
#include "window/reasons.h"

namespace velqor::window {
namespace {

constexpr char kOpenFilter[] = "HTML文件(*.htm;*.html)|*.htm;*.html|所有文件(*.*)|*.*";
constexpr char kSaveFilter[] = "HTML文件(*.htm)|*.htm|所有文件(*.*)|*.*";
constexpr char kNoPageLoaded[] = "请先选择一个网页文件，再压缩";
constexpr char kSaved[] = "文件压缩并保存完毕";
constexpr char kErrorTitle[] = "错误";
// The version is the one `velqor-compress --version` prints: both come from
// the project's version in CMake.
constexpr char kAboutNotice[] = "Velqor网页压缩工具 " VELQOR_VERSION " 版权所有 © 2026 Velqor";

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "无法打开文件“<path>”：<reason>". The path is shown as the file dialogs
// show it, so a name in another encoding still reads as the user typed it.
std::string CannotPrompt(std::string_view action, const std::string& path,
                         std::string_view reason) {
  std::string prompt = "无法";
  prompt += action;
  prompt += "文件“";
  prompt += desktop::PathToQt(path).toStdString();
  prompt += "”：";
  prompt += reason;
  return prompt;
}

// Frees the buffer too: a page of 100 MB must not stay allocated after the
// command that dropped it.
void Release(std::string& text) { std::string().swap(text); }

}  // namespace

void Form1::OpenFile_Click() {
  openHTML.Filter = kOpenFilter;
  // The name is not emptied first: the dialog proposes the current file, and
  // cancelling it re-reads that file below.
  const std::string before = openHTML.FileName;
  openHTML.ShowOpen();
  if (openHTML.FileName.empty()) return;

  std::string page;
  std::optional<std::string> reason;
  try {
    page = pagefiles::ReadPage(openHTML.FileName);
  } catch (const pagefiles::PageFileError& error) {
    reason = ReasonInChinese(error);
  }
  if (reason) {
    // The window keeps presenting the page it had, so the current file name
    // goes back to that page's: the preview must not open a file the window
    // does not show.
    const std::string chosen = std::exchange(openHTML.FileName, before);
    desktop_.MsgBox(CannotPrompt("打开", chosen, *reason), compaction::kStyleError, kErrorTitle);
    return;
  }
  HTMLtext = std::move(page);
  loadedLength_ = charset::CountCharacters(HTMLtext, narrowCharset);

  HTMLsize->setText(Utf8(compaction::SizeText(loadedLength_)));
  Command1->setEnabled(true);
  Frame3->setEnabled(true);
  Text1->setEnabled(true);
  HTMLsize->setEnabled(true);
  Compress->setEnabled(true);
  Text2->setText(QString());
  Command2->setEnabled(false);
  HTMLsize1->setText(QStringLiteral("0 字节"));
  Text1->setText(desktop::PathToQt(openHTML.FileName));
}

void Form1::Compress_Click() {
  if (HTMLtext.empty()) {
    desktop_.MsgBox(kNoPageLoaded, compaction::kStyleError, kErrorTitle);
    return;
  }
  OrigSize = compaction::DecimalText(loadedLength_);
  // The length after follows from the one counted at the open and what the
  // passes removed; a big page is compacted on two threads.
  charset::CountedPage compacted = charset::CompactAndCount(std::move(HTMLtext), loadedLength_,
                                                                CheckedOptions(), narrowCharset);
  HTMLtext = std::move(compacted.text).Take();
  CompSize = compaction::DecimalText(compacted.charactersAfter);
  HTMLsize1->setText(Utf8(compaction::SizeText(CompSize)));

  const compaction::Message question = compaction::Confirmation(OrigSize, CompSize);
  if (desktop_.MsgBox(question.prompt, question.style, question.title) == compaction::kAnswerYes) {
    openHTML.FileName.clear();
    openHTML.Filter = kSaveFilter;
    openHTML.ShowSave();
    if (!openHTML.FileName.empty()) SaveCompressed();
  }
  // Every compression needs a fresh open, whatever the answer was.
  Release(HTMLtext);
}

// The page is written before the window changes: the write replaces the file
// atomically, so on failure the file keeps its old content and the window
// goes on showing what is really on disk.
void Form1::SaveCompressed() {
  try {
    pagefiles::WritePage(openHTML.FileName, HTMLtext);
  } catch (const pagefiles::PageFileError& error) {
    // As after a cancelled Save dialog: no current file, so a later
    // cancelled Open reads nothing that was never written.
    const std::string chosen = std::exchange(openHTML.FileName, std::string());
    desktop_.MsgBox(CannotPrompt("保存", chosen, ReasonInChinese(error)), compaction::kStyleError,
                    kErrorTitle);
    return;
  }
  Command1->setEnabled(false);
  Command2->setEnabled(true);
  Frame4->setEnabled(true);
  Text2->setEnabled(true);
  HTMLsize1->setEnabled(true);
  Text2->setText(desktop::PathToQt(openHTML.FileName));
  HTMLsize1->setText(Utf8(compaction::SizeText(CompSize)));
  desktop_.MsgBox(kSaved, compaction::kStyleInformation, "OK");
}

// Both preview buttons open the current file name as it stands, even empty;
// the desktop ignores a name it cannot open.
void Form1::Command1_Click() { desktop_.OpenInViewer(openHTML.FileName); }

void Form1::Command2_Click() { desktop_.OpenInViewer(openHTML.FileName); }

void Form1::About_Click() { desktop_.MsgBox(kAboutNotice, compaction::kStyleInformation, "关于"); }

// Exit: closing the only window ends the program; nothing is asked or saved.
void Form1::Command3_Click() { close(); }

}  // namespace velqor::window
