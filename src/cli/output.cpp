#include "cli/output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "cli/messages.h"

namespace velqor::cli {
namespace {

namespace fs = std::filesystem;

pagefiles::BatchOptions Options() {
  pagefiles::BatchOptions options;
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

Output::Output(const Settings& s) : s_(s), groups_(std::make_unique<Groups>()) {
  if (!s.outDirGiven) return;
  struct stat st {};
  if (::lstat(s.outDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::stat(s.outDir.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    throw FatalError("--out-dir " + Shown(s.outDir) + ": a symbolic link to " +
                     Shown(fs::read_symlink(s.outDir, ec).string()) + ", which does not exist");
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
  auto& batch = groups_->batches[group];
  if (!batch) batch = std::make_unique<pagefiles::PageBatch>(Options());
  return *batch;
}

std::size_t Output::Stage(std::size_t index, const Job& job, pagefiles::Pieces pieces,
                          const std::optional<pagefiles::FileIdentity>& expected) {
  pagefiles::PageBatch& batch = Batch(index / kGroupPages);
  pagefiles::WriteOptions options;
  options.expected = expected;
  if (root_) return batch.StageBelow(*root_, job.relative, pieces, options);
  return batch.Stage(job.output, pieces, options);
}

std::vector<std::optional<pagefiles::PageFileError>> Output::Commit(std::size_t index) {
  std::unique_ptr<pagefiles::PageBatch> batch;
  {
    std::lock_guard lock(groups_->mutex);
    auto it = groups_->batches.find(index / kGroupPages);
    if (it == groups_->batches.end()) return {};
    batch = std::move(it->second);
    groups_->batches.erase(it);
  }
  std::vector<std::optional<pagefiles::PageFileError>> errors;
  for (auto& result : batch->Commit()) errors.push_back(std::move(result.error));
  return errors;
}

}  // namespace velqor::cli
