#include "cli/runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "charset/counted_compaction.h"
#include "cli/discovery.h"
#include "cli/folders.h"
#include "cli/output.h"
#include "cli/pipeline.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "cli/system.h"
#include "compaction/compaction.h"
#include "pagefiles/backup.h"
#include "pagefiles/pagefiles.h"
#include "pagefiles/replace.h"

namespace velqor::cli {
namespace {

struct Item {
  std::size_t index = 0;
  PageResult result;
  std::optional<std::size_t> ticket;  // staged in its group's batch
  compaction::Compacted forStdout;
  bool toStdout = false;
  pagefiles::FolderRef folder;  // the job's folder, reached by the search's own steps
  Message reachError;           // why it could not be reached
  // A page that could not be staged while its group held the space or the
  // descriptors it needed: staged again alone once the group is committed.
  struct Retry {
    compaction::Compacted text;
    pagefiles::WriteOptions options;
    std::optional<pagefiles::PageInFolder> over;
  };
  std::optional<Retry> retry;
};

// Short of space or descriptors: the group's own pages may be what takes
// them, so the page is tried again alone after the group's commit.
bool GivesWay(const pagefiles::PageFileError& e) {
  if (e.code().category() != std::generic_category()) return false;
  const int error = e.code().value();
  return e.fault() == pagefiles::Fault::NoSpace || error == EMFILE || error == ENFILE;
}

Message Name(const Job& job) {
  return job.standardInput ? Message().Text("standard input") : Message().Name(job.input);
}

class Worker {
 public:
  Worker(const Settings& s, Output* output, bool single)
      : s_(s), output_(output), charset_(charset::NarrowCharset::FromLocale()), single_(single) {}

  void Process(const Job& job, Item& item) {
    PageResult& r = item.result;
    r.input = job.input;
    r.standardInput = job.standardInput;
    if (!job.refusal.empty()) {  // nothing is written: it has no output
      r.status = PageResult::Status::Failed;
      r.error = job.refusal;
      return;
    }
    if (job.write) r.output = job.output;
    if (!item.reachError.empty()) {
      Failed(r, item.reachError);
      return;
    }
    try {
      if (job.kind == Found::Kind::Other) {
        Copy(job, item);
      } else {
        Compact(job, item);
      }
    } catch (const pagefiles::PageFileError& e) {
      Failed(r, Describe(e));
    } catch (const std::bad_alloc&) {
      Failed(r, Name(job).Text(": out of memory"));
    } catch (const std::exception& e) {
      Failed(r, Name(job).Text(": ").Text(e.what()));
    }
  }

 private:
  static void Failed(PageResult& r, Message message) {
    r.status = PageResult::Status::Failed;
    r.error = std::move(message);
  }

  // The page's bytes: in its folder when the search found it there (never
  // through a link that was not there then), else by its path, checked
  // against the file the path led to when the run began.
  std::string Read(const Job& job, Item& item, pagefiles::PageInFolder* page, bool forReplacing) {
    if (item.folder) {
      return pagefiles::ReadPageIn(item.folder, job.name, job.input, page, job.id, forReplacing);
    }
    pagefiles::FileIdentity identity;
    std::string bytes = pagefiles::ReadPage(job.input, &identity);
    if (job.id && (pagefiles::FileId{identity.device, identity.inode} != *job.id)) {
      throw pagefiles::PageFileError(
          pagefiles::Fault::Other, job.input, make_error_code(pagefiles::PageErrc::kChanged),
          "is no longer the file it was when the run began; left as it was");
    }
    if (page != nullptr) page->identity = identity;
    return bytes;
  }

  // What a new output is made from: its source's mode, and the modes of the
  // folders it mirrors below --out-dir.
  pagefiles::WriteOptions OutputOptions(const Job& job, const pagefiles::FileIdentity& source) {
    pagefiles::WriteOptions options;
    options.sourceMode = source.mode;
    if (!s_.outDirGiven) return options;
    if (job.folder) {
      std::vector<std::uint32_t> modes;
      for (NodeRef n = job.folder; n && n->depth > 0; n = n->parent) modes.push_back(n->mode);
      options.sourceFolderModes.assign(modes.rbegin(), modes.rend());
    } else {
      // A listed page: the folders of its path below the working folder (or
      // --base).
      const std::string base = s_.baseGiven ? s_.base : ".";
      std::string prefix = base;
      std::size_t at = 0;
      for (;;) {
        const auto slash = job.relative.find('/', at);
        if (slash == std::string::npos) break;
        prefix += '/';
        prefix.append(job.relative, at, slash - at);
        at = slash + 1;
        options.sourceFolderModes.push_back(system::FolderMode(prefix));
      }
    }
    return options;
  }

