// Inside the page-files layer, on every system: what a backup of a page
// rewritten in place holds, and what a later run does with one it meets
// (pagefiles/backup.h tells the whole story). Each system's part opens,
// reads, writes and removes the files. Not for use outside src/pagefiles/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pagefiles/backup.h"
#include "pagefiles/internal.h"

namespace velqor::pagefiles::detail {

// ".velqor-<inode>.bak": beside its page.
std::string BesideName(std::uint64_t inode);
// "<device>-<inode>.bak": in the user's state folder.
std::string StateName(std::uint64_t device, std::uint64_t inode);

std::uint64_t HashOf(Pieces pieces);

// A rewrite in place that failed with `failure` after its page changed:
// the page's old bytes were put back (`putBack`, its backup then removed),
// or they are kept in the backup, which the message names.
[[noreturn]] inline void ThrowRewriteFailed(const std::string& display, std::error_code failure,
                                            bool putBack, const std::string& backupDisplay) {
  if (putBack) Throw(display, failure);
  Throw(display, failure,
        failure.message() + "; the old bytes could not all be put back and are kept in " +
            backupDisplay);
}

// What a backup says of itself, before the page's old bytes.
struct BackupHeader {
  char magic[16];
  std::uint64_t inode;
  std::uint64_t device;
  std::uint64_t oldSize;
  std::uint64_t oldHash;
  std::uint64_t newSize;
  std::uint64_t newHash;
  std::uint64_t pathSize;  // then the page's name (beside it) or absolute path (state folder)
};

// The header of a backup of the page (`device`, `inode`) holding `before`, to
// be rewritten as `after`, whose place is `location`. Write its bytes, then
// `location`, then `before`.
BackupHeader MakeHeader(std::uint64_t device, std::uint64_t inode, std::string_view before,
                        Pieces after, std::string_view location);
inline std::string_view Bytes(const BackupHeader& header) {
  return {reinterpret_cast<const char*>(&header), sizeof header};
}

// The page a backup names, opened for reading and writing by the system's
// part.
class BackupPage {
 public:
  virtual ~BackupPage() = default;
  // Whether it is a regular file with the backup's inode (file index).
  virtual bool IsFile(std::uint64_t inode) const = 0;
  // Its bytes, whole. Throws PageFileError naming `display`.
  virtual std::string Read(const std::string& display) = 0;
  // Puts `old` back and checks that it is there; false with the system's
  // reason in `error`.
  virtual bool PutBack(const std::string& old, const std::string& display,
                       std::error_code& error) = 0;
};

// What to do about a backup whose bytes are `backup`: judges the page that
// `openPage` opens (null when it cannot), restores it where it was left half
// written, and calls `removeBackup` once the backup is no longer needed (not
// with `dryRun`). Never throws.
Recovery RecoverFrom(const std::string& backup, const std::string& backupDisplay, bool dryRun,
                     const std::function<std::unique_ptr<BackupPage>(const std::string&)>& openPage,
                     const std::function<std::string(const std::string&)>& showPage,
                     const std::function<void()>& removeBackup);

}  // namespace velqor::pagefiles::detail
