// Inside the page-files layer on Windows: handles closed on every way out,
// errors in the words the layer uses, files opened relative to a folder held
// open, and whole reads and writes. Not for use outside src/pagefiles/.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "pagefiles/folder.h"
#include "pagefiles/internal.h"
#include "pagefiles_win32.h"

namespace velqor::pagefiles::detail {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) ::CloseHandle(std::exchange(h_, nullptr));
  }
  HANDLE Release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

// A Windows error as the layer's code: the errno value where one names it
// (ERROR_FILE_NOT_FOUND -> ENOENT, ERROR_DISK_FULL -> ENOSPC...), so that
// FaultOf and every caller read it as on POSIX systems; else the Windows code
// itself, with the system's words.
std::error_code Win32Code(DWORD error);
inline std::error_code LastError() { return Win32Code(::GetLastError()); }

// Throws the error for `display`: a page another program holds open without
// sharing it says so and that it was left alone.
[[noreturn]] void ThrowWin32(const std::string& display, DWORD error, std::string detail = {});

// What NtCreateFile is asked: a file or folder `name` (one name, no
// separators) in the open folder `at`.
struct OpenRequest {
  ACCESS_MASK access = 0;  // SYNCHRONIZE is always added
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ULONG disposition = 1;  // FILE_OPEN
  ULONG options = 0;      // FILE_SYNCHRONOUS_IO_NONALERT is always added
  ULONG attributes = 0;   // of a file created
  void* security = nullptr;  // of a file created: a SECURITY_DESCRIPTOR
};
inline constexpr ULONG kCreateNew = 2;   // FILE_CREATE
inline constexpr ULONG kOpenOrCreate = 3;  // FILE_OPEN_IF

// Opens relative to the folder handle `at`, so that nothing on the way to it
// is resolved again. Sets `error` (a Windows error; ERROR_DIRECTORY for a
// file where a folder was asked, ERROR_ACCESS_DENIED... and our own
// kIsAFolder) and returns an empty handle on failure.
Handle OpenAt(HANDLE at, std::wstring_view name, const OpenRequest& request, DWORD& error);
// A folder where a file was asked (STATUS_FILE_IS_A_DIRECTORY).
inline constexpr DWORD kIsAFolder = 0x20000001;

// Opens the path as the user named it (links followed), for the access
// asked; FILE_FLAG_BACKUP_SEMANTICS so a folder opens too.
Handle OpenPath(const std::string& path, ACCESS_MASK access, DWORD share, DWORD& error);

// What GetFileInformationByHandle tells; false with the error set.
bool Describe(HANDLE file, BY_HANDLE_FILE_INFORMATION& info);
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info);
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);
std::int64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info);
inline bool IsLink(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
inline bool IsFolder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The full path of an open file or folder (\\?\C:\...), for the calls that
// take only paths. Empty with the error set when there is none.
std::wstring FinalPath(HANDLE file);
std::wstring Join(const std::wstring& folder, std::wstring_view name);

// All of `pieces` at `offset`; false with the error set.
bool WritePieces(HANDLE file, Pieces pieces, std::uint64_t offset);
// `size` bytes from offset 0 (fewer if the file is shorter). Throws
// PageFileError naming `display`.
std::string ReadAll(HANDLE file, std::uint64_t size, const std::string& display);
// The file's length set to `size`; false with the error set.
bool SetLength(HANDLE file, std::uint64_t size);
// Marks an open file to be removed when its last handle closes (or, with
// `remove` false, no longer). The handle needs DELETE access.
bool MarkForRemoval(HANDLE file, bool remove);

// A security descriptor that gives this user, and no one else, full access,
// inheriting nothing: what a temporary or a backup of a page is created with,
// until the page's own takes its place.
void* PrivateSecurity();

// Random bits for temporaries' names.
std::uint64_t RandomBits();

// While one lives, this thread is in a step that must end before the program
// does (a temporary between its creation and its removal mark, a temporary
// that has lost its mark and not yet replaced its page, a page being written
// into): Ctrl+C and the console's close wait for it. A step that would start
// once the program is dying waits for the end instead.
class Critical {
 public:
  Critical();
  ~Critical();
  Critical(const Critical&) = delete;
  Critical& operator=(const Critical&) = delete;
};

}  // namespace velqor::pagefiles::detail