  void Stage(const Job& job, Item& item, compaction::Compacted text,
             pagefiles::WriteOptions options, const pagefiles::PageInFolder* over) {
    const std::vector<std::string_view> pieces = text.Pieces();
    try {
      item.ticket = over != nullptr ? output_->StageOver(item.index, *over, pieces)
                                    : output_->Stage(item.index, job, pieces, options);
    } catch (const pagefiles::PageFileError& e) {
      if (!GivesWay(e)) throw;
      item.retry.emplace();
      item.retry->text = std::move(text);
      item.retry->options = std::move(options);
      if (over != nullptr) item.retry->over = *over;
    }
  }

  void Copy(const Job& job, Item& item) {
    item.result.status = PageResult::Status::Copied;
    if (!job.write) {  // a dry run only needs the size
      std::error_code ec;
      const auto size = std::filesystem::file_size(system::FsPath(job.input), ec);
      if (ec) throw pagefiles::PageFileError(pagefiles::FaultOf(ec), job.input, ec);
      item.result.bytesBefore = item.result.bytesAfter = size;
      return;
    }
    pagefiles::PageInFolder source;
    std::string bytes = Read(job, item, &source, false);
    item.result.bytesBefore = item.result.bytesAfter = bytes.size();
    Stage(job, item, compaction::Compacted(std::move(bytes)), OutputOptions(job, source.identity),
          nullptr);
  }

  void Compact(const Job& job, Item& item) {
    PageResult& r = item.result;
    const bool overThePage = s_.inPlace && job.write && item.folder;
    pagefiles::PageInFolder source;
    std::string page = job.standardInput ? system::ReadStandardInput()
                                         : Read(job, item, &source, overThePage);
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
    if (job.toDevice) {
      system::WriteToDevice(job.output, result.Pieces());
      return;
    }
    // The passes only ever shorten a page, so an equal length means equal bytes.
    if (s_.inPlace && r.bytesAfter == r.bytesBefore) {
      r.status = PageResult::Status::Unchanged;
      r.output.clear();
      return;
    }
    if (overThePage) {
      Stage(job, item, std::move(result), {}, &source);
    } else if (s_.inPlace) {
      pagefiles::WriteOptions options;
      options.expected = source.identity;
      Stage(job, item, std::move(result), std::move(options), nullptr);
    } else {
      Stage(job, item, std::move(result), OutputOptions(job, source.identity), nullptr);
    }
  }

  const Settings& s_;
  Output* output_;
  charset::NarrowCharset charset_;
  bool single_;
};

// What interrupted runs left: backups of pages rewritten in place (the page
// is put right) and temporaries nobody holds any more (removed).
void PutRightLeftovers(const Settings& s, const Discovery& d, const std::vector<Job>& jobs,
                       Reporter& reporter) {
  const bool filesRead =
      std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return !j.standardInput; });
  if (!filesRead) return;
  for (const auto& r : pagefiles::RecoverStateBackups(s.dryRun))
    reporter.Note(Message().Text(r.message), r.failed());
  FolderReach reach;
  for (const auto& left : d.leftovers) {
    pagefiles::FolderRef folder;
    try {
      folder = left.folder ? reach.Reach(left.folder) : pagefiles::Folder::Open(left.folderPath);
    } catch (const pagefiles::PageFileError& e) {
      if (left.kind == Leftover::Kind::Backup) reporter.Note(Describe(e), true);
      continue;
    }
    if (left.kind == Leftover::Kind::Backup) {
      const auto r = pagefiles::RecoverBackup(folder, left.name, s.dryRun);
      reporter.Note(Message().Text(r.message), r.failed());
    } else if (!s.dryRun && pagefiles::RemoveLeftTemporary(*folder, left.name)) {
      reporter.Note(Message()
                        .Text("removed ")
                        .Name(folder->Show(left.name))
                        .Text(", a temporary left by an interrupted run"),
                    false);
    }
  }
}

unsigned Threads(const Settings& s) {
  if (s.jobs > 0) return s.jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

}  // namespace

