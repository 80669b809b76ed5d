// Pages rewritten in place on Windows, behind a backup, and what a later run
// does with a backup that a kill or a power cut left (pagefiles/backup.h).
// The backup lies beside its page (".velqor-<file index>.bak", hidden,
// readable by this user alone) or, where the page's folder takes no new file,
// in %LOCALAPPDATA%\velqor. It is held open, shared with nobody, while the
// page is rewritten, so no other run takes it for an interrupted one.
#include "pagefiles/backup.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "in_place.h"
#include "pagefiles/backup_record.h"
#include "win32.h"

namespace velqor::pagefiles {

using detail::Errno;
using detail::Handle;
using detail::OpenRequest;
using detail::Throw;
using detail::ThrowWin32;

namespace {

// %LOCALAPPDATA%\velqor; empty when the variable is not set.
std::wstring StateFolderPath() {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return std::wstring(buffer, n) + L"\\velqor";
}

// A path as people read it: without the \\?\ that lets long paths through.
std::string Shown(const std::wstring& path) {
  if (path.starts_with(LR"(\\?\UNC\)")) return "\\\\" + win32::Narrow(path.substr(8));
  if (path.starts_with(LR"(\\?\)")) return win32::Narrow(path.substr(4));
  return win32::Narrow(path);
}

// Puts `old` back into the page open at `file` and checks that it is there.
bool PutBack(HANDLE file, const std::string& old, const std::string& display) {
  const std::string_view pieces[] = {old};
  if (!detail::SetLength(file, 0) || !detail::WritePieces(file, pieces, 0) ||
      !::FlushFileBuffers(file)) {
    return false;
  }
  try {
    return detail::ReadAll(file, old.size() + 1, display) == old;
  } catch (const PageFileError&) {
    return false;
  }
}

// A backup on disk, held open: removed by its owner once no longer needed.
class Backup {
 public:
  Backup(Handle file, std::string display) : file_(std::move(file)), display_(std::move(display)) {}
  const std::string& display() const { return display_; }
  void Remove() {
    if (file_ && detail::MarkForRemoval(file_.get(), true)) file_.Reset();
  }

 private:
  Handle file_;
  std::string display_;
};

OpenRequest BackupRequest() {
  OpenRequest request;
  request.access = GENERIC_WRITE | DELETE;
  request.share = 0;
  request.disposition = detail::kCreateNew;
  request.options = FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH;
  request.attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  request.security = detail::PrivateSecurity();
  return request;
}

// Writes the page's old bytes where they survive the rewrite and flushes
// them. The page is not touched until this returns. Throws PageFileError.
Backup MakeBackup(const Folder& folder, const std::wstring& name, const std::string& display,
                  const BY_HANDLE_FILE_INFORMATION& page, const std::string& before,
                  detail::Pieces after) {
  const auto cannot = [&](const std::error_code& code, const std::string& why) -> Backup {
    Throw(
        display, code,
        "cannot keep a backup of it while it is rewritten in place (" + why + "); left as it was");
  };
  if (detail::PrivateSecurity() == nullptr) {
    cannot(detail::LastError(), "no private access for it");
  }
  const FileId id = detail::IdOf(page);
  std::string location = win32::Narrow(name);
  std::wstring backupName = win32::Wide(detail::BesideName(id.inode));
  std::string backupDisplay = folder.Show(win32::Narrow(backupName));
  DWORD error = 0;
  Handle file = detail::OpenAt(folder.fd(), backupName, BackupRequest(), error);
  Handle stateFolder;
  if (!file && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    Throw(display, Errno(EEXIST),
          "another rewrite of it is under way or was interrupted (" + backupDisplay +
              " exists); left as it was");
  }
  if (!file && error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT) {
    cannot(detail::Win32Code(error), detail::Win32Code(error).message());
  }
  if (!file) {
    // The page's folder takes no new file: the copy goes to the user's own
    // state folder, naming the page by its full path.
    const std::wstring state = StateFolderPath();
    if (state.empty())
      cannot(Errno(ENOENT), "the folder takes no new file and LOCALAPPDATA is not set");
    ::CreateDirectoryW(state.c_str(), nullptr);
    stateFolder = detail::OpenPath(win32::Narrow(state), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, error);
    if (!stateFolder)
      cannot(detail::Win32Code(error), Shown(state) + ": " + detail::Win32Code(error).message());
    const std::wstring where = detail::FinalPath(folder.fd());
    if (where.empty()) cannot(detail::LastError(), "the folder's own path is unknown");
    location = win32::Narrow(detail::Join(where, name));
    backupName = win32::Wide(detail::StateName(id.device, id.inode));
    backupDisplay = Shown(state) + "\\" + win32::Narrow(backupName);
    file = detail::OpenAt(stateFolder.get(), backupName, BackupRequest(), error);
    if (!file && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
      Throw(display, Errno(EEXIST),
            "another rewrite of it is under way or was interrupted (" + backupDisplay +
                " exists); left as it was");
    }
    if (!file)
      cannot(detail::Win32Code(error), backupDisplay + ": " + detail::Win32Code(error).message());
  }
  const detail::BackupHeader header =
      detail::MakeHeader(id.device, id.inode, before, after, location);
  const std::string_view parts[] = {detail::Bytes(header), location, before};
  if (!detail::WritePieces(file.get(), parts, 0) || !::FlushFileBuffers(file.get())) {
    const std::error_code code = detail::LastError();
    detail::MarkForRemoval(file.get(), true);
    cannot(code, code.message());
  }
  return Backup(std::move(file), backupDisplay);
}

// The page a backup names, open for reading and writing.
class Win32BackupPage : public detail::BackupPage {
 public:
  explicit Win32BackupPage(Handle file) : file_(std::move(file)) {
    if (!detail::Describe(file_.get(), info_)) info_ = {};
  }
  bool IsFile(std::uint64_t inode) const override {
    return !detail::IsFolder(info_) && !detail::IsLink(info_) &&
           detail::IdOf(info_).inode == inode && detail::IdOf(info_).device != 0;
  }
  std::string Read(const std::string& display) override {
    return detail::ReadAll(file_.get(), static_cast<std::uint64_t>(detail::SizeOf(info_)) + 1,
                           display);
  }
  bool PutBack(const std::string& old, const std::string& display,
               std::error_code& error) override {
    if (pagefiles::PutBack(file_.get(), old, display)) return true;
    error = detail::LastError();
    return false;
  }

