#include "charset_testing.h"

namespace velqor::charset::charset_testing {

// The ANSI code pages of Windows' double-byte locales, and one single-byte.
const std::vector<SetCase>& Sets() {
  static const std::vector<SetCase> sets = {
      {"UTF-8", {"\xE7\xBD\x91", "\xC3\xA9", "\xF0\x9F\x98\x80"}, true},
      {"GBK", {"\xCD\xF8", "\x81\x40", "\x81\x7E", "\xFE\x4F"}, true},
      {"CP950", {"\xBA\xF4", "\xA4\x40", "\xA4\x73", "\xF9\x7E"}, true},
      {"CP932", {"\x83\x45", "\x83\x40", "\x82\x73", "\xB1", "\xE0\x40"}, true},
      {"CP949", {"\xB0\xA1", "\x81\x41", "\x81\x73"}, true},
      {"CP1252", {"\xE9", "\xFF", "\x80"}, true},
      // Johab: '<' and '>' may trail a lead byte, so the text is counted
      // again; the answer must be right all the same.
      {"CP1361", {"\x88\x61", "\xD9\x3C", "\xD9\x3E"}, false},
  };
  return sets;
}

}  // namespace velqor::charset::charset_testing
