// Replacing page files without losing, leaking or changing anything but the
// bytes.
//
// Every form here keeps these promises, on POSIX systems (posix/) as on
// Windows (win32/):
//
//   * A page replaced by rename is old or new, never half-written, whatever
//     happens: a full disk, a file-size limit, a signal, a kill, a power cut.
//     The new bytes are on disk before the page's name points at them, and
//     the folder is flushed after; a call that returns without an error means
//     "replaced".
//   * A page a rename would change (other hard links, an owner this process
//     may not give, attributes or inode flags a new file cannot be given, a
//     folder that takes no new file) is rewritten in place, behind a backup
//     of its old bytes that is flushed before the first byte changes and
//     removed once the new bytes are flushed. A failure puts the old bytes
//     back; a kill or a power cut in the middle leaves the backup, and the
//     next run that meets it puts the page right (pagefiles/backup.h).
//   * Nobody who could not read the page can read its new bytes meanwhile:
//     the temporary is created unnamed (O_TMPFILE) or private (0600), and gets
//     the page's owner, group, mode, ACL, other extended attributes and inode
//     flags before it has a name. A new file gets the mode it is made from
//     (WriteOptions::sourceMode) less the umask, never more.
//   * A temporary has a name only for the moment between its flush and its
//     rename, and is locked (an open file description lock) while it has one;
//     a caught signal removes it, and after a kill the next run over its
//     folder removes it once nobody holds its lock (pagefiles/backup.h). The
//     backup of a page rewritten in place is the one file a kill or a power
//     cut may leave until then.
//
// In Windows' terms: pages are read shared for reading, writing and removal;
// the temporary is a hidden file beside the page, created readable by this
// user alone and at once marked for removal (FileDispositionInfo), so that
// it goes when its handle closes, whatever ends the program; it is written,
// flushed (FlushFileBuffers, each file: Windows has no flush of a volume
// short of an administrator's), unmarked and put in the page's place by
// ReplaceFileW, which gives it the page's ACL and streams (the attributes
// and creation time are given before), or by MoveFileExW with
// MOVEFILE_WRITE_THROUGH for a new file. Only a kill in the microseconds
// between its unmarking and its rename leaves it; a later run removes it once
// no program holds it open. A page with other hard links, one whose owner a
// new file would not have, or one this user may write but not remove is
// rewritten in place behind a backup, as above. A read-only page and one
// another program holds without sharing it are refused with a message that
// says so, and left as they were. A new output gets what its folder's ACL
// passes on, as any new file there. There are no inode flags, and no OFD
// locks: a live run's temporary is told from a left one by being open.
//
// Failures are PageFileError, naming the page and, where the cause lies
// elsewhere (a folder that is not writable, a link that points nowhere), the
// thing that is at fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pagefiles/folder.h"
#include "pagefiles/pagefiles.h"

namespace velqor::pagefiles {

// The new bytes of a page as consecutive pieces, written as one file without
// joining them first:
//
//   const std::string_view halves[] = {firstHalf, secondHalf};
//   WritePage("a.html", halves);
using Pieces = std::span<const std::string_view>;

struct WriteOptions {
  // When set, the page is replaced only if it is still this file (device,
  // inode, size, modification time, as ReadPage reported them). Otherwise the
  // page is left alone and PageFileError comes with Fault::Other and code
  // PageErrc::kChanged ("changed since it was read; left as it was").
  std::optional<FileIdentity> expected;
  // The mode of the file a new output is made from: a file that did not
  // exist gets it less the umask (set-ID bits dropped), as `cp` gives a copy,
  // so an output never grants more than its source. Unset: 0666 less the
  // umask, as any new file. An existing file keeps its own mode.
  std::optional<std::uint32_t> sourceMode;
  // For WritePageBelow and StageBelow: the modes of the source folders that
  // the folders of `relative` mirror, outermost first. A folder that has to
  // be created gets its source's mode less the umask (0777 less the umask
  // where none is given).
  std::vector<std::uint32_t> sourceFolderModes;
};

namespace detail {
struct Attributes;
}

// A page read in an open folder, with what its replacement has to keep.
struct PageInFolder {
  FolderRef folder;
  std::string name;     // in `folder`
  std::string display;  // as messages show it
  FileIdentity identity;
  std::shared_ptr<const detail::Attributes> attributes;  // set when read for replacing
};

// Reads the page `name` of `folder`, never through a symbolic link
// (PageErrc::kLinkRefused); with `expected`, only if it is still that file
// (PageErrc::kChanged). With `page`, fills it in; `forReplacing` also keeps
// what a replacement must keep (its attributes and inode flags), and
// PageBatch::StageOver then replaces the page in that same folder, only if
// unchanged. One open, one stat and (for a page read whole at once) one
// read. Throws PageFileError.
std::string ReadPageIn(const FolderRef& folder, const std::string& name, std::string display,
                       PageInFolder* page = nullptr, std::optional<FileId> expected = std::nullopt,
                       bool forReplacing = true);

// Replaces (or creates) the file at `path`. The path is the user's own words:
// a symbolic link is followed as open() would follow it, the final link too,
// and the link stays a link; a link that points nowhere creates its target,
// as `>` in the shell does. Throws PageFileError.
//
//   WritePage("site/a.html", pieces);
//   WritePage("site/a.html", pieces, options);  // options.expected = what ReadPage saw
void WritePage(const std::string& path, Pieces pieces, const WriteOptions& options = {});

// An output folder, opened once; pages are then written below it by relative
// paths that never follow a symbolic link, so a link planted inside it (the
// page or any folder on the way) cannot send a write elsewhere.
//
//   OutputFolder out = OutputFolder::Open("site-min");
//   WritePageBelow(out, "docs/index.html", pieces);  // creates docs/ if missing
//
// Outputs below a folder are always replaced by rename, never written into: a
// hard link planted there must not lead a write to another file.
class OutputFolder {
 public:
  // Opens `path`, creating it and its missing parents (as mkdir -p). The user
  // named it, so links on the way to it are followed; a link that points
  // nowhere is an error that says so. Throws PageFileError.
  static OutputFolder Open(const std::string& path);

