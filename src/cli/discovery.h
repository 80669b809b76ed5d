// Which files a run works on: pages named on the command line or in a list,
// and the pages (and, for --copy-others, the other files) found in folders.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "cli/settings.h"

namespace velqor::cli {

// A file as the system knows it, whatever name or link leads to it.
using FileId = std::pair<dev_t, ino_t>;
std::optional<FileId> IdOf(const std::string& path);  // follows links

struct Found {
  enum class Kind {
    Page,    // compacted
    Other,   // copied as it is (--copy-others)
    Failed,  // a folder that could not be listed; `error` says why
  };
  Kind kind = Kind::Page;
  std::string path;      // as shown to the user and opened
  std::string relative;  // below the searched folder; empty for a listed page
  bool listed = false;   // named on the command line or in a list
  Message error;
};

// What a descriptor reads until its end: a list on a pipe or a FIFO, or
// standard input (a page or a list). Throws std::system_error.
std::string ReadAll(int fd);
std::string ReadStandardInput();

// Everything to work on, in the order of the inputs; folders in name order.
// Throws UsageError for an --out-dir inside a searched folder, FatalError for
// a list that cannot be read.
std::vector<Found> Discover(const Settings& settings);

// Whether a file or folder below a searched folder is left out by --exclude
// (`relative` is its path below that folder, `name` its last part).
bool Excluded(const Settings& settings, const std::string& relative, const std::string& name);

}  // namespace velqor::cli
