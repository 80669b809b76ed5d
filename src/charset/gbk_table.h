// GBK as glibc's converter reads it, from a table made once from glibc: the
// browser's C library and Windows' code page 936 each read some user-defined
// codes as characters where glibc does not, and a page must report the same
// size on every system.
#pragma once

#include <cstddef>
#include <string_view>

#include "charset/multibyte.h"

namespace velqor::charset {

// Whether glibc reads the two bytes as one GBK character.
bool GbkPair(unsigned char lead, unsigned char trail);

// The pairs above as a table to count with.
const detail::PairTable& GbkTable();

// A pair that is one character counts one; every other byte counts one, and
// reading goes on from the byte after it.
std::size_t CountGbk(std::string_view bytes);

}  // namespace velqor::charset
