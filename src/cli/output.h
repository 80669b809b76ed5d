// Where results are written. Pages are staged from worker threads (each
// written whole to a private temporary) and committed in groups: one flush of
// the group's new bytes, then the renames, then one flush per folder. A kill at
// any moment leaves every page old or new.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/plan.h"
#include "cli/settings.h"

namespace velqor::cli {

// The page as it was read: replaced only if it is still that file.
struct ReadIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

class StagedPage {
 public:
  virtual ~StagedPage() = default;
};

class Output {
 public:
  virtual ~Output() = default;
  // Thread-safe. Writes `pieces`, in order, as the job's new content. Throws
  // pagefiles::PageFileError (or std::bad_alloc).
  virtual std::unique_ptr<StagedPage> Stage(const Job& job, std::span<const std::string_view> pieces,
                                            const std::optional<ReadIdentity>& expected) = 0;
  // Replaces the staged pages; one message per page, empty where it worked.
  // Called from one thread at a time.
  virtual std::vector<std::string> Commit(std::span<std::unique_ptr<StagedPage>> group) = 0;
};

// Prepares the output (creates --out-dir); throws FatalError when it cannot.
std::unique_ptr<Output> MakeOutput(const Settings& settings);

// Reads a page and how it was when read.
std::string ReadWithIdentity(const std::string& path, ReadIdentity& identity);

}  // namespace velqor::cli
