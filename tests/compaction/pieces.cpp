/*
 * Builds test pages by concatenating pieces of one fixed table, one input byte per piece, maps
 * four option bits to Options, and renders pages as printable ASCII.
 */
#include "pieces.h"

#include <array>
#include <cstdio>

namespace velqor::compaction::testing_pieces {
namespace {

using namespace std::string_view_literals;

// Some pieces appear twice, which doubles their odds of being picked by FromPieces.
constexpr std::array kPieces = {
    ">"sv,
    ">"sv,
    "\r"sv,
    "\n"sv,
    "\r\n"sv,
    "\r\n"sv,
    "\r\n\r\n"sv,
    ">\r\n"sv,
    " "sv,
    " "sv,
    "  "sv,
    "   "sv,
    "\t"sv,
    "<strong>"sv,
    "<STRONG>"sv,
    "<Strong>"sv,
    "<sTrong>"sv,
    "<strONG>"sv,
    "</strong>"sv,
    "</STRONG>"sv,
    "</Strong>"sv,
    "</sTRONG>"sv,
    "<strong class=\"x\">"sv,
    "<STRONG id=a>"sv,
    "<strong >"sv,
    "<blockquote>"sv,
    "<BLOCKQUOTE>"sv,
    "<Blockquote>"sv,
    "<BlockQuote>"sv,
    "<bLOCKQUOTE>"sv,
    "</blockquote>"sv,
    "</BLOCKQUOTE>"sv,
    "</Blockquote>"sv,
    "</blockQUOTE>"sv,
    "<blockquote cite=\"u\">"sv,
    "<"sv,
    "</"sv,
    "<s"sv,
    "<S"sv,
    "<b"sv,
    "<B"sv,
    "strong"sv,
    "STRONG"sv,
    "lockquote>"sv,
    "LOCKQUOTE>"sv,
    "trong>"sv,
    "<st"sv,
    "<bl"sv,
    "<b>"sv,
    "</b>"sv,
    "<ul>"sv,
    "<br>"sv,
    "<span>"sv,
    "<style>"sv,
    "/"sv,
    "a"sv,
    "Z"sv,
    "x"sv,
    "word"sv,
    "g"sv,
    "G"sv,
    "\x80"sv,
    "\xff"sv,
    "\xe4\xb8\xad"sv,
    "\xd6\xd0"sv,
    "\0"sv,
    "\0"sv,
};

}  // namespace

std::span<const std::string_view> Pieces() { return kPieces; }

std::string FromPieces(std::span<const std::uint8_t> choices) {
  std::string page;
  // The modulo lets every byte value pick some piece; an empty span gives an empty page.
  for (std::uint8_t choice : choices) page += kPieces[choice % kPieces.size()];
  return page;
}

Options OptionsFromBits(unsigned bits) {
  // Bit 0 sets the first member of Options, bit 1 the second, and so on in declaration order; bits
  // above 3 are ignored.
  return Options{(bits & 1u) != 0, (bits & 2u) != 0, (bits & 4u) != 0, (bits & 8u) != 0};
}

std::string Escaped(std::string_view page) {
  std::string out;
  for (char c : page) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal "\x0d" in the page cannot be mistaken for an
    // escaped CR byte.
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    }
  }
  return out;
}

}  // namespace velqor::compaction::testing_pieces
