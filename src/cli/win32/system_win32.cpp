// The companion on Windows: arguments come as UTF-16 (wmain) and go on as
// UTF-8; standard streams are binary, so no byte of a page is changed on its
// way through them (text mode turns CR LF into LF and stops at Ctrl+Z); the
// console shows UTF-8, so Chinese names and messages are legible; folders are
// listed by their handle; names match patterns without regard to letter case,
// as Windows finds files.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "cli/settings.h"
#include "cli/system.h"
#include "pagefiles/pagefiles.h"
#include "pagefiles_win32.h"

namespace {

UINT consoleOutput = 0;  // the console's code page before the run

void GiveBackConsole() {
  if (consoleOutput != 0) ::SetConsoleOutputCP(consoleOutput);
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  // Only a console has a code page to set; a pipe or a file takes the bytes.
  consoleOutput = ::GetConsoleOutputCP();
  if (consoleOutput != 0 && consoleOutput != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(GiveBackConsole);
  } else {
    consoleOutput = 0;
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(velqor::pagefiles::win32::Narrow(wargv[i]));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return velqor::cli::Main(argc, argv.data());
}

namespace velqor::cli::system {
namespace {

using pagefiles::win32::Narrow;
using pagefiles::win32::Wide;

// A Windows error as errno's value, for the messages the companion words
// itself; EIO where no errno value names it.
int Errno(DWORD error) {
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return EPIPE;
  const std::error_code code = pagefiles::win32::ErrorCode(error);
  return code.category() == std::generic_category() ? code.value() : EIO;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE Release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

Handle OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
  return Handle(::CreateFileW(pagefiles::win32::LongPath(Wide(path)).c_str(), access, share,
                              nullptr, disposition, flags, nullptr));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

PathInfo Describe(HANDLE h) {
  PathInfo info;
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION described{};
      if (!::GetFileInformationByHandle(h, &described)) {
        info.error = Errno(::GetLastError());
        return info;
      }
      info.kind = (described.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                      ? PathInfo::Kind::Folder
                      : PathInfo::Kind::File;
      info.id = {described.dwVolumeSerialNumber,
                 (std::uint64_t{described.nFileIndexHigh} << 32) | described.nFileIndexLow};
      return info;
    }
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
      info.kind = PathInfo::Kind::Device;
      return info;
    default:
      info.kind = PathInfo::Kind::Other;
      return info;
  }
}

std::string ReadAll(HANDLE h) {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return bytes;  // the writer is done
      throw std::system_error(Errno(error), std::generic_category());
    }
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

bool WriteAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(h, bytes.data(), want, &wrote, nullptr)) {
      errno = Errno(::GetLastError());
      return false;
    }
    bytes.remove_prefix(wrote);
  }
  return true;
}

// Letter case as Windows compares names: each unit to its upper case.
std::wstring Upper(std::wstring text) {
  if (!text.empty()) {
    ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

// fnmatch() without flags over UTF-16 units: '*' and '?' match '/' too.
bool Glob(std::wstring_view p, std::wstring_view t) {
  std::size_t pi = 0, ti = 0;
  std::size_t starP = std::wstring_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == L'*') {
      starP = pi++;
      starT = ti;
      continue;
    }
    bool matched = false;
    std::size_t next = pi + 1;
    if (pi < p.size() && p[pi] == L'?') {
      matched = true;
    } else if (pi < p.size() && p[pi] == L'[') {
      std::size_t k = pi + 1;
      const bool negate = k < p.size() && (p[k] == L'!' || p[k] == L'^');
      if (negate) ++k;
      bool in = false;
      bool closed = false;
      for (bool first = true; k < p.size(); first = false) {
        if (p[k] == L']' && !first) {
          closed = true;
          break;
        }
        if (k + 2 < p.size() && p[k + 1] == L'-' && p[k + 2] != L']') {
          in = in || (p[k] <= t[ti] && t[ti] <= p[k + 2]);
          k += 3;
        } else {
          in = in || p[k] == t[ti];
          ++k;
        }
      }
      if (closed) {
        matched = in != negate;
        next = k + 1;
      } else {
        matched = t[ti] == L'[';  // an unclosed '[' is itself
      }
    } else if (pi < p.size()) {
      matched = p[pi] == t[ti];
    }
    if (matched) {
      pi = next;
      ++ti;
    } else if (starP != std::wstring_view::npos) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  return pi == p.size();
}

}  // namespace

std::string_view Separators() { return "\\/"; }

PathInfo Examine(const std::string& path) {
  Handle h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (!h) {
    PathInfo info;
    info.error = Errno(::GetLastError());
    return info;
  }
  return Describe(h.get());
}

PathInfo Standard(int stream) {
  HANDLE h = ::GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return PathInfo{};
  return Describe(h);
}

std::optional<unsigned> ErrorTerminalColumns() {
  if (!_isatty(_fileno(stderr))) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0u;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::string ReadStandardInput() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  return ReadAll(h);
}

bool WriteStandardOutput(std::string_view bytes) {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return WriteAll(h, bytes);
}

std::string ReadList(const std::string& path) {
  if (path == kStdio) return ReadStandardInput();
  Handle h = OpenPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING, 0);
  if (!h) throw std::system_error(Errno(::GetLastError()), std::generic_category());
  return ReadAll(h.get());
}

