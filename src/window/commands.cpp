// The commands behind the window's buttons. Each runs in straight-line steps
// and reaches the desktop only through desktop_ and openHTML, so a scripted
// desktop can drive every one of them.
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>

#include "charset/counted_compaction.h"
#include "compaction/report.h"
#include "pagefiles/backup.h"
#include "pagefiles/pagefiles.h"
#include "pagefiles/replace.h"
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

// "无法打开文件“<path>”：<reason>". The path keeps its bytes: the desktop
// decodes the prompt as its file dialogs decode names, so a name in another
// encoding still reads as the user typed it.
std::string CannotPrompt(std::string_view action, const std::string& path,
                         std::string_view reason) {
  std::string prompt = "无法";
  prompt += action;
  prompt += "文件“";
  prompt += path;
  prompt += "”：";
  prompt += reason;
  return prompt;
}

// Frees the buffer too: a page of 100 MB must not stay allocated after the
// command that dropped it.
void Release(std::string& text) { std::string().swap(text); }

// The full path of a page named on the command line, as a file dialog would
// return it: from the working folder, without "." steps. On POSIX systems
// ".." stays: after a symbolic link it leads to the link target's parent,
// which only the system knows; Windows resolves ".." by name, as its own
// file functions do. Names are UTF-8 to the library on Windows (the form's
// paths are), and the bytes as they are elsewhere.
std::string AbsolutePath(const std::string& path) {
  namespace fs = std::filesystem;
  constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
  try {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(std::u8string(path.begin(), path.end())), error);
    if (error) return path;  // no working folder: reading the name says why
    fs::path cleaned = absolute.root_path();
    for (const fs::path& step : absolute.relative_path()) {
      if (step != "." && !step.empty()) cleaned /= step;
    }
    const std::u8string utf8 = cleaned.u8string();
    std::string full(utf8.begin(), utf8.end());
    const bool folder = path.ends_with('/') || path.ends_with(kSeparator);
    if (folder && !full.ends_with(kSeparator)) full += kSeparator;
    return full;
  } catch (const std::exception&) {
    return path;  // not a name the library can convert: reading it says why
  }
}

}  // namespace

void Form1::OpenFile_Click() {
  Running running(*this);
  openHTML.Filter = kOpenFilter;
  // The name is not emptied first: the dialog proposes the current file, and
  // cancelling it re-reads that file below.
  std::string before = openHTML.FileName;
  openHTML.ShowOpen();
  if (openHTML.FileName.empty()) return;
  LoadCurrentFile(std::move(before));
}

bool Form1::OpenGivenPage(const std::string& path) {
  if (busy_ || unloaded_) return false;
  Running running(*this);
  if (path.empty()) return true;  // as a cancelled dialog: nothing chosen
  // What the open command does when its dialog returns this path.
  openHTML.Filter = kOpenFilter;
  std::string before = std::exchange(openHTML.FileName, AbsolutePath(path));
  if (LoadCurrentFile(std::move(before)) && view_ != nullptr) view_->Focus(ControlId::OpenFile);
  return true;
}

bool Form1::LoadCurrentFile(std::string before) {
  std::string page;
  std::optional<std::string> reason;
  pagefiles::FileIdentity identity;
  // A page whose rewrite in place was cut short by a kill or a power cut is
  // half old, half new until the companion puts it right from its backup;
  // the window does not open it meanwhile.
  if (const auto backup = pagefiles::PendingBackup(openHTML.FileName)) {
    reason = UnfinishedRewriteInChinese(openHTML.FileName, *backup);
  } else {
    try {
      page = pagefiles::ReadPage(openHTML.FileName, &identity);
    } catch (const pagefiles::PageFileError& error) {
      reason = ReasonInChinese(error);
    }
  }
  if (reason) {
    // The window keeps presenting the page it had, so the current file name
    // goes back to that page's: the preview must not open a file the window
    // does not show.
    const std::string chosen = std::exchange(openHTML.FileName, std::move(before));
    desktop_.MsgBox(CannotPrompt("打开", chosen, *reason), compaction::kStyleError, kErrorTitle);
    return false;
  }
  HTMLtext = std::move(page);
  loadedLength_ = charset::CountCharacters(HTMLtext, narrowCharset);
  loadedMode_ = identity.mode;

  HTMLsize.SetText(compaction::SizeText(loadedLength_));
  Command1.SetEnabled(true);
  Frame3.SetEnabled(true);
  Text1.SetEnabled(true);
  HTMLsize.SetEnabled(true);
  Compress.SetEnabled(true);
  Text2.SetText(std::string());
  Command2.SetEnabled(false);
  HTMLsize1.SetText(std::string(kZeroBytes));
  Text1.SetText(openHTML.FileName);
  return true;
}

void Form1::Compress_Click() {
  Running running(*this);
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
  HTMLsize1.SetText(compaction::SizeText(CompSize));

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
    // A new file grants no more than the page it was made from.
    pagefiles::WriteOptions options;
    options.sourceMode = loadedMode_;
    const std::string_view pieces[] = {HTMLtext};
    pagefiles::WritePage(openHTML.FileName, pieces, options);
  } catch (const pagefiles::PageFileError& error) {
    // As after a cancelled Save dialog: no current file, so a later
    // cancelled Open reads nothing that was never written.
    const std::string chosen = std::exchange(openHTML.FileName, std::string());
    desktop_.MsgBox(CannotPrompt("保存", chosen, ReasonInChinese(error)), compaction::kStyleError,
                    kErrorTitle);
    return;
  }
  Command1.SetEnabled(false);
  Command2.SetEnabled(true);
  Frame4.SetEnabled(true);
  Text2.SetEnabled(true);
  HTMLsize1.SetEnabled(true);
  Text2.SetText(openHTML.FileName);
  HTMLsize1.SetText(compaction::SizeText(CompSize));
  desktop_.MsgBox(kSaved, compaction::kStyleInformation, "OK");
}

// Both preview buttons open the current file name as it stands, even empty;
// the desktop ignores a name it cannot open.
void Form1::Command1_Click() { desktop_.OpenInViewer(openHTML.FileName); }

void Form1::Command2_Click() { desktop_.OpenInViewer(openHTML.FileName); }

void Form1::About_Click() {
  Running running(*this);
  desktop_.MsgBox(kAboutNotice, compaction::kStyleInformation, "关于");
}

// Exit: closing the only window ends the program; nothing is asked or saved.
void Form1::Command3_Click() {
  unloaded_ = true;
  if (view_ != nullptr) view_->Unload();
}

}  // namespace velqor::window
