/*
 * Gives the Windows page-files layer its native building blocks. Windows error codes become
 * std::error_code values: an errno value where one matches, otherwise the code in a "win32"
 * category whose text comes from FormatMessageW. Files are opened either by a single name relative
 * to a held folder handle (NtCreateFile) or by a full path (CreateFileW).
 * BY_HANDLE_FILE_INFORMATION is turned into ids, sizes and identities, and positioned writes and
 * reads never move a shared file pointer. The only shared state is the category singleton and a
 * security descriptor built once for the current user.
 */
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "win32.h"

#include <bcrypt.h>

namespace velqor::pagefiles::detail {
namespace {

// Windows' own words for its codes, in English, as one lower-case clause.
class Win32Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  // The English text is narrowed to UTF-8, then trailing newlines, spaces and periods are trimmed.
  // A text such as "Access is denied.\r\n" comes back as "access is denied".
  std::string message(int value) const override {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(value), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words;
    if (n > 0 && text != nullptr) words = win32::Narrow(std::wstring_view(text, n));
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                              words.back() == ' ' || words.back() == '.')) {
      words.pop_back();
    }
    // Reached when FormatMessageW fails or finds no English text, so the number is still shown.
    if (words.empty()) return "Windows error " + std::to_string(value);
    // Only a capital followed by a lower-case letter is lowered, so an upper-case acronym at the
    // start is left as it is.
    if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' &&
        words[1] <= 'z') {
      words[0] = static_cast<char>(words[0] - 'A' + 'a');
    }
    return words;
  }
};

// A single static object, because error_category equality compares addresses and each code must
// point at the same category.
const std::error_category& Win32Errors() {
  static const Win32Category category;
  return category;
}

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD kQuotaExceeded = 1295;

// NtCreateFile's status for opening a folder where a file was asked for. OpenAt reports it as
// kIsAFolder, which Win32Code turns into EISDIR.
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);

}  // namespace

// Several Windows codes collapse into one errno value, so callers test e.g. ENOENT whether a file
// or a network share was missing. A code not listed keeps its own value in the win32 category.
std::error_code Win32Code(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Errno(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return Errno(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kQuotaExceeded:
      return Errno(ENOSPC);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return Errno(EEXIST);
    case ERROR_DIRECTORY:
      return Errno(ENOTDIR);
    case kIsAFolder:
      return Errno(EISDIR);
    case ERROR_TOO_MANY_OPEN_FILES:
      return Errno(EMFILE);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Errno(ENOMEM);
    case ERROR_WRITE_PROTECT:
      return Errno(EROFS);
    case ERROR_FILENAME_EXCED_RANGE:
      return Errno(ENAMETOOLONG);
    case ERROR_NOT_SAME_DEVICE:
      return Errno(EXDEV);
    case ERROR_CANT_RESOLVE_FILENAME:
      return Errno(ELOOP);
    default:
      return {static_cast<int>(error), Win32Errors()};
  }
}

// The in-use explanation is added only when the caller gave no detail of its own.
void ThrowWin32(const std::string& display, DWORD error, std::string detail) {
  if (detail.empty() && (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                         error == ERROR_USER_MAPPED_FILE)) {
    detail = "is in use by another program, which does not let it be replaced or changed; "
             "left as it was";
  }
  Throw(display, Win32Code(error), std::move(detail));
}

// Names are refused unless they are a single component, so the open cannot leave the folder `at`
// through "..", a separator or an absolute path. The handle is opened relative to `at` as the root
// directory.
Handle OpenAt(HANDLE at, std::wstring_view name, const OpenRequest& request, DWORD& error) {
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"\\/") != std::wstring_view::npos) {
    error = ERROR_INVALID_NAME;
    return Handle();
  }
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<wchar_t*>(name.data());
  // UNICODE_STRING lengths are counted in bytes, two per UTF-16 unit, with no terminator.
  unicode.Length = unicode.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &unicode, OBJ_CASE_INSENSITIVE, at, request.security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // SYNCHRONIZE is added because FILE_SYNCHRONOUS_IO_NONALERT needs it. With that option, I/O on
  // the handle completes before the call returns.
  const NTSTATUS status =
      ::NtCreateFile(&handle, request.access | SYNCHRONIZE, &object, &io, nullptr,
                     request.attributes, request.share, request.disposition,
                     request.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // A negative NTSTATUS is anything NT_SUCCESS rejects. It is turned into a Win32 code, so callers
  // handle both opening paths alike.
  if (status < 0) {
    error = status == kFileIsADirectory ? kIsAFolder : ::RtlNtStatusToDosError(status);
    return Handle();
  }
  error = ERROR_SUCCESS;
  return Handle(handle);
}

// FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFileW to open a folder at all. `error` is set on
// success too, so callers may read it without checking the handle first.
Handle OpenPath(const std::string& path, ACCESS_MASK access, DWORD share, DWORD& error) {
  const std::wstring wide = win32::LongPath(win32::Wide(path));
  Handle h(::CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  error = h ? ERROR_SUCCESS : ::GetLastError();
  return h;
}

bool Describe(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(file, &info) != 0;
}

// The volume serial plus the 64-bit file index together name one file. For example, an index with
// high part 1 and low part 2 becomes 0x100000002.
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::int64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
}

// Worked example: ticks equal to kTicksTo1970 + 15,000,000 give since = 15,000,000, so tv_sec is 1
// and tv_nsec is 5,000,000 * 100 = 500,000,000.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // 100-nanosecond units since 1601, as seconds and nanoseconds since 1970.
  const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                              info.ftLastWriteTime.dwLowDateTime;
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;
  const std::int64_t since = static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kTicksTo1970);
  timespec modified{};
  modified.tv_sec = static_cast<std::time_t>(since / 10000000);
  modified.tv_nsec = static_cast<long>((since % 10000000) * 100);
  const FileId id = IdOf(info);
  return {id.device, id.inode, SizeOf(info), modified, info.dwFileAttributes};
}

// When the buffer is too small, GetFinalPathNameByHandleW returns the size it needs, counting the
// terminator. When the path fits, it returns the length without the terminator. So n < size means
// done, and otherwise the buffer grows to n + 1 and the call is retried. A zero return falls
// through to the NT name.
std::wstring FinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) break;
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
  // The object manager's own name for it: Wine gives no longer DOS path than
  // MAX_PATH above, and a volume without a drive letter has none. "\??\C:\..."
  // becomes "\\?\C:\..."; "\Device\..." is reached through \\?\GLOBALROOT.
  std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + 65536 * sizeof(wchar_t));
  ULONG length = 0;
  if (::NtQueryObject(file, ObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                      &length) < 0) {
    // An empty result is the failure signal; Folder::Parent checks for it.
    return {};
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  std::wstring nt(name->Buffer, name->Length / sizeof(wchar_t));
  if (nt.starts_with(LR"(\??\)")) return LR"(\\?\)" + nt.substr(4);
  if (nt.starts_with(L"\\")) return LR"(\\?\GLOBALROOT)" + nt;
  return {};
}

// Adds one backslash unless the folder already ends in a separator. For example, L"C:\\a" and L"b"
// give L"C:\\a\\b". An empty folder yields the name alone.
std::wstring Join(const std::wstring& folder, std::wstring_view name) {
  if (folder.empty()) return std::wstring(name);
  std::wstring path = folder;
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name;
  return path;
}

// Pieces are written back to back from `offset`, each WriteFile at an explicit position. On false,
// the Windows error is left for GetLastError().
bool WritePieces(HANDLE file, Pieces pieces, std::uint64_t offset) {
  constexpr std::size_t kMost = std::size_t{1} << 30;  // a DWORD's worth, and then some room
  for (const std::string_view piece : pieces) {
    for (std::size_t at = 0; at < piece.size();) {
      const DWORD want = static_cast<DWORD>(std::min(piece.size() - at, kMost));
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(offset);
      where.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD wrote = 0;
      if (!::WriteFile(file, piece.data() + at, want, &wrote, &where)) return false;
      // A write that moves nothing would loop forever, so it is turned into an error with a code
      // the caller can report.
      if (wrote == 0) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      at += wrote;
      offset += wrote;
    }
  }
  return true;
}

