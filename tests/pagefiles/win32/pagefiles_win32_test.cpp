// The Windows page layer, run under Wine here (and on Windows as it is): what
// a replaced page keeps, what a page another program holds or marks
// read-only gets, hard links, identities, names long and Chinese, a search's
// steps, and what a kill or an interrupted rewrite leaves.
//
// Run with --stage-and-wait FOLDER, it is the child the kill tests start: it
// stages a page of FOLDER and waits (see StageAndWait).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pagefiles/backup.h"
#include "pagefiles/backup_record.h"
#include "pagefiles/cleanup.h"
#include "pagefiles/replace.h"
#include "pagefiles_win32.h"

namespace velqor::pagefiles {
namespace {

using win32::Narrow;
using win32::Wide;

std::wstring LongWide(const std::string& path) { return win32::LongPath(Wide(path)); }

std::string Slurp(const std::string& path) {
  HANDLE h = ::CreateFileW(LongWide(path).c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  ::CloseHandle(h);
  return bytes;
}

void Spit(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW(LongWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
  ::CloseHandle(h);
}

BY_HANDLE_FILE_INFORMATION Info(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE h = ::CreateFileW(LongWide(path).c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
  }
  return info;
}

std::uint64_t IndexOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// A folder of the test's own below %TEMP%, removed with all it holds.
class Scratch {
 public:
  Scratch() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    path_ = Narrow(temp) + "velqor-win32-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    ::CreateDirectoryW(Wide(path_).c_str(), nullptr);
  }
  ~Scratch() { Remove(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  const std::string& path() const { return path_; }

  // Every name below the folder, relative ("a\b.html"), hidden ones too.
  std::set<std::string> Names() const { return NamesBelow(path_, ""); }
  std::vector<std::string> Strays() const {
    std::vector<std::string> found;
    for (const auto& name : Names()) {
      if (name.find(".velqor-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

 private:
  static std::set<std::string> NamesBelow(const std::string& folder, const std::string& prefix) {
    std::set<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((LongWide(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = Narrow(found.cFileName);
      if (name == "." || name == "..") continue;
      names.insert(prefix + name);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        names.merge(NamesBelow(folder + "\\" + name, prefix + name + "\\"));
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  }
  static void Remove(const std::string& path) {
    const std::wstring wide = LongWide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::DeleteFileW(wide.c_str());
      return;
    }
    for (const auto& name : NamesBelow(path, "")) {
      if (name.find('\\') == std::string::npos) Remove(path + "\\" + name);
    }
    ::RemoveDirectoryW(wide.c_str());
  }

  static inline int counter_ = 0;
  std::string path_;
};

// The message of what `write` throws, or "" when it throws nothing.
template <typename F>
std::string Failure(F&& write) {
  try {
    write();
  } catch (const PageFileError& e) {
    return e.what();
  }
  return "";
}

TEST(Replace, APageKeepsItsAttributesAndCreationTimeAndNothingElseIsLeft) {
  Scratch dir;
  const std::string page = dir / "page.html";
  Spit(page, "<p>old</p>\r\n");
  const std::wstring wide = Wide(page);
  FILETIME created{};
  created.dwHighDateTime = 0x01C00000;  // in 2001
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::SetFileTime(h, &created, nullptr, nullptr));
  ::CloseHandle(h);
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                     FILE_ATTRIBUTE_ARCHIVE));
  const auto before = Info(page);

  WritePage(page, "<p>new</p>");

  const auto after = Info(page);
  EXPECT_EQ(Slurp(page), "<p>new</p>");
  EXPECT_EQ(after.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Kept where the file system keeps a creation time that can be set (NTFS;
  // not Wine's Unix file systems, which report none of their own).
  if (before.ftCreationTime.dwHighDateTime == created.dwHighDateTime) {
    EXPECT_EQ(after.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
  }
  EXPECT_NE(IndexOf(after), IndexOf(before)) << "replaced by another file, not written into";
  EXPECT_EQ(dir.Names(), std::set<std::string>{"page.html"});
}

TEST(Replace, ANewPageIsAPlainVisibleFileAndEveryByteComesBack) {
  Scratch dir;
  // Bytes that a text-mode layer or a decoder would change.
  const std::string bytes = std::string("\xEF\xBB\xBF<p>\r\n\xCD\xF8\0\x1A\r\r\n", 15) + "end";
  WritePage(dir / "new.html", bytes);
  EXPECT_EQ(Slurp(dir / "new.html"), bytes);
  EXPECT_EQ(ReadPage(dir / "new.html"), bytes);
  EXPECT_EQ(Info(dir / "new.html").dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(dir.Strays().empty());
}

TEST(Identity, IsTheVolumeFileIndexSizeAndWriteTimeAndTellsAChange) {
  Scratch dir;
  const std::string page = dir / "page.html";
  Spit(page, "<p>a</p>");
  FileIdentity id;
  EXPECT_EQ(ReadPage(page, &id), "<p>a</p>");
  const auto info = Info(page);
  EXPECT_EQ(id.device, info.dwVolumeSerialNumber);
  EXPECT_EQ(id.inode, IndexOf(info));
  EXPECT_EQ(id.size, 8);
  FileIdentity again;
  ReadPage(page, &again);
  EXPECT_EQ(again, id);

  // Another program appends meanwhile: the replacement that expected the
  // page as it was read leaves it alone.
  HANDLE h = ::CreateFileW(Wide(page).c_str(), FILE_APPEND_DATA, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD wrote = 0;
  ::WriteFile(h, "<p>b</p>", 8, &wrote, nullptr);
  ::CloseHandle(h);
  WriteOptions options;
  options.expected = id;
  const std::string_view pieces[] = {"<p>a</p>"};
  const std::string message = Failure([&] { WritePage(page, pieces, options); });
  EXPECT_NE(message.find("changed since it was read"), std::string::npos) << message;
  EXPECT_EQ(Slurp(page), "<p>a</p><p>b</p>");
  EXPECT_TRUE(dir.Strays().empty());
}

// A program that holds a page open without sharing it (as some editors and
// office programs do) keeps it: the write fails, saying why, and nothing
// changes. One that shares reading only still lets it be read.
TEST(Locked, APageAnotherProgramHoldsIsRefusedWithAClearMessageAndLeftAsItWas) {
  Scratch dir;
  const std::string page = dir / "page.html";
  Spit(page, "<p>kept</p>");
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE(share);
    HANDLE holder = ::CreateFileW(Wide(page).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string message = Failure([&] { WritePage(page, "<p>new</p>"); });
    EXPECT_NE(message.find("in use by another program"), std::string::npos) << message;
    if (share == 0) {
      EXPECT_NE(Failure([&] { ReadPage(page); }).find("in use by another program"),
                std::string::npos);
    } else {
      EXPECT_EQ(ReadPage(page), "<p>kept</p>");
    }
    ::CloseHandle(holder);
    EXPECT_EQ(Slurp(page), "<p>kept</p>");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"page.html"});
  }
  WritePage(page, "<p>new</p>");  // free again
  EXPECT_EQ(Slurp(page), "<p>new</p>");
}

TEST(ReadOnly, AReadOnlyPageIsRefusedAndLeftAsItWas) {
  Scratch dir;
  const std::string page = dir / "page.html";
  Spit(page, "<p>kept</p>");
  ASSERT_TRUE(::SetFileAttributesW(Wide(page).c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string message = Failure([&] { WritePage(page, "<p>new</p>"); });
  EXPECT_NE(message.find("read-only"), std::string::npos) << message;
  EXPECT_EQ(Slurp(page), "<p>kept</p>");
  EXPECT_NE(Info(page).dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"page.html"});
}

// ReplaceFileW would give one name a new file and leave the others with the
// old one: a page with other hard links is written into, behind a backup
// that is gone once the new bytes are on disk.
TEST(InPlace, AHardLinkedPageStaysOneFileUnderEveryName) {
  Scratch dir;
  const std::string page = dir / "page.html";
  Spit(page, std::string(100000, 'x'));
  ASSERT_TRUE(::CreateHardLinkW(Wide(dir / "other.html").c_str(), Wide(page).c_str(), nullptr));
  const auto before = Info(page);
  WritePage(page, "<p>new</p>");
  EXPECT_EQ(Slurp(page), "<p>new</p>");
  EXPECT_EQ(Slurp(dir / "other.html"), "<p>new</p>");
  EXPECT_EQ(IndexOf(Info(page)), IndexOf(before));
  EXPECT_EQ(Info(page).nNumberOfLinks, 2u);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"other.html", "page.html"}));
}

// Names past the classic 260-character limit, in Chinese, through every way
// in: by path, in a folder held open, below an output folder.
TEST(Names, LongAndChinesePathsAreReadAndReplacedEverywhere) {
  Scratch dir;
  std::string folder = dir.path();
  for (int i = 0; i < 16; ++i) {
    folder += "\\" + std::string("网页压缩工具的一个很长的文件夹名字") + std::to_string(i);
    ASSERT_TRUE(::CreateDirectoryW(LongWide(folder).c_str(), nullptr)) << ::GetLastError();
  }
  const std::string page = folder + "\\首页.html";
  ASSERT_GT(Wide(page).size(), 300u);
  Spit(page, "<strong>页</strong>");
  EXPECT_EQ(ReadPage(page), "<strong>页</strong>");
  WritePage(page, "<b>页</b>");
  EXPECT_EQ(Slurp(page), "<b>页</b>");

  FolderRef held = Folder::Open(folder);
  PageInFolder read;
  EXPECT_EQ(ReadPageIn(held, "首页.html", page, &read), "<b>页</b>");
  PageBatch batch;
  const std::string_view pieces[] = {"<b>", "新", "</b>"};
  batch.StageOver(read, pieces);
  const auto results = batch.Commit();
  ASSERT_FALSE(results.front().error) << results.front().error->what();
  EXPECT_EQ(Slurp(page), "<b>新</b>");

  const OutputFolder out = OutputFolder::Open(folder + "\\输出\\更深");
  WritePageBelow(out, "子/页.html", pieces);
  EXPECT_EQ(Slurp(folder + "\\输出\\更深\\子\\页.html"), "<b>新</b>");
  EXPECT_TRUE(dir.Strays().empty());
}

// Windows names are 16-bit units that need not be valid UTF-16. Such a name
// goes through the program in UTF-8's form for its units and comes back to
// Windows unchanged, and its exact units are what the report's *_base64
// fields carry. (Wine cannot make such a name on its Unix file systems, so
// this is shown on the conversions themselves.)
TEST(Names, UnitsThatAreNotUtf16ComeBackUnchanged) {
  const std::wstring names[] = {std::wstring(L"a") + wchar_t(0xD800) + L"b.html",
                                std::wstring(1, wchar_t(0xDC00)),
                                std::wstring(L"\x7f51\x9875") + wchar_t(0xDBFF),
                                L"\xd83d\xde00.html"};  // a valid pair: U+1F600
  for (const std::wstring& name : names) {
    EXPECT_EQ(Wide(Narrow(name)), name);
  }
  EXPECT_EQ(Narrow(names[0]), "a\xED\xA0\x80" "b.html");
  EXPECT_EQ(Narrow(names[3]), "\xF0\x9F\x98\x80.html");
  EXPECT_EQ(win32::NameUnits(Narrow(names[0])),
            std::string("a\0\x00\xD8" "b\0.\0h\0t\0m\0l\0", 16));
  // Bytes that are no UTF-8 at all become U+FFFD, one each.
  EXPECT_EQ(Wide("x\xFFy\xC0"), std::wstring(L"x\xFFFDy\xFFFD"));
}

// What a search stands on: each step checked against what the search saw,
// and nothing below an output folder outside it.
TEST(Search, StepsAreCheckedAndOutputsStayBelowTheirFolder) {
  Scratch dir;
  ASSERT_TRUE(::CreateDirectoryW(Wide(dir / "docs").c_str(), nullptr));
  Spit(dir / "docs\\a.html", "<p>a</p>");
  Spit(dir / "file.html", "x");
  FolderRef root = Folder::Open(dir.path());
  FolderRef docs = root->Child("docs");
  EXPECT_EQ(docs->display(), dir / "docs");

  // A folder found by a search and swapped for another since.
  FileId stale = docs->id();
  stale.inode ^= 0x5A5A0000u;
  try {
    root->Child("docs", stale);
    ADD_FAILURE() << "a swapped folder was entered";
  } catch (const PageFileError& e) {
    EXPECT_EQ(e.code(), PageErrc::kChanged);
  }
  EXPECT_THROW(root->Child("file.html"), PageFileError);
  try {
    ReadPageIn(docs, "a.html", "a.html", nullptr, stale);
    ADD_FAILURE() << "a swapped page was read";
  } catch (const PageFileError& e) {
    EXPECT_EQ(e.code(), PageErrc::kChanged);
  }
  EXPECT_EQ(docs->Parent(root->id(), dir.path())->id(), root->id());

  const OutputFolder out = OutputFolder::Open(dir / "out");
  const std::string_view pieces[] = {"x"};
  for (const char* outside : {"..\\escape.html", "../escape.html", "a/../../escape.html"}) {
    try {
      WritePageBelow(out, outside, pieces);
      ADD_FAILURE() << outside << " was written";
    } catch (const PageFileError& e) {
      EXPECT_EQ(e.code(), PageErrc::kOutsideFolder) << outside;
    }
  }
  EXPECT_EQ(Slurp(dir / "escape.html"), "<missing>");
}

TEST(Messages, NameThePathAndTheReason) {
  Scratch dir;
  EXPECT_EQ(Failure([&] { ReadPage(dir / "missing.html"); }),
            dir / "missing.html" + ": no such file or folder");
  EXPECT_EQ(Failure([&] { ReadPage(dir.path()); }), dir.path() + ": is a folder");
  EXPECT_NE(Failure([&] { WritePage(dir / "no\\such\\page.html", "x"); }).find("does not exist"),
            std::string::npos);
  EXPECT_EQ(Failure([&] { ReadPage("NUL"); }), "NUL: not a regular file");
}

// The temporary that a kill leaves only in the microseconds between its
// creation and its removal mark, or between losing the mark and its rename:
// a later run removes it, unless a live program still holds it.
TEST(Leftovers, ATemporaryNobodyHoldsIsRemovedAndAHeldOneIsNot) {
  Scratch dir;
  Spit(dir / ".velqor-abcdefghijkl.tmp", "left");
  Spit(dir / ".velqor-heldheldheld.tmp", "live");
  HANDLE held = ::CreateFileW(Wide(dir / ".velqor-heldheldheld.tmp").c_str(), GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FolderRef folder = Folder::Open(dir.path());
  EXPECT_TRUE(RemoveLeftTemporary(*folder, ".velqor-abcdefghijkl.tmp"));
  EXPECT_FALSE(RemoveLeftTemporary(*folder, ".velqor-heldheldheld.tmp"));
  EXPECT_FALSE(RemoveLeftTemporary(*folder, "page.html"));
  ::CloseHandle(held);
  EXPECT_EQ(dir.Names(), std::set<std::string>{".velqor-heldheldheld.tmp"});
}

// A rewrite in place that a kill interrupted: the next run puts the page
// right from the backup, or only removes the backup if the rewrite had ended.
TEST(Leftovers, ABackupRestoresAHalfWrittenPageOrGoesIfTheRewriteEnded) {
  Scratch dir;
  const std::string page = dir / "page.html";
  const std::string old = "<p>" + std::string(5000, 'o') + "</p>";
  const std::string_view now[] = {"<p>new</p>"};
  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "finished" : "half written");
    Spit(page, old);
    const auto info = Info(page);
    const std::string location = "page.html";
    const detail::BackupHeader header =
        detail::MakeHeader(info.dwVolumeSerialNumber, IndexOf(info), old, now, location);
    const std::string backup = ".velqor-" + std::to_string(IndexOf(info)) + ".bak";
    Spit(dir / backup, std::string(detail::Bytes(header)) + location + old);
    // What the kill left of the page, written into (its file index stays).
    HANDLE h = ::CreateFileW(Wide(page).c_str(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD wrote = 0;
    const std::string left = finished ? "<p>new</p>" : "<p>new</p>oooo";
    ::WriteFile(h, left.data(), static_cast<DWORD>(left.size()), &wrote, nullptr);
    ::SetEndOfFile(h);
    ::CloseHandle(h);

    EXPECT_EQ(PendingBackup(page), std::optional<std::string>(dir / backup));
    const Recovery r = RecoverBackup(Folder::Open(dir.path()), backup, false);
    EXPECT_EQ(r.outcome, finished ? Recovery::Outcome::Finished : Recovery::Outcome::Restored)
        << r.message;
    EXPECT_EQ(Slurp(page), finished ? "<p>new</p>" : old);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"page.html"});
    EXPECT_FALSE(PendingBackup(page));
  }
}

// The child of the kill tests: stages `page.html` of FOLDER in a batch (its
// temporary written, flushed and marked), says so on standard output and
// waits to be ended.
int StageAndWait(const std::string& folder) {
  InstallTemporaryCleanup();
  PageBatch batch;
  const std::string big(4 << 20, 'x');
  const std::string_view pieces[] = {big};
  batch.Stage(folder + "\\page.html", pieces);
  std::printf("staged\n");
  std::fflush(stdout);
  if (HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"velqor-test-staged")) {
    ::SetEvent(ready);
  }
  ::Sleep(60 * 1000);
  return 3;
}

// Ended from outside while its temporary waits for the commit (Task
// Manager's "End task", TerminateProcess): the temporary goes with the
// process, the page stays as it was. (Ctrl+C, which Wine delivers only as a
// Unix signal, is tested from outside: console_events.py.)
TEST(Kill, ATerminatedProcessLeavesNoTemporaryAndThePageAsItWas) {
  Scratch dir;
  Spit(dir / "page.html", "<p>kept</p>");
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, L"velqor-test-staged");
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --stage-and-wait \"" +
                         Wide(dir.path()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
  ASSERT_EQ(::WaitForSingleObject(ready, 60 * 1000), WAIT_OBJECT_0);
  EXPECT_EQ(dir.Strays().size(), 1u) << "the staged temporary";
  ::TerminateProcess(child.hProcess, 1);
  ::WaitForSingleObject(child.hProcess, 60 * 1000);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(child.hThread);
  ::CloseHandle(ready);
  // The handles of a process ended from outside are closed by the system
  // as it goes; the name leaves with the last one.
  for (int i = 0; i < 100 && !dir.Strays().empty(); ++i) ::Sleep(20);
  EXPECT_TRUE(dir.Strays().empty());
  EXPECT_TRUE(Slurp(dir / "page.html") == "<p>kept</p>") << "the page was changed";
}

}  // namespace
}  // namespace velqor::pagefiles

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(velqor::pagefiles::win32::Narrow(wargv[i]));
  if (argc == 3 && args[1] == "--stage-and-wait") {
    return velqor::pagefiles::StageAndWait(args[2]);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int count = argc;
  ::testing::InitGoogleTest(&count, argv.data());
  return RUN_ALL_TESTS();
}
