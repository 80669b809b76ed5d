#include "cli/runner.h"

#include <fcntl.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "cli/plan.h"
#include "cli/report.h"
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

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Short of space or descriptors: the group's own pages may be what takes
// them, so the page is tried again alone after the group's commit.
bool GivesWay(const pagefiles::PageFileError& e) {
  if (e.code().category() != std::generic_category()) return false;
  const int error = e.code().value();
  return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE;
}

Message Name(const Job& job) {
  return job.standardInput ? Message().Text("standard input") : Message().Name(job.input);
}

bool WriteStandardOutput(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

// -o naming a character device or a FIFO (/dev/null, /dev/stdout into a pipe):
// the bytes go straight to it, as `cat > /dev/null` sends them. Nothing is
// created or truncated, so a file that took the device's place since the run
// started is left as it was.
void WriteToDevice(const std::string& path, const std::vector<std::string_view>& pieces) {
  auto fail = [&](int error, std::string detail = {}) {
    const std::error_code code(error, std::generic_category());
    return pagefiles::PageFileError(pagefiles::FaultOf(code), path, code, std::move(detail));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    throw fail(EEXIST, "is no longer a device or a pipe; left as it was");
  }
  bool ok = true;
  for (const auto piece : pieces) {
    if (!(ok = WriteAll(fd, piece))) break;
  }
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) throw fail(error);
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
      std::vector<mode_t> modes;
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
        struct stat st {};
        options.sourceFolderModes.push_back(::stat(prefix.c_str(), &st) == 0 ? st.st_mode : 0777);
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
      const auto size = std::filesystem::file_size(job.input, ec);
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
    std::string page =
        job.standardInput ? ReadStandardInput() : Read(job, item, &source, overThePage);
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
      WriteToDevice(job.output, result.Pieces());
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
  tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, threads);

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
                                      const Job& job = jobs[item->index];
                                      // In order, so consecutive pages of a
                                      // folder share the steps that reach it.
                                      if (job.folder && job.refusal.empty() && !s.follow) {
                                        try {
                                          item->folder = reach.Reach(job.folder);
                                        } catch (const pagefiles::PageFileError& e) {
                                          item->reachError =
                                              Message().Name(job.input).Text(": ").Text(e.reason());
                                        }
                                      }
                                      return item.release();
                                    }) &
          tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel,
                                         [&](Item* item) {
                                           worker.Process(jobs[item->index], *item);
                                           return item;
                                         }) &
          tbb::make_filter<Item*, void>(tbb::filter_mode::serial_in_order, [&](Item* raw) {
            std::unique_ptr<Item> item(raw);
            item->folder.reset();
            if (item->toStdout) {
              for (const auto piece : item->forStdout.Pieces()) {
                if (!WriteStandardOutput(piece)) {
                  item->result.status = PageResult::Status::Failed;
                  item->result.error.Text(std::string("standard output: ") + std::strerror(errno));
                  break;
                }
              }
              item->forStdout = compaction::Compacted();
            }
            // Counted as it leaves the workers: a group's pages are
            // reported only once it is committed.
            reporter.Advance(jobs[item->index], item->result.bytesBefore);
            staged = staged || item->ticket.has_value() || item->retry.has_value();
            const std::size_t index = item->index;
            pending.push_back(std::move(item));
            if (!staged) {
              report();
            } else if (index % groupPages == groupPages - 1 || index + 1 == jobs.size()) {
              commit(index);
            }
          }));
  report();
  return reporter.Finish(jobs.size());
}

}  // namespace velqor::cli
