#include "cli/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "pagefiles/pagefiles.h"

namespace velqor::cli {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool Matches(const std::string& pattern, const std::string& relative, const std::string& name) {
  const bool hasSlash = pattern.find('/') != std::string::npos;
  return ::fnmatch(pattern.c_str(), (hasSlash ? relative : name).c_str(), 0) == 0;
}

bool HasPageExtension(const Settings& s, const std::string& name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(s.extensions.begin(), s.extensions.end(), ext) != s.extensions.end();
}

// A temporary of ours (".NAME.velqor-XXXXXXXX") left by a power cut is never
// taken for a page or copied.
bool IsOurTemporary(const std::string& name) {
  return name.size() > 1 && name[0] == '.' && name.find(".velqor-") != std::string::npos;
}

class Search {
 public:
  Search(const Settings& s, std::optional<FileId> outDir, std::vector<Found>& found)
      : s_(s), outDir_(outDir), found_(found) {}

  void Folder(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      Fail(root, errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) ancestors_.insert({st.st_dev, st.st_ino});
    Walk(fd, root, "");
    ancestors_.clear();
  }

 private:
  void Fail(const std::string& path, int error) {
    Found f;
    f.kind = Found::Kind::Failed;
    f.path = path;
    f.error.Name(path).Text(": cannot list folder: " + ErrorText(error));
    found_.push_back(std::move(f));
  }

  // Takes ownership of `fd`.
  void Walk(int fd, const std::string& shown, const std::string& relative) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      Fail(shown, error);
      return;
    }
    struct Entry {
      std::string name;
      unsigned char type;
    };
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        entries.push_back({e->d_name, e->d_type});
      }
      errno = 0;
    }
    if (errno != 0) {
      const int error = errno;
      ::closedir(dir);
      Fail(shown, error);
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const int dirFd = ::dirfd(dir);
    for (const auto& entry : entries) {
      const std::string path = Join(shown, entry.name);
      const std::string rel = relative.empty() ? entry.name : relative + "/" + entry.name;
      if (!s_.hidden && entry.name[0] == '.') continue;
      if (IsOurTemporary(entry.name)) continue;
      if (Excluded(s_, rel, entry.name)) continue;

      struct stat st {};
      const bool link = entry.type == DT_LNK ||
                        (entry.type == DT_UNKNOWN &&
                         ::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(st.st_mode));
      if (link && !s_.follow) continue;  // planted links lead nowhere unless asked
      if (::fstatat(dirFd, entry.name.c_str(), &st, link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (link) continue;  // a dangling link followed with -L: nothing there
        Fail(path, errno);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        const FileId id{st.st_dev, st.st_ino};
        if (outDir_ && id == *outDir_) OutDirInside(path);
        if (!ancestors_.insert(id).second) continue;  // a loop through a followed link
        const int child = ::openat(dirFd, entry.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
        if (child < 0) {
          Fail(path, errno);
        } else {
          Walk(child, path, rel);
        }
        ancestors_.erase(id);
      } else if (S_ISREG(st.st_mode)) {
        Found f;
        f.path = path;
        f.relative = rel;
        const bool page =
            HasPageExtension(s_, entry.name) &&
            (s_.globs.empty() || std::any_of(s_.globs.begin(), s_.globs.end(),
                                             [&](const std::string& g) {
                                               return Matches(g, rel, entry.name);
                                             }));
        if (page) {
          found_.push_back(std::move(f));
        } else if (s_.copyOthers) {
          f.kind = Found::Kind::Other;
          found_.push_back(std::move(f));
        }
      }
    }
    ::closedir(dir);
  }

  [[noreturn]] void OutDirInside(const std::string& path) {
    throw UsageError("--out-dir " + Shown(s_.outDir) + " is the folder " + Shown(path) +
                     " of the search: its pages would be inputs and outputs at once. "
                     "Choose an output folder outside, or leave it out with --exclude");
  }

  const Settings& s_;
  std::optional<FileId> outDir_;
  std::vector<Found>& found_;
  std::set<FileId> ancestors_;
};

// A list may be any stream: a file, a pipe (`--files-from <(find ...)`,
// /dev/stdin) or a FIFO, read to its end as `cat` would.
std::vector<std::string> ReadList(const Settings& s) {
  const bool stdinList = s.filesFrom == kStdio;
  const std::string shown = "--files-from " + Shown(s.filesFrom) + ": ";
  const int fd =
      stdinList ? STDIN_FILENO : ::open(s.filesFrom.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw FatalError(shown + ErrorText(errno));
  std::string bytes;
  try {
    bytes = ReadAll(fd);
  } catch (const std::system_error& e) {
    if (!stdinList) ::close(fd);
    throw FatalError(shown + ErrorText(e.code().value()));
  }
  if (!stdinList) ::close(fd);
  const char separator = s.nulSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find(separator, start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) names.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// An output folder that is, or will be, inside a folder searched: its pages
// would be found as inputs, or (skipped) replaced by other pages' results.
void CheckOutDirOutside(const Settings& s, const std::string& folder) {
  std::error_code ec;
  const fs::path out = fs::weakly_canonical(s.outDir, ec);
  if (ec) return;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return;
  const fs::path rel = out.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return;
  std::string prefix;
  for (const auto& part : rel) {
    const std::string name = part.string();
    if (name == ".") break;
    prefix = prefix.empty() ? name : prefix + "/" + name;
    if ((!s.hidden && name[0] == '.') || Excluded(s, prefix, name)) return;  // never searched
  }
  throw UsageError("--out-dir " + Shown(s.outDir) + " lies inside the searched folder " +
                   Shown(folder) +
                   ": its pages would be inputs and outputs at once. "
                   "Choose an output folder outside, or leave it out with --exclude");
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ReadAll(int fd) {
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string ReadStandardInput() { return ReadAll(STDIN_FILENO); }

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool Excluded(const Settings& s, const std::string& relative, const std::string& name) {
  return std::any_of(s.excludes.begin(), s.excludes.end(),
                     [&](const std::string& p) { return Matches(p, relative, name); });
}

std::vector<Found> Discover(const Settings& s) {
  const std::optional<FileId> outDir = s.outDirGiven ? IdOf(s.outDir) : std::nullopt;
  std::vector<Found> found;
  Search search(s, outDir, found);
  auto named = [&](const std::string& name, bool fromList) {
    if (name != kStdio && !fromList && IsDirectory(name)) {
      if (s.outDirGiven) CheckOutDirOutside(s, name);
      search.Folder(name);
      return;
    }
    Found f;
    // Only the command line's "-" is standard input; in a list every entry is
    // a path, so "-" there is the file of that name.
    f.path = fromList && name == kStdio ? "./-" : name;
    f.listed = true;
    found.push_back(std::move(f));
  };
  for (const auto& input : s.inputs) named(input, false);
  if (s.filesFromGiven) {
    for (const auto& name : ReadList(s)) named(name, true);
  }
  return found;
}

}  // namespace velqor::cli
