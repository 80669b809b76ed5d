// Where results are written. Pages are staged from worker threads (each
// written whole to a private temporary) and committed in groups of
// consecutive jobs: one flush of the group's new bytes, then the renames, then
// one flush per folder. A kill at any moment leaves every page old or new.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/plan.h"
#include "cli/settings.h"
#include "pagefiles/pagefiles.h"
#include "pagefiles/replace.h"

namespace velqor::cli {

// Jobs 0..kGroupPages-1 make group 0, and so on: a job knows its group before
// it is worked on, so workers can stage into it while an earlier group is
// being committed.
inline constexpr std::size_t kGroupPages = 512;

class Output {
 public:
  // Prepares the output (creates --out-dir); throws FatalError when it cannot.
  explicit Output(const Settings& settings);
  ~Output();

  // Thread-safe. Writes `pieces`, in order, as the new content of the job's
  // output, in the group of job `index`. Returns the page's ticket in its
  // group. Throws pagefiles::PageFileError (or std::bad_alloc).
  std::size_t Stage(std::size_t index, const Job& job, pagefiles::Pieces pieces,
                    const std::optional<pagefiles::FileIdentity>& expected);

  // Replaces the pages staged in the group of job `index`, once every Stage
  // call for it has returned. One entry per ticket: the error, or empty.
  std::vector<std::optional<pagefiles::PageFileError>> Commit(std::size_t index);

 private:
  pagefiles::PageBatch& Batch(std::size_t group);

  const Settings& s_;
  std::optional<pagefiles::OutputFolder> root_;
  struct Groups;
  std::unique_ptr<Groups> groups_;
};

}  // namespace velqor::cli