// Reads from offset 0 up to `size`. A file that has shrunk meanwhile yields fewer bytes, because
// end of file or a zero-byte read stops the loop. Bytes beyond `size` are never read.
std::string ReadAll(HANDLE file, std::uint64_t size, const std::string& display) {
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    Throw(display, Errno(ENOMEM));
  }
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min(bytes.size() - filled, kReadChunk));
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(filled);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(filled) >> 32);
    DWORD got = 0;
    if (!::ReadFile(file, bytes.data() + filled, want, &got, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      ThrowWin32(display, ::GetLastError());
    }
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

// Sets the end of file, truncating or extending it to `size`.
bool SetLength(HANDLE file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Sets or clears the delete disposition: a marked file is removed when its last handle closes, and
// clearing the mark keeps it. This needs a handle opened with DELETE access.
bool MarkForRemoval(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Builds, once, a descriptor whose protected DACL allows FILE_ALL_ACCESS to the process's user
// alone, with no inherited entries. It returns null if any step failed, and callers then pass no
// descriptor. The static storage keeps the pointer valid for the whole run.
void* PrivateSecurity() {
  struct Private {
    std::vector<unsigned char> user;  // the token's TOKEN_USER
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    bool ok = false;
  };
  static Private p;
  static std::once_flag once;
  std::call_once(once, [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD need = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    p.user.resize(need);
    const bool gotUser = need > 0 && ::GetTokenInformation(token, TokenUser, p.user.data(), need, &need);
    ::CloseHandle(token);
    if (!gotUser) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(p.user.data())->User.Sid;
    // Room for the ACL header and one allowed ACE carrying the user's SID.
    p.acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(p.acl.data());
    p.ok = ::InitializeAcl(acl, static_cast<DWORD>(p.acl.size()), ACL_REVISION) &&
           ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           ::InitializeSecurityDescriptor(&p.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&p.descriptor, TRUE, acl, FALSE) &&
           ::SetSecurityDescriptorControl(&p.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  });
  return p.ok ? &p.descriptor : nullptr;
}

// Falls back when the system generator fails: the performance counter, process id and thread id
// are mixed so that processes and threads tend to get different values.
std::uint64_t RandomBits() {
  std::uint64_t bits = 0;
  if (::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    bits = static_cast<std::uint64_t>(now.QuadPart) ^
           (std::uint64_t{::GetCurrentProcessId()} << 32) ^ ::GetCurrentThreadId();
  }
  return bits;
}

}  // namespace velqor::pagefiles::detail

namespace velqor::pagefiles::win32 {

std::error_code ErrorCode(unsigned long error) { return detail::Win32Code(error); }

// Opens `name` with only FILE_READ_ATTRIBUTES, so access-limited entries can still be described.
// Without `follow`, a link or junction is opened itself. `error` comes from the open, or from the
// information query when the open succeeded.
bool Describe(const Folder& folder, const std::string& name, bool follow, NameInfo& info,
              unsigned long& error) {
  detail::OpenRequest request;
  request.access = FILE_READ_ATTRIBUTES;
  request.options = follow ? 0 : FILE_OPEN_REPARSE_POINT;
  DWORD code = 0;
  detail::Handle h = detail::OpenAt(folder.fd(), Wide(name), request, code);
  BY_HANDLE_FILE_INFORMATION described{};
  if (!h || !detail::Describe(h.get(), described)) {
    error = h ? ::GetLastError() : code;
    return false;
  }
  info.folder = detail::IsFolder(described);
  info.link = detail::IsLink(described);
  info.id = detail::IdOf(described);
  return true;
}

}  // namespace velqor::pagefiles::win32
