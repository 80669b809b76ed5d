// Which files a run works on: pages named on the command line or in a list,
// and the pages (and, for --copy-others, the other files) found in folders;
// and what interrupted runs left in those folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/folders.h"
#include "cli/messages.h"
#include "cli/settings.h"
#include "pagefiles/folder.h"

namespace velqor::cli {

using FileId = pagefiles::FileId;
std::optional<FileId> IdOf(const std::string& path);  // follows links

struct Found {
  enum class Kind {
    Page,    // compacted
    Other,   // copied as it is (--copy-others)
    Failed,  // a folder that could not be listed; `error` says why
  };
  Kind kind = Kind::Page;
  std::string path;      // as shown to the user (and opened, for a listed page)
  std::string relative;  // below the searched folder; empty for a listed page
  bool listed = false;   // named on the command line or in a list
  bool standardInput = false;  // the command line's "-"
  Message error;
  // Found in a folder: that folder and the name in it, and the file as the
  // search saw it; a listed page: the file its path led to then, if any.
  NodeRef folder;
  std::string name;
  std::optional<FileId> id;
};

// A backup or a temporary that an interrupted run left.
struct Leftover {
  enum class Kind { Backup, Temporary };
  Kind kind = Kind::Backup;
  NodeRef folder;           // where the search found it; null for a listed page's
  std::string folderPath;   // a listed page's folder, as named
  std::string name;
};

struct Discovery {
  std::vector<Found> found;
  std::vector<Leftover> leftovers;
};

// Everything to work on, in the order of the inputs; folders in name order.
// Throws UsageError for an --out-dir inside a searched folder, FatalError for
// a list that cannot be read.
Discovery Discover(const Settings& settings);

// Whether a file or folder below a searched folder is left out by --exclude
// (`relative` is its path below that folder, `name` its last part).
bool Excluded(const Settings& settings, const std::string& relative, const std::string& name);

}  // namespace velqor::cli
