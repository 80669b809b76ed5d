/*
 * Finds the files a run works on. Discover passes each command-line input, then each --files-from
 * entry, through `named`: "-" there is standard input, a folder on the command line is searched,
 * and anything else is recorded as found, along with a backup left beside it. Search walks a
 * folder depth first and appends everything to the shared Discovery: temporary and backup names as
 * leftovers, files with a page extension matching the globs as pages, other files when copyOthers
 * is set, and folders it cannot list as failures. A set of the FileIds on the current path stops
 * loops through followed links, and only the searched folder and the deepest FolderReach::kHeld
 * frames stay open. An output folder inside a searched folder is a UsageError; it is checked by
 * path before the search and by id during it.
 */
#include "cli/discovery.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "cli/system.h"
#include "pagefiles/backup.h"
#include "pagefiles/pagefiles.h"

namespace velqor::cli {
namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) { return system::Separators().find(c) != std::string_view::npos; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Adds a separator only when dir lacks one: "a/" and "b" give "a/b", while "a" and "b" give "a",
  // the system's first separator, then "b".
  return IsSeparator(dir.back()) ? dir + name : dir + system::Separators().front() + name;
}

// `relative` is '/'-separated on every system.
bool Matches(const std::string& pattern, const std::string& relative, const std::string& name) {
  const bool hasSlash = std::any_of(pattern.begin(), pattern.end(), IsSeparator);
  return system::Matches(pattern, hasSlash ? relative : name);
}

bool HasPageExtension(const Settings& s, const std::string& name) {
  const auto dot = name.find_last_of('.');
  // A name with no dot, or only a leading one (".profile"), has no extension. The extension is
  // lower-cased, so "INDEX.HTML" matches only if s.extensions holds "html" in lower case and
  // without a dot.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(s.extensions.begin(), s.extensions.end(), ext) != s.extensions.end();
}

// A temporary of an older version (".NAME.velqor-XXXXXXXX"), left by a power
// cut, is never taken for a page or copied.
bool IsOldTemporary(const std::string& name) {
  return name.size() > 1 && name[0] == '.' && name.find(".velqor-") != std::string::npos;
}

using Entry = system::Entry;

class Search {
 public:
  Search(const Settings& s, std::optional<FileId> outDir, Discovery& discovery)
      : s_(s), outDir_(outDir), d_(discovery) {}

  void Folder(const std::string& root) {
    auto node = std::make_shared<FolderNode>();
    try {
      node->root = pagefiles::Folder::Open(root);
    } catch (const pagefiles::PageFileError& e) {
      Fail(root, e.code().value());
      return;
    }
    if (node->root->pathOnly()) {  // may be entered, not listed
      Fail(root, EACCES);
      return;
    }
    node->display = root;
    node->id = node->root->id();
    node->mode = node->root->mode();
    Walk(node);
  }

 private:
  struct Frame {
    // Frame holds one folder on the current path, its listed entries, and the index of the next
    // entry to visit.
    NodeRef node;
    pagefiles::FolderRef folder;  // null while given up to keep the count bounded
    std::vector<Entry> entries;
    std::size_t next = 0;
  };

  void Fail(const std::string& path, int error) {
    Found f;
    f.kind = Found::Kind::Failed;
    f.path = path;
    f.error.Name(path).Text(": cannot list folder: " + ErrorText(error));
    d_.found.push_back(std::move(f));
  }

