// What the Windows part of the page files offers the programs beyond the
// shared interface: names and paths between the program's UTF-8 and Windows'
// UTF-16, Windows' errors in the layer's terms, and what a name in a folder
// held open is.
//
// Inside the program every name is UTF-8. Windows names are sequences of
// 16-bit units that need not be valid UTF-16: an unpaired surrogate is a
// legal file name there. Such a unit is carried through the program as the
// three bytes UTF-8 would give it if it were a character (the "WTF-8" form),
// so that every name Windows can give comes back to it unchanged; that form
// is not valid UTF-8, so reports show U+FFFD for it (with the name's UTF-16
// units in path_base64, see NameUnits).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "pagefiles/folder.h"

namespace velqor::pagefiles::win32 {

// UTF-16 units to UTF-8, unpaired surrogates in the three-byte form above.
std::string Narrow(std::wstring_view wide);

// UTF-8 (and the three-byte form of unpaired surrogates) to UTF-16 units. A
// byte that begins no sequence becomes U+FFFD.
std::wstring Wide(std::string_view utf8);

// A name's UTF-16 units as bytes, little-endian: what Windows stores.
std::string NameUnits(std::string_view utf8);

// `path` in the form Windows' file functions take whatever its length and
// whatever its names: absolute, with the \\?\ prefix (\\?\UNC\ for
// \\server\share), which turns off the 260-character limit and the old
// device names ("nul.html" is a file, not the NUL device). A device's own
// name ("NUL", "CON") and a path with a prefix come back as they are.
std::wstring LongPath(std::wstring_view path);

// A Windows error code (GetLastError()) as the page files give it: errno's
// value where one names it (ERROR_FILE_NOT_FOUND -> ENOENT...), else the code
// with Windows' own words.
std::error_code ErrorCode(unsigned long error);

// What `name` (one name) in `folder` is, opened relative to it: a link or
// junction itself unless `follow`. False with the Windows error in `error`.
struct NameInfo {
  bool folder = false;
  bool link = false;  // a symbolic link, a junction (not followed)
  FileId id;
};
bool Describe(const Folder& folder, const std::string& name, bool follow, NameInfo& info,
              unsigned long& error);

}  // namespace velqor::pagefiles::win32
