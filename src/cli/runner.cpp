#include "cli/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "charset/counted_compaction.h"
#include "cli/discovery.h"
#include "cli/output.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "compaction/compaction.h"
#include "pagefiles/pagefiles.h"

namespace velqor::cli {
namespace {

struct Item {
  std::size_t index = 0;
  PageResult result;
  std::optional<std::size_t> ticket;  // staged in its group's batch
  compaction::Compacted forStdout;
  bool toStdout = false;
};

bool WriteStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class Worker {
 public:
  Worker(const Settings& s, Output* output, bool single)
      : s_(s),
        output_(output),
        charset_(charset::NarrowCharset::FromLocale()),
        single_(single) {}

  void Process(const Job& job, Item& item) {
    PageResult& r = item.result;
    r.input = job.input;
    if (job.write) r.output = job.output;
    if (!job.refusal.empty()) {
      r.status = PageResult::Status::Failed;
      r.error = job.refusal;
      return;
    }
    try {
      if (job.kind == Found::Kind::Other) {
        Copy(job, item);
      } else {
        Compact(job, item);
      }
    } catch (const pagefiles::PageFileError& e) {
      Failed(r, e.what());
    } catch (const std::bad_alloc&) {
      Failed(r, Name(job) + ": out of memory");
    } catch (const std::exception& e) {
      Failed(r, Name(job) + ": " + e.what());
    }
  }

 private:
  static std::string Name(const Job& job) {
    return job.input == kStdio ? "standard input" : job.input;
  }
  static void Failed(PageResult& r, std::string message) {
    r.status = PageResult::Status::Failed;
    r.error = std::move(message);
  }

  void Copy(const Job& job, Item& item) {
    item.result.status = PageResult::Status::Copied;
    if (!job.write) {  // a dry run only needs the size
      std::error_code ec;
      const auto size = std::filesystem::file_size(job.input, ec);
      if (ec) throw pagefiles::PageFileError(pagefiles::FaultOf(ec), job.input, ec);
      item.result.bytesBefore = item.result.bytesAfter = size;
      return;
    }
    std::string bytes = pagefiles::ReadPage(job.input);
    item.result.bytesBefore = item.result.bytesAfter = bytes.size();
    const std::string_view piece(bytes);
    item.ticket = output_->Stage(item.index, job, std::span(&piece, 1), std::nullopt);
  }

  void Compact(const Job& job, Item& item) {
    PageResult& r = item.result;
    std::optional<pagefiles::FileIdentity> identity;
    std::string page;
    if (job.input == kStdio) {
      page = ReadStandardInput();
    } else {
      identity.emplace();
      page = pagefiles::ReadPage(job.input, &*identity);
    }
    r.bytesBefore = page.size();
    // A big page alone is compacted and counted on the cores in one pass; in a
    // batch the workers use the cores.
    compaction::Split split;
    if (!single_) split.threads = 1;
    charset::CountedPage counted =
        charset::CompactAndCount(std::move(page), s_.options, charset_, split);
    r.charsBefore = counted.charactersBefore;
    r.charsAfter = counted.charactersAfter;
    compaction::Compacted result = std::move(counted.text);
    r.bytesAfter = result.size();
    if (job.toStdout && !s_.dryRun) {
      item.toStdout = true;
      item.forStdout = std::move(result);
      return;
    }
    if (!job.write) {
      r.status = s_.dryRun ? PageResult::Status::DryRun : PageResult::Status::Ok;
      return;
    }
    // The passes only ever shorten a page, so an equal length means equal bytes.
    if (s_.inPlace && r.bytesAfter == r.bytesBefore) {
      r.status = PageResult::Status::Unchanged;
      r.output.clear();
      return;
    }
    const std::vector<std::string_view> pieces = result.Pieces();
    item.ticket = output_->Stage(item.index, job, pieces, s_.inPlace ? identity : std::nullopt);
  }

  const Settings& s_;
  Output* output_;
  charset::NarrowCharset charset_;
  bool single_;
};

unsigned Threads(const Settings& s) {
  if (s.jobs > 0) return s.jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

}  // namespace

int Run(const Settings& s) {
  const std::vector<Found> found = Discover(s);
  const std::vector<Job> jobs = PlanJobs(s, found);
  Reporter reporter(s);  // after the usage checks: bad usage creates no report file
  std::unique_ptr<Output> output;
  for (const auto& job : jobs) {
    if (job.write && job.refusal.empty()) {
      output = std::make_unique<Output>(s);
      break;
    }
  }
  Worker worker(s, output.get(), jobs.size() == 1);

  const unsigned threads = Threads(s);
  tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, threads);

  std::vector<std::unique_ptr<Item>> pending;  // in input order, not yet reported
  bool staged = false;                          // some of them wait for their group's commit

  auto report = [&] {
    for (auto& item : pending) {
      reporter.Progress(item->index, jobs.size(), item->result.input);
      reporter.Page(item->result);
    }
    pending.clear();
    staged = false;
  };
  // Every job of the group has passed the workers, so the group's Stage calls
  // have all returned.
  auto commit = [&](std::size_t index) {
    if (staged) {
      std::vector<std::optional<std::string>> errors;
      try {
        errors = output->Commit(index);
      } catch (const std::exception& e) {
        errors.assign(kGroupPages, std::string(e.what()));
      }
      for (auto& item : pending) {
        if (!item->ticket) continue;
        const std::size_t t = *item->ticket;
        if (t >= errors.size() || errors[t]) {
          item->result.status = PageResult::Status::Failed;
          item->result.error = t < errors.size() ? *errors[t] : item->result.input + ": not written";
        }
      }
    }
    report();
  };

  std::size_t next = 0;
  const std::size_t tokens = std::max<std::size_t>(4, std::size_t{4} * threads);
  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order,
                                    [&](tbb::flow_control& fc) -> Item* {
                                      if (next == jobs.size()) {
                                        fc.stop();
                                        return nullptr;
                                      }
                                      auto item = std::make_unique<Item>();
                                      item->index = next++;
                                      return item.release();
                                    }) &
          tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel,
                                         [&](Item* item) {
                                           worker.Process(jobs[item->index], *item);
                                           return item;
                                         }) &
          tbb::make_filter<Item*, void>(
              tbb::filter_mode::serial_in_order, [&](Item* raw) {
                std::unique_ptr<Item> item(raw);
                if (item->toStdout) {
                  for (const auto piece : item->forStdout.Pieces()) {
                    if (!WriteStandardOutput(piece)) {
                      item->result.status = PageResult::Status::Failed;
                      item->result.error = std::string("standard output: ") + std::strerror(errno);
                      break;
                    }
                  }
                  item->forStdout = compaction::Compacted();
                }
                staged = staged || item->ticket.has_value();
                const std::size_t index = item->index;
                pending.push_back(std::move(item));
                if (!staged) {
                  report();
                } else if (index % kGroupPages == kGroupPages - 1 || index + 1 == jobs.size()) {
                  commit(index);
                }
              }));
  report();
  return reporter.Finish(jobs.size());
}

}  // namespace velqor::cli