 private:
  Handle file_;
  BY_HANDLE_FILE_INFORMATION info_{};
};

// The page's access while a backup of it is judged or restored: written by
// nobody else meanwhile.
constexpr ACCESS_MASK kPageAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kPageShare = FILE_SHARE_READ;

// Recovery of the backup open at `backup` (read whole here).
Recovery Recover(Handle backup, const std::string& backupDisplay, bool dryRun,
                 const std::function<Handle(const std::string& location)>& openPage,
                 const std::function<std::string(const std::string& location)>& showPage) {
  Recovery r;
  r.backup = backupDisplay;
  std::string bytes;
  try {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!detail::Describe(backup.get(), info)) ThrowWin32(backupDisplay, ::GetLastError());
    bytes = detail::ReadAll(backup.get(), static_cast<std::uint64_t>(detail::SizeOf(info)),
                            backupDisplay);
  } catch (const PageFileError& e) {
    r.message = e.what();
    return r;
  }
  return detail::RecoverFrom(
      bytes, backupDisplay, dryRun,
      [&](const std::string& location) -> std::unique_ptr<detail::BackupPage> {
        Handle page = openPage(location);
        if (!page) return nullptr;
        return std::make_unique<Win32BackupPage>(std::move(page));
      },
      showPage,
      [&] {
        if (detail::MarkForRemoval(backup.get(), true)) backup.Reset();
      });
}

// A backup or a temporary opened to be read, judged and removed: shared with
// readers only, so one that another run holds is left alone.
Handle OpenLeftover(HANDLE folder, const std::wstring& name, ACCESS_MASK access, DWORD share,
                    DWORD& error) {
  OpenRequest request;
  request.access = access;
  request.share = share;
  request.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  return detail::OpenAt(folder, name, request, error);
}

}  // namespace

