// Folders held open on Windows. A folder is held without FILE_SHARE_DELETE,
// so while the run holds it nobody can rename or remove it, and (NTFS refuses
// to rename a folder with anything open below it) nor any folder above it:
// the path Windows gives for the handle stays the folder's own for as long as
// it is held, which is what the calls that take paths (ReplaceFileW) rely on.
#include "pagefiles/folder.h"

#include <cerrno>

#include "win32.h"

namespace velqor::pagefiles {

using detail::Errno;
using detail::Handle;
using detail::OpenRequest;
using detail::Throw;
using detail::ThrowWin32;

// Nothing is asked of a folder lazily on Windows.
struct Folder::Private {};

namespace {

constexpr ACCESS_MASK kList = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
// One that may be entered but not listed still takes pages.
constexpr ACCESS_MASK kEnter = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::string JoinShown(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '\\' || folder.back() == '/' ? folder + name : folder + "\\" + name;
}

FolderRef Make(Handle handle, bool pathOnly, std::string display, std::optional<FileId> expected,
               bool follow) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!detail::Describe(handle.get(), info)) ThrowWin32(display, ::GetLastError());
  if (!detail::IsFolder(info)) Throw(display, Errno(ENOTDIR));
  if (!follow && detail::IsLink(info)) Throw(display, make_error_code(PageErrc::kLinkRefused));
  const FileId id = detail::IdOf(info);
  if (expected && id != *expected) Throw(display, make_error_code(PageErrc::kChanged));
  return std::make_shared<Folder>(handle.Release(), pathOnly, id, info.dwFileAttributes,
                                  std::move(display));
}

FolderRef OpenByPath(const std::string& path, std::string display,
                     std::optional<FileId> expected) {
  DWORD error = 0;
  bool pathOnly = false;
  Handle h = detail::OpenPath(path, kList, kFolderShare, error);
  if (!h && error == ERROR_ACCESS_DENIED) {
    h = detail::OpenPath(path, kEnter, kFolderShare, error);
    pathOnly = static_cast<bool>(h);
  }
  if (!h) ThrowWin32(display, error);
  return Make(std::move(h), pathOnly, std::move(display), expected, true);
}

}  // namespace

Folder::Folder(NativeHandle fd, bool pathOnly, FileId id, std::uint32_t mode, std::string display)
    : fd_(fd),
      pathOnly_(pathOnly),
      id_(id),
      mode_(mode),
      display_(std::move(display)),
      lazy_(std::make_unique<Private>()) {}

Folder::~Folder() {
  if (fd_ != nullptr) ::CloseHandle(fd_);
}

std::string Folder::Show(const std::string& name) const { return JoinShown(display_, name); }

FolderRef Folder::Open(const std::string& path, std::optional<FileId> expected) {
  if (path.empty()) Throw(path, Errno(ENOENT), "an empty name names no folder");
  return OpenByPath(path, path, expected);
}

FolderRef Folder::Child(const std::string& name, std::optional<FileId> expected,
                        bool follow) const {
  const std::string display = Show(name);
  const std::wstring wide = win32::Wide(name);
  OpenRequest request;
  request.access = kList;
  request.share = kFolderShare;
  request.options = FILE_DIRECTORY_FILE | (follow ? 0 : FILE_OPEN_REPARSE_POINT);
  DWORD error = 0;
  bool pathOnly = false;
  Handle h = detail::OpenAt(fd_, wide, request, error);
  if (!h && error == ERROR_ACCESS_DENIED) {
    request.access = kEnter;
    h = detail::OpenAt(fd_, wide, request, error);
    pathOnly = static_cast<bool>(h);
  }
  if (!h) {
    // A folder replaced by a file, or gone, since it was found is a change,
    // not a mistake of the user's.
    if (expected && (error == ERROR_DIRECTORY || error == ERROR_FILE_NOT_FOUND ||
                     error == ERROR_PATH_NOT_FOUND)) {
      Throw(display, make_error_code(PageErrc::kChanged));
    }
    ThrowWin32(display, error);
  }
  return Make(std::move(h), pathOnly, display, expected, follow);
}

FolderRef Folder::Parent(FileId expected, std::string display) const {
  // NT names have no "..": the parent is reached by this folder's own path,
  // which cannot change while this folder is held, and checked.
  const std::wstring path = detail::FinalPath(fd_);
  const auto slash = path.find_last_of(L'\\');
  if (path.empty() || slash == std::wstring::npos) ThrowWin32(display, ::GetLastError());
  std::wstring parent = path.substr(0, slash);
  if (parent.size() >= 2 && parent.back() == L':') parent += L'\\';  // a drive's root
  return OpenByPath(win32::Narrow(parent), std::move(display), expected);
}

// No inode flags, append-only folders or default ACLs in POSIX's sense: a new
// file inherits what the folder's ACL passes on, as any new file there.
unsigned Folder::flags() const { return 0; }
bool Folder::appendOnly() const { return false; }
bool Folder::hasDefaultAcl() const { return false; }

// Handles are not counted against a small limit on Windows.
void RaiseDescriptorLimit() {}
std::size_t DescriptorLimit() { return std::size_t{1} << 20; }

}  // namespace velqor::pagefiles