int Run(const Settings& s) {
  // Before the search, which holds a few descriptors, and the groups, which
  // hold many.
  pagefiles::RaiseDescriptorLimit();
  const Discovery discovery = Discover(s);
  const std::vector<Job> jobs = PlanJobs(s, discovery.found);
  // After the usage checks: bad usage creates no report file.
  Reporter reporter(s, jobs, IsBatch(s, discovery.found));
  PutRightLeftovers(s, discovery, jobs, reporter);

  const unsigned threads = Threads(s);
  std::unique_ptr<Output> output;
  for (const auto& job : jobs) {
    if (job.write && job.refusal.empty()) {
      output = std::make_unique<Output>(s, GroupPages(threads));
      break;
    }
  }
  const std::size_t groupPages = output ? output->groupPages() : 512;
  Worker worker(s, output.get(), jobs.size() == 1);

  std::vector<std::unique_ptr<Item>> pending;  // in input order, not yet reported
  bool staged = false;                         // some of them wait for their group's commit

  auto report = [&] {
    for (auto& item : pending) reporter.Page(item->result);
    pending.clear();
    staged = false;
  };
  // Every job of the group has passed the workers, so the group's Stage calls
  // have all returned.
  auto commit = [&](std::size_t index) {
    if (staged) {
      std::vector<std::optional<pagefiles::PageFileError>> errors;
      std::optional<Message> whole;  // the group as a whole failed
      try {
        errors = output->Commit(index);
      } catch (const std::exception& e) {
        whole = Message().Text(e.what());
      }
      for (auto& item : pending) {
        if (!item->ticket) continue;
        const std::size_t t = *item->ticket;
        if (whole || t >= errors.size() || errors[t]) {
          item->result.status = PageResult::Status::Failed;
          if (whole) {
            item->result.error = *whole;
          } else if (t < errors.size()) {
            item->result.error = Describe(*errors[t]);
          } else {
            item->result.error = Message().Name(item->result.input).Text(": not written");
          }
        }
      }
      // The group's commit freed what it held: now each page that gave way.
      for (auto& item : pending) {
        if (!item->retry) continue;
        const auto pieces = item->retry->text.Pieces();
        const auto error = output->Alone(jobs[item->index], pieces, item->retry->options,
                                         item->retry->over ? &*item->retry->over : nullptr);
        if (error) {
          item->result.status = PageResult::Status::Failed;
          item->result.error = Describe(*error);
        }
        item->retry.reset();
      }
    }
    report();
  };

  FolderReach reach;
  std::size_t next = 0;
  const std::size_t tokens = std::max<std::size_t>(4, std::size_t{4} * threads);
  // No more threads than pages: under Wine a thread costs milliseconds to start.
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(jobs.size(), 1)));
  RunInOrder<std::unique_ptr<Item>>(
      workers, tokens,
      [&]() -> std::optional<std::unique_ptr<Item>> {
        if (next == jobs.size()) return std::nullopt;
        auto item = std::make_unique<Item>();
        item->index = next++;
        const Job& job = jobs[item->index];
        // In order, so consecutive pages of a folder share the steps that
        // reach it.
        if (job.folder && job.refusal.empty() && !s.follow) {
          try {
            item->folder = reach.Reach(job.folder);
          } catch (const pagefiles::PageFileError& e) {
            item->reachError = Message().Name(job.input).Text(": ").Text(e.reason());
          }
        }
        return item;
      },
      [&](std::unique_ptr<Item>& item) { worker.Process(jobs[item->index], *item); },
      [&](std::unique_ptr<Item> item) {
        item->folder.reset();
        if (item->toStdout) {
          for (const auto piece : item->forStdout.Pieces()) {
            if (!system::WriteStandardOutput(piece)) {
              item->result.status = PageResult::Status::Failed;
              item->result.error.Text(std::string("standard output: ") + std::strerror(errno));
              break;
            }
          }
          item->forStdout = compaction::Compacted();
        }
        // Counted as it leaves the workers: a group's pages are reported only
        // once it is committed.
        reporter.Advance(jobs[item->index], item->result.bytesBefore);
        staged = staged || item->ticket.has_value() || item->retry.has_value();
        const std::size_t index = item->index;
        pending.push_back(std::move(item));
        if (!staged) {
          report();
        } else if (index % groupPages == groupPages - 1 || index + 1 == jobs.size()) {
          commit(index);
        }
      });
  report();
  return reporter.Finish(jobs.size());
}

}  // namespace velqor::cli
