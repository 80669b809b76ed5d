// Names and paths between the program's UTF-8 and Windows' UTF-16.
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

namespace velqor::pagefiles::win32 {

// UTF-16 units to UTF-8, unpaired surrogates in the three-byte form above.
std::string Narrow(std::wstring_view wide);

// UTF-8 (and the three-byte form of unpaired surrogates) to UTF-16 units. A
// byte that begins no sequence becomes U+FFFD.
std::wstring Wide(std::string_view utf8);

// A name's UTF-16 units as bytes, little-endian: what Windows stores.
std::string NameUnits(std::string_view utf8);

// `path` in the form Windows' file functions take whatever its length: one
// longer than the classic limit is made absolute and given the \\?\ prefix
// (\\?\UNC\ for \\server\share), which turns off the 260-character limit.
// Shorter paths, device names and paths with the prefix come back as they are.
std::wstring LongPath(std::wstring_view path);

}  // namespace velqor::pagefiles::win32
