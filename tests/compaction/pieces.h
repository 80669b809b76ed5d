// Inputs built from the pieces that matter to the compaction passes, shared by the
// differential test and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "compaction/compaction.h"

namespace velqor::compaction::testing_pieces {

// '>', CR, LF, spaces, the tags in several letter cases, with and without
// attributes, fragments of tags, letters, bytes above 0x7F and NUL.
std::span<const std::string_view> Pieces();

// Each byte picks one piece.
std::string FromPieces(std::span<const std::uint8_t> choices);

// The low four bits pick the options.
Options OptionsFromBits(unsigned bits);

// Printable form of a page for failure messages.
std::string Escaped(std::string_view page);

}  // namespace velqor::compaction::testing_pieces
