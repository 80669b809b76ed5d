// Where results are written. Pages are staged from worker threads (each
// written whole to an unnamed temporary) and committed in groups of
// consecutive jobs: one flush of the group's new bytes, then the renames one
// at a time, then one flush per folder. A kill at any moment leaves every
// page old or new.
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

// How many pages a group holds at most: 512, fewer when the descriptor limit
// would not let that many wait for their commit (each holds its temporary
// and perhaps its folder).
std::size_t GroupPages(std::size_t workers);

class Output {
 public:
  // Prepares the output (creates --out-dir); throws FatalError when it cannot.
  Output(const Settings& settings, std::size_t groupPages);
  ~Output();

  std::size_t groupPages() const { return groupPages_; }

  // Thread-safe. Writes `pieces`, in order, as the new content of the job's
  // output, in the group of job `index`. Returns the page's ticket in its
  // group. Throws pagefiles::PageFileError (or std::bad_alloc).
  std::size_t Stage(std::size_t index, const Job& job, pagefiles::Pieces pieces,
                    const pagefiles::WriteOptions& options);
  // The same for a page read in its folder and replaced there.
  std::size_t StageOver(std::size_t index, const pagefiles::PageInFolder& page,
                        pagefiles::Pieces pieces);

  // Replaces the pages staged in the group of job `index`, once every Stage
  // call for it has returned. One entry per ticket: the error, or empty.
  std::vector<std::optional<pagefiles::PageFileError>> Commit(std::size_t index);

  // Stages and commits one page alone, outside any group: for a page that
  // could not be staged while its group held the space or descriptors it
  // needed. Returns the error, or empty.
  std::optional<pagefiles::PageFileError> Alone(const Job& job, pagefiles::Pieces pieces,
                                                const pagefiles::WriteOptions& options,
                                                const pagefiles::PageInFolder* over);

 private:
  pagefiles::PageBatch& Batch(std::size_t group);
  std::size_t StageIn(pagefiles::PageBatch& batch, const Job& job, pagefiles::Pieces pieces,
                      const pagefiles::WriteOptions& options);

  const Settings& s_;
  std::size_t groupPages_;
  std::optional<pagefiles::OutputFolder> root_;
  struct Groups;
  std::unique_ptr<Groups> groups_;
};

}  // namespace velqor::cli
