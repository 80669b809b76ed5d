// The narrow character set, in which page files are read, written and counted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velqor::pagefiles {

// The narrow character set: the C library locale's codeset (as
// setlocale(LC_ALL, "") would pick it from the environment), UTF-8 when that
// locale is plain ASCII.
class NarrowCharset {
 public:
  // Never throws: a codeset the C library cannot convert falls back to UTF-8.
  static NarrowCharset FromLocale();
  // "UTF-8", "GBK", "BIG5", "SHIFT_JIS"... Throws std::invalid_argument for a
  // codeset iconv does not know.
  static NarrowCharset Named(std::string codeset);

  const std::string& name() const noexcept { return name_; }

  // Characters in `bytes`: a sequence that decodes to one character counts
  // one, and so does a byte that begins no valid character. Safe to call from
  // several threads at once.
  std::size_t Count(std::string_view bytes) const;

  // Whether the bytes below 0x80 are whole characters wherever a character
  // may begin, and none of CR, LF, TAB, space, '/', '<', '>' can continue
  // another: UTF-8, single-byte sets, GBK, GB18030, Big5, Shift-JIS and the
  // EUC sets. Then text may be counted in parts cut before a '<', and the
  // compaction passes take out exactly one character per byte they remove
  // (see compaction::Changes).
  bool MarkupBytesAreCharacters() const noexcept { return markupBytesAreCharacters_; }

 private:
  enum class Kind { Utf8, SingleByte, Iconv };
  NarrowCharset(std::string name, Kind kind);
  std::string name_;
  Kind kind_;
  bool markupBytesAreCharacters_ = false;
};

}  // namespace velqor::pagefiles
