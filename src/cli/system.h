// What the companion asks of the system it runs on, in one place: standard
// streams, what a path or a name in a folder is, a folder's names, how names
// match patterns, lists, the report file, devices. Each system's part lies
// beside: posix/ and win32/. Names are UTF-8 (on POSIX systems, the bytes of
// the name as they are).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pagefiles/folder.h"

namespace velqor::cli {

// The program, once the system's own entry point (main, wmain) has the
// arguments in UTF-8 and the standard streams ready.
int Main(int argc, char** argv);

}  // namespace velqor::cli

namespace velqor::cli::system {

// What separates the parts of a path the user gives: "/" on POSIX systems,
// "\\/" on Windows. The first is what a search puts between a folder and a
// name in it.
std::string_view Separators();

// What a path leads to, links followed.
struct PathInfo {
  enum class Kind { None, File, Folder, Device, Other };  // Device: a character device or a pipe
  Kind kind = Kind::None;
  pagefiles::FileId id;
  int error = 0;  // errno's value, with Kind::None
};
PathInfo Examine(const std::string& path);

// What standard input (0) or output (1) is.
PathInfo Standard(int stream);

// The width of the terminal standard error shows on, or nothing when it is
// not a terminal (a pipe, a file): the progress line is drawn only there.
std::optional<unsigned> ErrorTerminalColumns();

// Standard input, read to its end; throws std::system_error.
std::string ReadStandardInput();
// All of `bytes` to standard output; false with errno set.
bool WriteStandardOutput(std::string_view bytes);

// A --files-from list, read to its end: the file `path`, or standard input
// for "-". Throws std::system_error. Then its text as UTF-8 names separated
// by newlines or NULs (on Windows, a list in UTF-16 with its byte order mark
// is decoded, and a UTF-8 one loses its mark).
std::string ReadList(const std::string& path);
std::string ListText(std::string bytes);

// A name in a folder, as a listing tells it.
struct Entry {
  enum class Kind { Unknown, File, Folder, Link, Other };
  std::string name;
  Kind kind = Kind::Unknown;
  std::uint64_t inode = 0;  // the file it names (a link's target's on Windows)
};
// The names in `folder` but "." and "..", in name order. False with errno set.
bool List(const pagefiles::Folder& folder, std::vector<Entry>& entries);
// What the name `name` in `folder` is, following a link when `follow`:
// Unknown with `error` set when it cannot be told (gone: ENOENT).
Entry::Kind Examine(const pagefiles::Folder& folder, const std::string& name, bool follow,
                    pagefiles::FileId& id, int& error);

// Whether `text` matches the shell pattern `pattern` (*, ?, [...]), as
// fnmatch() without flags does; on Windows without regard to letter case and
// with '\\' in the pattern standing for '/'.
bool Matches(const std::string& pattern, const std::string& text);

// Paths between UTF-8 and std::filesystem (whose narrow strings are the ANSI
// code page's on Windows).
std::filesystem::path FsPath(const std::string& path);
std::string Utf8(const std::filesystem::path& path);

// A name's exact bytes, for the JSON report's *_base64 fields: the name
// itself on POSIX systems, its UTF-16 units (little-endian) on Windows.
std::string NameBytes(const std::string& name);

// The permission bits of the folder at `path` (POSIX); 0777 where there are
// none to copy.
std::uint32_t FolderMode(const std::string& path);

// `path` is a symbolic link to something that does not exist: its target.
std::optional<std::string> DanglingLink(const std::string& path);

// Writes `pieces` straight to the character device or pipe at `path` (-o
// /dev/null, -o NUL). Throws pagefiles::PageFileError.
void WriteToDevice(const std::string& path, const std::vector<std::string_view>& pieces);

// Opens the report file without truncating it, asks `clash` (with the file's
// identity; not for a terminal or another device) whether it may be written,
// and only then empties it. Throws FatalError when it cannot be opened,
// UsageError with `clash`'s words (and no file left that was made just now).
std::FILE* OpenReportFile(const std::string& path,
                          const std::function<std::string(pagefiles::FileId)>& clash);

}  // namespace velqor::cli::system
