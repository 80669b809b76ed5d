// Page files on disk: read whole, written whole, byte for byte.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velqor::pagefiles {

// Why a page file could not be read or written, in the terms a user acts on.
enum class Fault {
  NotFound,          // no such file, or a folder on the way is missing
  IsDirectory,       // the path names a folder
  NotADirectory,     // a component of the path is a regular file
  PermissionDenied,
  NotRegularFile,    // a device, pipe, socket...
  NoSpace,           // disk full or quota exceeded
  Other,             // any other system error; see code()
};

class PageFileError : public std::runtime_error {
 public:
  PageFileError(Fault fault, std::string path, std::error_code code);
  Fault fault() const noexcept { return fault_; }
  const std::string& path() const noexcept { return path_; }
  std::error_code code() const noexcept { return code_; }

 private:
  Fault fault_;
  std::string path_;
  std::error_code code_;
};

// The file's bytes, whole. Throws PageFileError.
std::string ReadPage(const std::string& path);

// Replaces the file's content with `text`, atomically: on any failure the file
// keeps its old content and nothing else is left behind. Throws PageFileError.
void WritePage(const std::string& path, std::string_view text);

// The narrow character set: the C library locale's codeset (after
// setlocale(LC_ALL, "")), UTF-8 when that locale is plain ASCII.
class NarrowCharset {
 public:
  static NarrowCharset FromLocale();
  static NarrowCharset Named(std::string codeset);  // "UTF-8", "GBK", "BIG5", "SHIFT_JIS"...

  const std::string& name() const noexcept { return name_; }

  // Characters in `bytes`: a sequence that decodes to one character counts
  // one, and so does a byte that begins no valid character.
  std::size_t Count(std::string_view bytes) const;

 private:
  explicit NarrowCharset(std::string name);
  std::string name_;
};

}  // namespace velqor::pagefiles
