#include "charset_testing.h"

namespace velqor::charset::charset_testing {

const std::vector<SetCase>& Sets() {
  static const std::vector<SetCase> sets = {
      {"UTF-8", {"\xE7\xBD\x91", "\xC3\xA9", "\xF0\x9F\x98\x80"}, true},
      {"GBK", {"\xCD\xF8", "\x81\x40", "\x81\x7E", "\xFE\x4F"}, true},
      {"GB18030", {"\xCD\xF8", "\x81\x30\x81\x30", "\x81\x40", "\x95\x32\x82\x36"}, true},
      {"BIG5", {"\xBA\xF4", "\xA4\x40", "\xA4\x73", "\xF9\x7E"}, true},
      {"BIG5-HKSCS", {"\xBA\xF4", "\x88\x62", "\x88\x64", "\xA4\x40"}, true},
      {"SHIFT_JIS", {"\x83\x45", "\x83\x40", "\x82\x73", "\xB1", "\xE0\x40"}, true},
      {"EUC-JP", {"\xA4\xA2", "\x8E\xB1", "\x8F\xB0\xA1"}, true},
      {"EUC-KR", {"\xB0\xA1", "\xC7\xD1"}, true},
      {"CP949", {"\xB0\xA1", "\x81\x41", "\x81\x73"}, true},
      {"ISO-8859-1", {"\xE9", "\xFF"}, true},
      // Sets whose markup bytes may continue another character are counted
      // again; the answer must be right all the same.
      {"JOHAB", {"\x88\x61", "\xD9\x3C", "\xD9\x3E"}, false},
  };
  return sets;
}

}  // namespace velqor::charset::charset_testing