// PowerShell writes lists in UTF-16 with a byte order mark (5.1) or UTF-8
// (7); Notepad may put a mark before UTF-8 too. Lines end in CR LF: no
// Windows name holds a CR, so every CR LF ends a line.
std::string ListText(std::string bytes) {
  const bool little = bytes.starts_with("\xFF\xFE");
  if (little || bytes.starts_with("\xFE\xFF")) {
    std::wstring wide;
    wide.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      wide += static_cast<wchar_t>(little ? (b << 8 | a) : (a << 8 | b));
    }
    bytes = Narrow(wide);
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.erase(0, 3);
  }
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

bool List(const pagefiles::Folder& folder, std::vector<Entry>& entries) {
  alignas(8) unsigned char buffer[64 * 1024];
  for (FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;;
       request = FileIdBothDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(folder.fd(), request, buffer, sizeof buffer)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      errno = Errno(error);
      return false;
    }
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view wide(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (wide != L"." && wide != L"..") {
        Entry entry;
        entry.name = Narrow(wide);
        entry.inode = static_cast<std::uint64_t>(e->FileId.QuadPart);
        // A name surrogate (symbolic link, junction) leads elsewhere; other
        // reparse points (cloud files, deduplicated files) are the files
        // themselves. Wine gives its links no tag at all.
        const DWORD tag = e->EaSize;  // the reparse tag, for a reparse point
        if ((e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (tag == 0 || (tag & 0x20000000u) != 0)) {
          entry.kind = Entry::Kind::Link;
        } else if ((e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          entry.kind = Entry::Kind::Folder;
        } else {
          entry.kind = Entry::Kind::File;
        }
        entries.push_back(std::move(entry));
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

Entry::Kind Examine(const pagefiles::Folder& folder, const std::string& name, bool follow,
                    pagefiles::FileId& id, int& error) {
  pagefiles::win32::NameInfo info;
  unsigned long code = 0;
  if (!pagefiles::win32::Describe(folder, name, follow, info, code)) {
    error = Errno(code);
    return Entry::Kind::Unknown;
  }
  id = info.id;
  if (info.link && !follow) return Entry::Kind::Link;
  return info.folder ? Entry::Kind::Folder : Entry::Kind::File;
}

bool Matches(const std::string& pattern, const std::string& text) {
  std::string slashed = pattern;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return Glob(Upper(Wide(slashed)), Upper(Wide(text)));
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(Wide(path)); }
std::string Utf8(const std::filesystem::path& path) { return Narrow(path.native()); }

std::string NameBytes(const std::string& name) { return pagefiles::win32::NameUnits(name); }

// A folder made below --out-dir inherits what its parent's ACL passes on.
std::uint32_t FolderMode(const std::string&) { return 0777; }

std::optional<std::string> DanglingLink(const std::string&) { return std::nullopt; }

void WriteToDevice(const std::string& path, const std::vector<std::string_view>& pieces) {
  auto fail = [&](int error, std::string detail = {}) {
    const std::error_code code(error, std::generic_category());
    return pagefiles::PageFileError(pagefiles::FaultOf(code), path, code, std::move(detail));
  };
  Handle h = OpenPath(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (!h) throw fail(Errno(::GetLastError()));
  const DWORD type = ::GetFileType(h.get());
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    throw fail(EEXIST, "is no longer a device or a pipe; left as it was");
  }
  for (const auto piece : pieces) {
    if (!WriteAll(h.get(), piece)) throw fail(errno);
  }
}

std::FILE* OpenReportFile(const std::string& path,
                          const std::function<std::string(pagefiles::FileId)>& clash) {
  auto fail = [&](DWORD error) {
    return FatalError("--report-file " + Shown(path) + ": " + ErrorText(Errno(error)));
  };
  Handle h = OpenPath(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, OPEN_ALWAYS, 0);
  if (!h) throw fail(::GetLastError());
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  // The console or NUL may take the report and the pages alike.
  const PathInfo info = Describe(h.get());
  const std::string refused =
      info.kind == PathInfo::Kind::File ? clash(info.id) : std::string();
  if (!refused.empty()) {
    if (!existed) {  // created just now: bad usage leaves no file
      FILE_DISPOSITION_INFO remove{};
      remove.DeleteFile = TRUE;
      ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &remove, sizeof remove);
    }
    throw UsageError(refused);
  }
  if (info.kind == PathInfo::Kind::File && !::SetEndOfFile(h.get())) throw fail(::GetLastError());
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) throw fail(ERROR_TOO_MANY_OPEN_FILES);
  h.Release();
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    throw fail(ERROR_TOO_MANY_OPEN_FILES);
  }
  return file;
}

}  // namespace velqor::cli::system
