// Page files on disk: read whole, written whole, byte for byte.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "pagefiles/charset.h"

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

// The fault in a few English words, e.g. "no such file or folder".
std::string_view FaultText(Fault fault);

// The fault a system error stands for (ENOENT -> NotFound, ENOSPC -> NoSpace...).
Fault FaultOf(std::error_code code);

class PageFileError : public std::runtime_error {
 public:
  // what() reads "<path>: <reason>".
  PageFileError(Fault fault, std::string path, std::error_code code);
  Fault fault() const noexcept { return fault_; }
  const std::string& path() const noexcept { return path_; }
  std::error_code code() const noexcept { return code_; }
  // The reason alone, without the path: FaultText, or the system's own words
  // for Other.
  std::string reason() const;

 private:
  Fault fault_;
  std::string path_;
  std::error_code code_;
};

// The file's bytes, whole. Only regular files are read: a pipe or device is
// refused rather than waited on. Throws PageFileError.
std::string ReadPage(const std::string& path);

// Replaces the file's content with `text`, atomically: on any failure the file
// keeps its old content and nothing else is left behind. The new file keeps the
// old one's permission bits (a new file gets the umask's). A symbolic link is
// followed and its target replaced, so the link stays a link. Throws
// PageFileError.
void WritePage(const std::string& path, std::string_view text);

}  // namespace velqor::pagefiles
