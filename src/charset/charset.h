// The narrow character set, in which page files are read, written and counted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velqor::charset {

namespace detail {
class MultibyteCounter;
}

// The narrow character set of the system the program runs on. On POSIX
// systems: the C library locale's codeset (as setlocale(LC_ALL, "") would pick
// it from the environment), UTF-8 when that locale is plain ASCII. On Windows:
// the ANSI code page (GetACP()); code page 936 counts GBK exactly as glibc does,
// so a Chinese page reports the same sizes on both systems.
class NarrowCharset {
 public:
  // Never throws: a set this system cannot count falls back to UTF-8.
  static NarrowCharset FromLocale();
  // "UTF-8", "GBK", and on POSIX systems any codeset iconv knows ("BIG5",
  // "SHIFT_JIS"...); on Windows "CP" and a code page number ("CP932",
  // "CP1252"). Throws std::invalid_argument for a set this system cannot
  // count.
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
  // Each system's part makes its sets through these.
  static NarrowCharset Utf8();
  static NarrowCharset SingleByte(std::string name);
  static NarrowCharset Multibyte(std::string name,
                                 std::shared_ptr<const detail::MultibyteCounter> counter,
                                 bool markupBytesAreCharacters);

  NarrowCharset(std::string name, std::shared_ptr<const detail::MultibyteCounter> counter,
                bool singleByte, bool markupBytesAreCharacters);

  std::string name_;
  // Null for UTF-8 and for single-byte sets, which need no system's help.
  std::shared_ptr<const detail::MultibyteCounter> multibyte_;
  bool singleByte_ = false;
  bool markupBytesAreCharacters_ = false;
};

}  // namespace velqor::charset
