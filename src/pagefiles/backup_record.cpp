/*
 * Builds and judges the backups made before a page is rewritten in place. MakeHeader records the
 * page's device and inode, plus the size and hash of its old bytes and of the bytes about to
 * replace them. The writer stores that header, then the page's location, then the old bytes.
 * RecoverFrom reads such a backup back, compares the page as it now stands with both hashes, and
 * then restores it, drops the backup or keeps it; the system's part supplies callbacks that open
 * the page, show its name and remove the backup.
 */
#include "pagefiles/backup_record.h"

#include <cstring>

namespace velqor::pagefiles {
namespace detail {
namespace {

// Fifteen characters and the closing NUL fill all 16 bytes, and the comparison covers all 16.
constexpr char kMagic[16] = "velqor-backup-1";
constexpr std::string_view kPrefix = ".velqor-";

// Wraps the one view as a one-piece list so that old bytes go through the same hash function as
// the pieces of a rewrite.
std::uint64_t HashOf(std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  return detail::HashOf(Pieces(pieces));
}

}  // namespace

std::string BesideName(std::uint64_t inode) {
  return std::string(kPrefix) + std::to_string(inode) + ".bak";
}

std::string StateName(std::uint64_t device, std::uint64_t inode) {
  return std::to_string(device) + "-" + std::to_string(inode) + ".bak";
}

std::uint64_t HashOf(Pieces pieces) {
  StableHash hash;
  for (const auto piece : pieces) hash.Add(piece);
  return hash.Finish();
}

// The sizes let RecoverFrom tell a backup cut short from a whole one, and the hashes let it tell
// the page's old and new states apart.
BackupHeader MakeHeader(std::uint64_t device, std::uint64_t inode, std::string_view before,
                        Pieces after, std::string_view location) {
  BackupHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.inode = inode;
  header.device = device;
  header.oldSize = before.size();
  header.oldHash = HashOf(before);
  header.newSize = TotalSize(after);
  header.newHash = HashOf(after);
  header.pathSize = location.size();
  return header;
}

Recovery RecoverFrom(const std::string& bytes, const std::string& backupDisplay, bool dryRun,
                     const std::function<std::unique_ptr<BackupPage>(const std::string&)>& openPage,
                     const std::function<std::string(const std::string&)>& showPage,
                     const std::function<void()>& removeBackup) {
  Recovery r;
  r.backup = backupDisplay;
  // Every outcome except Kept and WouldRestore ends with the backup removed, and a dry run never
  // removes anything.
  auto done = [&](Recovery::Outcome outcome, std::string message) {
    r.outcome = outcome;
    r.message = std::move(message);
    if (outcome != Recovery::Outcome::Kept && outcome != Recovery::Outcome::WouldRestore &&
        !dryRun) {
      removeBackup();
    }
    return r;
  };
  BackupHeader header{};
  // The header is copied only once the size test passes, and the total must match exactly. With
  // the 72-byte header, pathSize 10 and oldSize 100, only a file of exactly 182 bytes counts as
  // whole; anything shorter or longer is treated as cut short.
  const bool whole =
      bytes.size() >= sizeof header &&
      (std::memcpy(&header, bytes.data(), sizeof header),
       std::memcmp(header.magic, kMagic, sizeof kMagic) == 0) &&
      bytes.size() == sizeof header + header.pathSize + header.oldSize;
  const std::string location =
      whole ? bytes.substr(sizeof header, header.pathSize) : std::string();
  const std::string_view old =
      whole ? std::string_view(bytes).substr(sizeof header + header.pathSize) : std::string_view();
  r.page = whole ? showPage(location) : std::string("(unknown page)");
  // Old bytes whose hash differs from the recorded one also mean the backup was never finished, so
  // the page was never touched.
  if (!whole || HashOf(old) != header.oldHash) {
    // Cut short while it was made: the page was never touched.
    if (dryRun) {
      return done(Recovery::Outcome::WouldRestore,
                  "would remove the incomplete backup " + backupDisplay);
    }
    return done(Recovery::Outcome::Incomplete,
                "removed " + backupDisplay + ", an incomplete backup left by an interrupted run");
  }
  const std::unique_ptr<BackupPage> page = openPage(location);
  // A missing page, or a different file now at that place, must not receive these old bytes.
  if (!page || !page->IsFile(header.inode)) {
    return done(Recovery::Outcome::Kept,
                r.page + ": an interrupted rewrite left its old bytes in " + backupDisplay +
                    ", but the page is no longer the file they came from; compare the two, then "
                    "remove the backup");
  }
  std::string now;
  try {
    now = page->Read(r.page);
  } catch (const PageFileError& e) {
    return done(Recovery::Outcome::Kept,
                std::string(e.what()) + " (its backup is " + backupDisplay + ")");
  }
  // This test comes before the one against the old bytes, so a rewrite that left the bytes
  // identical reports Finished.
  if (now.size() == header.newSize && HashOf(now) == header.newHash) {
    if (dryRun) {
      return done(Recovery::Outcome::WouldRestore,
                  "would remove " + backupDisplay + ", the backup of " + r.page +
                      ", which was rewritten whole");
    }
    return done(Recovery::Outcome::Finished,
                "removed " + backupDisplay + ": " + r.page +
                    " had been rewritten whole before its run was interrupted");
  }
  if (now == old) {
    if (dryRun) {
      return done(Recovery::Outcome::WouldRestore,
                  "would remove " + backupDisplay + ", the backup of " + r.page +
                      ", which is unchanged");
    }
    return done(Recovery::Outcome::Untouched,
                "removed " + backupDisplay + ": " + r.page +
                    " was still as it was when its run was interrupted");
  }
  // The page matches neither state, so it was cut off mid-write.
  if (dryRun) {
    return done(Recovery::Outcome::WouldRestore,
                "would restore " + r.page + " from " + backupDisplay +
                    ", left by a run that was interrupted while rewriting it");
  }
  std::error_code error;
  // On failure the backup stays, and the message tells the user where the old bytes are.
  if (!page->PutBack(std::string(old), r.page, error)) {
    return done(Recovery::Outcome::Kept, r.page + ": could not be restored from " + backupDisplay +
                                             " (" + error.message() + "); the backup is kept");
  }
  return done(Recovery::Outcome::Restored,
              "restored " + r.page + " from " + backupDisplay +
                  ", left by a run that was interrupted while rewriting it");
}

}  // namespace detail

bool IsBackupName(std::string_view name) {
  const std::string_view prefix = detail::kPrefix, suffix = ".bak";
  // The strict size test demands at least one digit, so ".velqor-.bak" is rejected while
  // ".velqor-12.bak" is accepted.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsTemporaryName(std::string_view name) {
  // Exactly the names TemporaryNameFrom makes: a file of the user's that
  // merely looks alike (".velqor-notes.tmp") is never taken for a leftover.
  const std::string_view prefix = detail::kPrefix, suffix = ".tmp";
  // The 8-byte prefix, 12 random characters and the 4-byte suffix give exactly 24 bytes.
  if (name.size() != prefix.size() + 12 + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  return name.substr(prefix.size(), 12).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") ==
         std::string_view::npos;
}

}  // namespace velqor::pagefiles