  // Depth first, in name order; the folders on the way are held open only
  // while they are among the deepest few, and climbed back to by "..".
  void Walk(const NodeRef& root) {
    std::vector<Frame> stack;
    // Holds only the ids on the current path. A folder reached again by a different route, not
    // through itself, is still searched.
    std::set<FileId> ancestors{root->id};
    Frame first{root, root->root, {}, 0};
    if (!system::List(*first.folder, first.entries)) {
      Fail(root->display, errno);
      return;
    }
    stack.push_back(std::move(first));
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.entries.size()) {
        ancestors.erase(frame.node->id);
        // A parent whose handle was released is reopened through the finished child's "..",
        // checked against the parent's own id, before the child's handle goes.
        if (stack.size() > 1 && !stack[stack.size() - 2].folder) {
          Frame& parent = stack[stack.size() - 2];
          try {
            parent.folder = frame.folder->Parent(parent.node->id, parent.node->display);
          } catch (const pagefiles::PageFileError& e) {
            // The folder was moved away meanwhile: what is left of it is not
            // searched, and says so.
            Found f;
            f.kind = Found::Kind::Failed;
            f.path = parent.node->display;
            f.error.Name(parent.node->display).Text(": ").Text(e.reason());
            d_.found.push_back(std::move(f));
            // Drops the child and marks the parent finished, so none of the parent's remaining
            // entries are visited.
            stack.pop_back();
            stack.back().next = stack.back().entries.size();
            continue;
          }
        }
        stack.pop_back();
        continue;
      }
      // Copies the entry and advances first, because Visit may push a frame, and the vector's
      // growth would invalidate `frame`.
      const Entry entry = frame.entries[frame.next++];
      Visit(stack, ancestors, entry);
    }
  }

  void Visit(std::vector<Frame>& stack, std::set<FileId>& ancestors, const Entry& entry) {
    const Frame& frame = stack.back();
    const FolderNode& at = *frame.node;
    const pagefiles::Folder& folder = *frame.folder;
    const std::string& name = entry.name;
    // Leftovers are recorded before the hidden-name test, so they are reported even when hidden
    // files are skipped.
    if (pagefiles::IsTemporaryName(name)) {
      d_.leftovers.push_back({Leftover::Kind::Temporary, frame.node, "", name});
      return;
    }
    if (pagefiles::IsBackupName(name)) {
      d_.leftovers.push_back({Leftover::Kind::Backup, frame.node, "", name});
      return;
    }
    if (!s_.hidden && name[0] == '.') return;
    if (IsOldTemporary(name)) return;
    const std::string path = Join(at.display, name);
    // Relative paths are joined with '/' on every system, as Matches and the exclude patterns
    // expect.
    const std::string rel = at.relative.empty() ? name : at.relative + "/" + name;
    if (Excluded(s_, rel, name)) return;

    Entry::Kind kind = entry.kind;
    // Starts from the listing's inode. Examine below replaces the id when the listing gave no
    // kind, or when a link is followed.
    FileId id{folder.id().device, entry.inode};
    if (kind == Entry::Kind::Unknown) {
      int error = 0;
      // Passes false so a link is examined as itself, not followed.
      kind = system::Examine(folder, name, false, id, error);
      if (kind == Entry::Kind::Unknown) {
        if (error != ENOENT) Fail(path, error);  // gone meanwhile: nothing there
        return;
      }
    }
    const bool link = kind == Entry::Kind::Link;
    if (link) {
      if (!s_.follow) return;  // planted links lead nowhere unless asked
      int error = 0;
      kind = system::Examine(folder, name, true, id, error);
      if (kind == Entry::Kind::Unknown) return;  // dangling
    }
    if (kind == Entry::Kind::Folder) {
      pagefiles::FolderRef child;
      try {
        // An expected id is passed only for a followed link, which was examined through its
        // target.
        child = folder.Child(name, link ? std::optional<FileId>(id) : std::nullopt, link);
      } catch (const pagefiles::PageFileError& e) {
        if (e.code() == pagefiles::PageErrc::kChanged) return;  // gone or swapped meanwhile
        // Errors outside the generic category are reported as EIO, so ErrorText always gets an
        // errno value.
        Fail(path, e.code().category() == std::generic_category() ? e.code().value() : EIO);
        return;
      }
      if (child->pathOnly()) {  // may be entered, not listed
        Fail(path, EACCES);
        return;
      }
      // OutDirInside throws, which ends the whole discovery, not just this folder.
      if (outDir_ && child->id() == *outDir_) OutDirInside(path);
      // Insertion fails when the folder is already on the current path.
      if (!ancestors.insert(child->id()).second) return;  // a loop through a followed link
      auto node = std::make_shared<FolderNode>();
      node->parent = frame.node;
      node->name = name;
      node->display = path;
      node->relative = rel;
      node->id = child->id();
      node->mode = child->mode();
      node->depth = at.depth + 1;
      node->followed = link;
      Frame next{node, child, {}, 0};
      if (!system::List(*child, next.entries)) {
        Fail(path, errno);
        // The folder was never pushed, so it leaves the path set at once.
        ancestors.erase(node->id);
        return;
      }
      stack.push_back(std::move(next));
      // Bounded: the searched folder and the deepest few, but never above a
      // followed link, whose ".." leads elsewhere.
      if (stack.size() > FolderReach::kHeld + 1) {
        // For example, when stack.size() is kHeld + 2, i is 1. Index 0, the searched folder, is
        // never released. A frame is also kept when any frame above it was reached through a
        // followed link, because that link's ".." leads elsewhere.
        const std::size_t i = stack.size() - FolderReach::kHeld - 1;
        bool followedBelow = false;
        for (std::size_t k = i + 1; k < stack.size() && !followedBelow; ++k) {
          followedBelow = stack[k].node->followed;
        }
        if (i > 0 && !followedBelow) stack[i].folder.reset();
      }
    } else if (kind == Entry::Kind::File) {
      Found f;
      f.path = path;
      f.relative = rel;
      f.folder = frame.node;
      f.name = name;
      f.id = id;
      // With no globs given, every file with a page extension is a page.
      const bool page = HasPageExtension(s_, name) &&
                        (s_.globs.empty() ||
                         std::any_of(s_.globs.begin(), s_.globs.end(),
                                     [&](const std::string& g) { return Matches(g, rel, name); }));
      if (page) {
        d_.found.push_back(std::move(f));
      } else if (s_.copyOthers) {
        f.kind = Found::Kind::Other;
        d_.found.push_back(std::move(f));
      }
    }
  }

  [[noreturn]] void OutDirInside(const std::string& path) {
    throw UsageError("--out-dir " + Shown(s_.outDir) + " is the folder " + Shown(path) +
                     " of the search: its pages would be inputs and outputs at once. "
                     "Choose an output folder outside, or leave it out with --exclude");
  }

  const Settings& s_;
  std::optional<FileId> outDir_;
  Discovery& d_;
};

