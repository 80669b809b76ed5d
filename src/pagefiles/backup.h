// Pages rewritten in place, and what a kill or a power cut in the middle of
// such a rewrite leaves.
//
// A page that a rename would change (other hard links, an owner this process
// may not give, a folder that takes no new file) is rewritten in place. Its
// old bytes are first copied to a backup and flushed, beside the page
// (".velqor-<inode>.bak"; on Windows the file index) or, where the page's
// folder takes no new file, in the user's state folder ($XDG_STATE_HOME/velqor,
// else ~/.local/state/velqor; on Windows %LOCALAPPDATA%\velqor).
// Once the new bytes are flushed the backup is removed; only a kill or a
// power cut leaves it, and the next run that meets it puts the page right:
//
//   for (const Recovery& r : RecoverStateBackups(false)) report(r.message);
//   if (IsBackupName(entry)) report(RecoverBackup(folder, entry, false).message);
//
// The window does not restore: it asks PendingBackup() and refuses the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pagefiles/folder.h"

namespace velqor::pagefiles {

struct Recovery {
  enum class Outcome {
    Restored,      // the page had been cut short or half-written: old bytes put back
    Finished,      // the rewrite had completed; only the backup was left
    Untouched,     // the page was still as it was; only the backup was left
    Incomplete,    // the backup itself was cut short, so the page was never touched
    Kept,          // nothing could be done safely: the backup is kept, see message
    WouldRestore,  // a dry run: what a real run would do, nothing changed
  };
  Outcome outcome = Outcome::Kept;
  std::string page;     // the page, as messages show it
  std::string backup;   // the backup, as messages show it
  std::string message;  // one line for the user, naming both
  bool failed() const { return outcome == Outcome::Kept; }
};

// ".velqor-<inode>.bak": a backup beside its page.
bool IsBackupName(std::string_view name);
// ".velqor-<random>.tmp": a temporary of a replacement.
bool IsTemporaryName(std::string_view name);

// Puts right the page whose backup `backupName` lies in `folder`, and removes
// the backup when it is no longer needed. With `dryRun`, only says what it
// would do. Never throws.
Recovery RecoverBackup(const FolderRef& folder, const std::string& backupName, bool dryRun);

// The same for every backup in the user's state folder (each names its
// page's absolute path). Never throws; nothing when there is no such folder.
std::vector<Recovery> RecoverStateBackups(bool dryRun);

// The backup of the page at `path` (links followed, as the user's words are),
// if an interrupted rewrite left one: beside it or in the state folder.
std::optional<std::string> PendingBackup(const std::string& path);

// Removes `name`, a temporary a killed run left in `folder`, unless a live
// program still holds it (its lock; on Windows, its handle). True if it was
// removed.
bool RemoveLeftTemporary(const Folder& folder, const std::string& name);

}  // namespace velqor::pagefiles