  OutputFolder(OutputFolder&&) noexcept;
  OutputFolder& operator=(OutputFolder&&) noexcept;
  ~OutputFolder();

  const std::string& path() const noexcept;
  // An O_DIRECTORY descriptor (POSIX), a folder's HANDLE (Windows); owned by
  // this object.
  NativeHandle fd() const noexcept;

 private:
  OutputFolder(std::string path, NativeHandle fd);
  std::string path_;
  NativeHandle fd_ = kNoHandle;
};

// Writes `relative` (e.g. "docs/index.html": no leading '/', no "..") below
// `root`, creating its folders on the way. A symbolic link anywhere on the way
// is refused: PageFileError with code PageErrc::kLinkRefused. Error paths read
// as root.path() + "/" + relative.
void WritePageBelow(const OutputFolder& root, const std::string& relative, Pieces pieces,
                    const WriteOptions& options = {});

// How a group's new bytes are made durable before its renames. The guarantee
// is the same for all; only the cost differs. (Windows flushes each file in
// Stage whatever is asked.) Measured with
// tests/pagefiles/batch_tool.cpp on 10,000 pages of 10 KB on ext4, one group,
// two threads: syncfs 0.4-0.7 s, fsync of each 2.8-4.1 s, fdatasync of each
// 5.1-6.0 s, one WritePage per page 8-43 s (a busy shared machine).
enum class FlushMethod {
  kSyncfs,         // one syncfs() per file system at Commit (the default)
  kFdatasyncEach,  // fdatasync() of each temporary in Stage, on the caller's thread
  kFsyncEach,      // fsync() of each temporary in Stage, as a single WritePage does
};

struct BatchOptions {
  FlushMethod flush = FlushMethod::kSyncfs;
};

// Many pages replaced together, with a few flushes per group instead of two
// per page. Stage() may be called from several threads at once; Commit() from
// one thread after every Stage() call has returned.
//
//   PageBatch batch;
//   // On worker threads:
//   PageBatch::Ticket t = batch.Stage("a.html", pieces, options);
//   PageBatch::Ticket u = batch.StageBelow(out, "docs/b.html", pieces);
//   // Then, on one thread:
//   std::vector<PageBatch::Result> results = batch.Commit();
//   if (results[t].error) report(*results[t].error);
//
// Stage writes each page's new bytes to an unnamed temporary. Commit flushes
// them all, then names and renames one page at a time, then flushes each
// folder once. A kill or power cut at any moment leaves every page old or new
// and at most one named `.velqor-` temporary per committing thread. Pages
// rewritten in place (see above) are written and flushed in Stage itself and
// reported done by Commit. Each staged page holds a descriptor, and each of
// its folders one, until Commit: keep a group within the descriptor limit.
// A batch destroyed without Commit leaves every page as it was.
class PageBatch {
 public:
  using Ticket = std::size_t;  // 0, 1, 2... in the order Stage() returned
  struct Result {
    std::string path;                    // as the page was named to Stage
    std::optional<PageFileError> error;  // empty: replaced, and durable
  };

  explicit PageBatch(BatchOptions options = {});
  PageBatch(const PageBatch&) = delete;
  PageBatch& operator=(const PageBatch&) = delete;
  ~PageBatch();

  // Writes the page's temporary. Throws PageFileError if it cannot be staged;
  // the page is then left alone and the batch goes on without it.
  Ticket Stage(const std::string& path, Pieces pieces, const WriteOptions& options = {});
  Ticket StageBelow(const OutputFolder& root, const std::string& relative, Pieces pieces,
                    const WriteOptions& options = {});
  // Replaces the page that ReadPageIn read, in its folder, if it is still the
  // file that was read.
  Ticket StageOver(const PageInFolder& page, Pieces pieces);

  // Replaces every staged page; one result per ticket. The batch is empty
  // afterwards and may be used for the next group.
  std::vector<Result> Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velqor::pagefiles