// A list may be any stream: a file, a pipe (`--files-from <(find ...)`,
// /dev/stdin) or a FIFO, read to its end as `cat` would.
std::vector<std::string> ReadList(const Settings& s) {
  std::string bytes;
  try {
    bytes = system::ListText(system::ReadList(s.filesFrom));
  } catch (const std::system_error& e) {
    // Any read failure of the list, from a file, pipe or FIFO, becomes a FatalError naming the
    // list.
    throw FatalError("--files-from " + Shown(s.filesFrom) + ": " + ErrorText(e.code().value()));
  }
  const char separator = s.nulSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find(separator, start);
    if (end == std::string::npos) end = bytes.size();
    // Empty entries are skipped: "a\n\nb\n" gives {"a", "b"}, and a trailing separator adds
    // nothing.
    if (end > start) names.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// An output folder that is, or will be, inside a folder searched: its pages
// would be found as inputs, or (skipped) replaced by other pages' results.
void CheckOutDirOutside(const Settings& s, const std::string& folder) {
  std::error_code ec;
  // Uses weakly_canonical because the output folder may not exist yet, while the searched folder
  // must. If either fails, no check is made here.
  const fs::path out = fs::weakly_canonical(system::FsPath(s.outDir), ec);
  if (ec) return;
  const fs::path root = fs::canonical(system::FsPath(folder), ec);
  if (ec) return;
  const fs::path rel = out.lexically_relative(root);
  // An empty result, or one starting with "..", means the output folder is outside. The same
  // folder gives ".", which breaks at once below and throws.
  if (rel.empty() || *rel.begin() == "..") return;
  std::string prefix;
  for (const auto& part : rel) {
    const std::string name = system::Utf8(part);
    if (name == ".") break;
    prefix = prefix.empty() ? name : prefix + "/" + name;
    // If any folder on the way down is hidden (and hidden files are skipped) or excluded, the
    // search never reaches the output folder, so it is allowed.
    if ((!s.hidden && name[0] == '.') || Excluded(s, prefix, name)) return;  // never searched
  }
  throw UsageError("--out-dir " + Shown(s.outDir) + " lies inside the searched folder " +
                   Shown(folder) +
                   ": its pages would be inputs and outputs at once. "
                   "Choose an output folder outside, or leave it out with --exclude");
}

}  // namespace

std::optional<FileId> IdOf(const std::string& path) {
  const system::PathInfo info = system::Examine(path);
  if (info.kind == system::PathInfo::Kind::None) return std::nullopt;
  return info.id;
}

namespace {

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of(system::Separators());
  // Keeps the trailing separator: "a/b.html" gives "a/", and a bare "b.html" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool Excluded(const Settings& s, const std::string& relative, const std::string& name) {
  return std::any_of(s.excludes.begin(), s.excludes.end(),
                     [&](const std::string& p) { return Matches(p, relative, name); });
}

Discovery Discover(const Settings& s) {
  // The id is known only when --out-dir was given and the folder already exists; otherwise nothing
  // is compared during the search.
  const std::optional<FileId> outDir = s.outDirGiven ? IdOf(s.outDir) : std::nullopt;
  Discovery d;
  Search search(s, outDir, d);
  auto named = [&](const std::string& name, bool fromList) {
    Found f;
    // Only the command line's "-" is standard input; in a list every entry is
    // a path, so "-" there is the file of that name.
    f.path = fromList && name == kStdio ? "./-" : name;
    f.listed = true;
    if (!fromList && name == kStdio) {
      f.standardInput = true;
      d.found.push_back(std::move(f));
      return;
    }
    const system::PathInfo info = system::Examine(name);
    if (info.kind != system::PathInfo::Kind::None) {
      // A folder named in a list is not searched; it is recorded as found with its id.
      if (!fromList && info.kind == system::PathInfo::Kind::Folder) {
        if (s.outDirGiven) CheckOutDirOutside(s, name);
        search.Folder(name);
        return;
      }
      f.id = info.id;
      // An interrupted rewrite of this page left its backup beside it.
      const std::string backupName = ".velqor-" + std::to_string(info.id.inode) + ".bak";
      if (info.kind == system::PathInfo::Kind::File &&
          system::Examine(ParentOf(name) + backupName).kind != system::PathInfo::Kind::None) {
        // A backup beside a named file has no folder node; its folder is the path's parent, or "."
        // when the name has none.
        d.leftovers.push_back({Leftover::Kind::Backup, nullptr,
                               ParentOf(name).empty() ? "." : ParentOf(name), backupName});
      }
    }
    // A path that does not exist is still recorded, with no id, so later steps can report it.
    d.found.push_back(std::move(f));
  };
  for (const auto& input : s.inputs) named(input, false);
  if (s.filesFromGiven) {
    for (const auto& name : ReadList(s)) named(name, true);
  }
  return d;
}

}  // namespace velqor::cli
