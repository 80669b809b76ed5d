// Counting GBK characters in the browser exactly as the desktop tools count
// them with glibc's converter: the browser's C library has a GBK table of its
// own that reads some user-defined codes as characters where glibc does not.
#pragma once

#include <cstddef>
#include <string_view>

namespace velqor::web {

// Whether glibc reads the two bytes as one GBK character.
bool GbkPair(unsigned char lead, unsigned char trail);

// A pair that is one character counts one; every other byte counts one, and
// reading goes on from the byte after it.
std::size_t CountGbk(std::string_view bytes);

}  // namespace velqor::web
