// Reading a page whole by its path, on Windows.
#include <algorithm>
#include <cerrno>

#include "pagefiles/pagefiles.h"
#include "win32.h"

namespace velqor::pagefiles {

using detail::Errno;
using detail::Handle;
using detail::Throw;
using detail::ThrowWin32;

std::string ReadPage(const std::string& path) { return ReadPage(path, nullptr); }

std::string ReadPage(const std::string& path, FileIdentity* identity, std::size_t chunk) {
  if (path.empty()) {
    Throw(path, Errno(ENOENT), "an empty name names no file");
  }
  if (chunk == 0) chunk = kReadChunk;
  const std::wstring wide = win32::LongPath(win32::Wide(path));
  // Shared for reading, writing and removal, as the system's own tools open
  // files: a page open in an editor is read, not refused.
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      Throw(path, Errno(EISDIR));
    }
    ThrowWin32(path, error);
  }
  // A pipe, the console or a device is refused rather than waited on.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw PageFileError(Fault::NotRegularFile, path, Errno(EINVAL));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!detail::Describe(file.get(), info)) ThrowWin32(path, ::GetLastError());
  if (detail::IsFolder(info)) Throw(path, Errno(EISDIR));

  // One allocation of the size the file has now; the loop still copes with a
  // file that grows or shrinks while it is read.
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(detail::SizeOf(info)));
  } catch (const std::exception&) {  // bad_alloc or length_error: too big for memory
    Throw(path, Errno(ENOMEM));
  }
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // Probe for growth with a small read before growing the buffer.
      char probe[4096];
      DWORD got = 0;
      if (!::ReadFile(file.get(), probe, sizeof probe, &got, nullptr)) {
        ThrowWin32(path, ::GetLastError());
      }
      if (got == 0) break;
      try {
        bytes.append(probe, got);
        filled = bytes.size();
        bytes.resize(filled + filled / 2 + 4096);
      } catch (const std::exception&) {
        Throw(path, Errno(ENOMEM));
      }
      continue;
    }
    const std::size_t want = std::min({bytes.size() - filled, chunk, kReadChunk});
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(want), &got, nullptr)) {
      ThrowWin32(path, ::GetLastError());
    }
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  // The file as it was before the read: if it changed while it was read, a
  // replacement expecting this identity is refused rather than losing the edit.
  if (identity != nullptr) *identity = detail::IdentityOf(info);
  return bytes;
}

}  // namespace velqor::pagefiles