namespace detail {

void RewriteInPlace(const Folder& folder, const std::wstring& name, const std::string& display,
                    Pieces pieces, const BY_HANDLE_FILE_INFORMATION& old,
                    const std::optional<FileIdentity>& expected) {
  OpenRequest request;
  request.access = kPageAccess;
  request.share = kPageShare;
  request.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  DWORD error = 0;
  Handle file = OpenAt(folder.fd(), name, request, error);
  if (!file) ThrowWin32(display, error);
  BY_HANDLE_FILE_INFORMATION now{};
  if (!Describe(file.get(), now)) ThrowWin32(display, ::GetLastError());
  if (IdOf(now) != IdOf(old) || IsLink(now) || (expected && IdentityOf(now) != *expected)) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  const std::string before = ReadAll(file.get(), static_cast<std::uint64_t>(SizeOf(now)), display);
  const std::size_t size = TotalSize(pieces);

  // Ctrl+C and the console's close wait for all of this to end, so only a
  // kill or a power cut can leave the backup behind.
  Critical critical;
  Backup backup = MakeBackup(folder, name, display, now, before, pieces);
  std::error_code failure;
  if (!SetLength(file.get(), 0) || !WritePieces(file.get(), pieces, 0) ||
      !SetLength(file.get(), size) || !::FlushFileBuffers(file.get())) {
    failure = LastError();
  }
  if (!failure) {
    backup.Remove();
    return;
  }
  const bool putBack = PutBack(file.get(), before, display);
  if (putBack) backup.Remove();
  ThrowRewriteFailed(display, failure, putBack, backup.display());
}

}  // namespace detail

Recovery RecoverBackup(const FolderRef& folder, const std::string& backupName, bool dryRun) {
  const std::string display = folder->Show(backupName);
  DWORD error = 0;
  Handle backup = OpenLeftover(folder->fd(), win32::Wide(backupName), GENERIC_READ | DELETE,
                               FILE_SHARE_READ, error);
  if (!backup) {
    Recovery r;
    r.backup = display;
    r.message = display + ": " + detail::Win32Code(error).message();
    if (error == ERROR_SHARING_VIOLATION) {
      r.message = display + ": in use by another run, which is rewriting its page; left as it is";
    }
    return r;
  }
  return Recover(
      std::move(backup), display, dryRun,
      [&](const std::string& name) {
        if (name.find_first_of("\\/") != std::string::npos) return Handle();
        DWORD ignored = 0;
        return OpenLeftover(folder->fd(), win32::Wide(name), kPageAccess, kPageShare, ignored);
      },
      [&](const std::string& name) { return folder->Show(name); });
}

std::vector<Recovery> RecoverStateBackups(bool dryRun) {
  std::vector<Recovery> out;
  const std::wstring state = StateFolderPath();
  if (state.empty()) return out;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(win32::LongPath(state + L"\\*.bak").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return out;
  std::vector<std::wstring> names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && found.cFileName[0] != L'.') {
      names.emplace_back(found.cFileName);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const auto& name : names) {
    const std::wstring path = state + L"\\" + name;
    Handle backup(::CreateFileW(win32::LongPath(path).c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!backup) continue;
    out.push_back(Recover(
        std::move(backup), Shown(path), dryRun,
        [](const std::string& location) {
          // The user's own record of where the page is; the page itself must
          // not be a link planted since.
          return Handle(::CreateFileW(win32::LongPath(win32::Wide(location)).c_str(), kPageAccess,
                                      kPageShare, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        },
        [](const std::string& location) { return Shown(win32::Wide(location)); }));
  }
  return out;
}

std::optional<std::string> PendingBackup(const std::string& path) {
  DWORD error = 0;
  Handle page = detail::OpenPath(path, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, error);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!page || !detail::Describe(page.get(), info)) return std::nullopt;
  const FileId id = detail::IdOf(info);
  // The folder that holds the file the path leads to (links followed).
  const std::wstring real = detail::FinalPath(page.get());
  const auto slash = real.find_last_of(L'\\');
  if (slash != std::wstring::npos) {
    const std::wstring beside =
        real.substr(0, slash + 1) + win32::Wide(detail::BesideName(id.inode));
    if (::GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return Shown(beside);
  }
  const std::wstring state = StateFolderPath();
  if (state.empty()) return std::nullopt;
  const std::wstring kept = state + L"\\" + win32::Wide(detail::StateName(id.device, id.inode));
  if (::GetFileAttributesW(win32::LongPath(kept).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return Shown(kept);
  }
  return std::nullopt;
}

bool RemoveLeftTemporary(const Folder& folder, const std::string& name) {
  if (!IsTemporaryName(name)) return false;
  // A live run holds its temporary open and shares it with nobody, or has it
  // marked for removal (then it cannot be opened at all): only one that no
  // program holds opens here.
  DWORD error = 0;
  Handle file =
      OpenLeftover(folder.fd(), win32::Wide(name), DELETE | FILE_READ_ATTRIBUTES, 0, error);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !detail::Describe(file.get(), info) || detail::IsLink(info)) return false;
  return detail::MarkForRemoval(file.get(), true);
}

}  // namespace velqor::pagefiles
