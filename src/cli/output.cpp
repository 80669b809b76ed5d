/*
 * Collects page writes into groups of consecutive pages and commits each group as one batch. A
 * page's index divided by groupPages_ picks its group. Batch creates that group's batch under a
 * mutex on first use, Stage and StageOver add to it, and Commit removes it from the map and
 * commits it. Alone stages and commits one page in a batch of its own. With --out-dir every write
 * goes below the folder opened in the constructor; otherwise it goes to the job's own output path.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "cli/messages.h"
#include "cli/system.h"

namespace velqor::cli {
namespace {

pagefiles::BatchOptions Options() {
  pagefiles::BatchOptions options;
  // Syncfs by default. VELQOR_FLUSH set to "fdatasync" or "fsync" picks the per-file method, and
  // any other value keeps syncfs.
  options.flush = pagefiles::FlushMethod::kSyncfs;
  // For measuring the flush methods against each other (bench/batch).
  if (const char* method = std::getenv("VELQOR_FLUSH")) {
    const std::string m = method;
    if (m == "fdatasync") options.flush = pagefiles::FlushMethod::kFdatasyncEach;
    if (m == "fsync") options.flush = pagefiles::FlushMethod::kFsyncEach;
  }
  return options;
}

}  // namespace

struct Output::Groups {
  std::mutex mutex;
  std::map<std::size_t, std::unique_ptr<pagefiles::PageBatch>> batches;
};

// With a limit of 1024 and 8 workers: reserve is 96, so (1024 - 96) / 2 gives 464 pages. A limit
// of 4096 gives 2000, clamped to 512. A limit at or below reserve + 2 gives 1.
std::size_t GroupPages(std::size_t workers) {
  constexpr std::size_t kMost = 512;
  // Standard streams, the report, the searched folders, the folders being
  // walked, and what each worker has open while it reads.
  const std::size_t reserve = 64 + 4 * workers;
  const std::size_t limit = pagefiles::DescriptorLimit();
  if (limit <= reserve + 2) return 1;
  return std::clamp<std::size_t>((limit - reserve) / 2, 1, kMost);
}

Output::Output(const Settings& s, std::size_t groupPages)
    : s_(s), groupPages_(groupPages), groups_(std::make_unique<Groups>()) {
  // Without --out-dir, root_ stays empty and StageIn writes to each job's output path.
  if (!s.outDirGiven) return;
  // A dangling link is reported by name with its target, before Open is tried.
  if (const auto target = system::DanglingLink(s.outDir)) {
    throw FatalError("--out-dir " + Shown(s.outDir) + ": a symbolic link to " + Shown(*target) +
                     ", which does not exist");
  }
  try {
    root_.emplace(pagefiles::OutputFolder::Open(s.outDir));
  } catch (const pagefiles::PageFileError& e) {
    throw FatalError("--out-dir " + Describe(e).shown());
  }
}

Output::~Output() = default;

pagefiles::PageBatch& Output::Batch(std::size_t group) {
  std::lock_guard lock(groups_->mutex);
  // operator[] inserts an empty pointer for a group not seen yet, and the batch is made on first
  // use. The lock makes workers on the same group share one batch.
  auto& batch = groups_->batches[group];
  if (!batch) batch = std::make_unique<pagefiles::PageBatch>(Options());
  return *batch;
}

std::size_t Output::StageIn(pagefiles::PageBatch& batch, const Job& job, pagefiles::Pieces pieces,
                            const pagefiles::WriteOptions& options) {
  if (root_) return batch.StageBelow(*root_, job.relative, pieces, options);
  return batch.Stage(job.output, pieces, options);
}

std::size_t Output::Stage(std::size_t index, const Job& job, pagefiles::Pieces pieces,
                          const pagefiles::WriteOptions& options) {
  // With groupPages_ 464, pages 0 to 463 share batch 0 and page 464 starts batch 1.
  return StageIn(Batch(index / groupPages_), job, pieces, options);
}

std::size_t Output::StageOver(std::size_t index, const pagefiles::PageInFolder& page,
                              pagefiles::Pieces pieces) {
  return Batch(index / groupPages_).StageOver(page, pieces);
}

std::optional<pagefiles::PageFileError> Output::Alone(const Job& job, pagefiles::Pieces pieces,
                                                      const pagefiles::WriteOptions& options,
                                                      const pagefiles::PageInFolder* over) {
  // A batch of its own, so this page is written at once instead of waiting for its group to be
  // committed.
  pagefiles::PageBatch batch(Options());
  try {
    if (over != nullptr) {
      batch.StageOver(*over, pieces);
    } else {
      StageIn(batch, job, pieces, options);
    }
  } catch (const pagefiles::PageFileError& e) {
    // A failure while staging is returned as the result, and Commit is not reached.
    return e;
  }
  auto results = batch.Commit();
  // The batch holds this one page, so the first result is its result; an empty optional means it
  // was written.
  return std::move(results.front().error);
}

std::vector<std::optional<pagefiles::PageFileError>> Output::Commit(std::size_t index) {
  std::unique_ptr<pagefiles::PageBatch> batch;
  {
    std::lock_guard lock(groups_->mutex);
    // The batch is moved out of the map under the lock, so the commit runs without holding the
    // mutex. A group with nothing staged, or one already committed, gives an empty vector.
    auto it = groups_->batches.find(index / groupPages_);
    if (it == groups_->batches.end()) return {};
    batch = std::move(it->second);
    groups_->batches.erase(it);
  }
  std::vector<std::optional<pagefiles::PageFileError>> errors;
  // The errors come back in the order the batch returns its results, one slot for each result.
  for (auto& result : batch->Commit()) errors.push_back(std::move(result.error));
  return errors;
}

}  // namespace velqor::cli
