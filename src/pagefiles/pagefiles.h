// Page files on disk: read whole, written whole, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <time.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velqor::pagefiles {

// Why a page file could not be read or written, in the terms a user acts on.
enum class Fault {
  NotFound,       // no such file, or a folder on the way is missing
  IsDirectory,    // the path names a folder
  NotADirectory,  // a component of the path is a regular file
  PermissionDenied,
  NotRegularFile,  // a device, pipe, socket...
  NoSpace,         // disk full or quota exceeded
  Other,           // any other system error; see code()
};

// Reasons of our own that no errno names. They come as codes of PageCategory()
// with Fault::Other, so callers that switch on Fault need no new case.
enum class PageErrc {
  kChanged = 1,    // the page is no longer the file that was read
  kLinkRefused,    // a symbolic link where none may be followed
  kOutsideFolder,  // a relative path that would leave its output folder
};
const std::error_category& PageCategory() noexcept;
std::error_code make_error_code(PageErrc errc) noexcept;

}  // namespace velqor::pagefiles

// So that `error.code() == PageErrc::kChanged` reads as it should.
template <>
struct std::is_error_code_enum<velqor::pagefiles::PageErrc> : std::true_type {};

namespace velqor::pagefiles {

// The fault in a few English words, e.g. "no such file or folder".
std::string_view FaultText(Fault fault);

// The fault a system error stands for (ENOENT -> NotFound, ENOSPC -> NoSpace...).
Fault FaultOf(std::error_code code);

class PageFileError : public std::runtime_error {
 public:
  // what() reads "<path>: <reason>". A non-empty `detail` is the reason in
  // words naming the real cause ("no folder dir/ to create it in"); the fault
  // and code stay what callers branch on.
  PageFileError(Fault fault, std::string path, std::error_code code, std::string detail = {});
  Fault fault() const noexcept { return fault_; }
  const std::string& path() const noexcept { return path_; }
  std::error_code code() const noexcept { return code_; }
  // The reason alone, without the path: the detail if there is one, else
  // FaultText, or the system's own words for Other.
  std::string reason() const;

 private:
  Fault fault_;
  std::string path_;
  std::error_code code_;
  std::string detail_;
};

// Which file a path led to when it was read, to tell later whether the page
// was changed or replaced meanwhile (an editor saving, an append). On POSIX
// systems the device and inode numbers; on Windows the volume's serial number
// and the file index (GetFileInformationByHandle).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  timespec modified{};
  // Its permission bits then (POSIX), for an output made from it; not part of
  // what tells one file from another. Windows: its file attributes.
  std::uint32_t mode = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

// The most one read() call is asked for; Linux moves a little under 2 GiB per
// call at most, so a page larger than that takes several.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 30;

// The file's bytes, whole. Only regular files are read: a pipe or device is
// refused rather than waited on. Throws PageFileError.
std::string ReadPage(const std::string& path);

// The same, also telling which file was read (as it was once read whole), so
// that a later WritePage can refuse to replace a page that changed since:
//
//   FileIdentity id;
//   std::string page = ReadPage("a.html", &id);
//   WriteOptions options;
//   options.expected = id;
//   WritePage("a.html", Compact(page), options);  // refuses if a.html changed
//
// `chunk` caps each read() call; tests make it small to exercise the loop.
std::string ReadPage(const std::string& path, FileIdentity* identity,
                     std::size_t chunk = kReadChunk);

// Replaces the file's content with `text`: on any failure the file keeps its
// old content and nothing else is left behind. The page keeps its owner,
// group, mode, ACL and other extended attributes (a new file gets what a plain
// creation gives it). A symbolic link is followed and its target replaced, so
// the link stays a link. The full contract, and the forms that take pieces,
// an expected identity or an output folder, are in pagefiles/replace.h.
// Throws PageFileError.
void WritePage(const std::string& path, std::string_view text);

}  // namespace velqor::pagefiles
