// Folders held open by descriptor, so that a page found in a folder is read
// and replaced in that very folder, never through a path that someone who
// can write in the tree could change meanwhile (a folder swapped for a
// symbolic link, a page swapped for one).
//
//   FolderRef site = Folder::Open("site");                // the user's words: links followed
//   FolderRef docs = site->Child("docs", idSeenBySearch);  // never through a link
//   std::string page = ReadPageIn(*docs, "index.html", "site/docs/index.html", ...);
//   FolderRef back = docs->Parent(site->id());             // ".." checked, never a link
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pagefiles_native.h"  // NativeHandle: the system's part picks it

namespace velqor::pagefiles {

// A file or folder as the system knows it, whatever name leads to it: device
// and inode (POSIX), volume serial number and file index (Windows).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

class Folder;
using FolderRef = std::shared_ptr<const Folder>;

class Folder {
 public:
  // The folder at `path`, as the user named it: symbolic links on the way are
  // followed. With `expected`, a folder that is not that one is refused
  // (PageErrc::kChanged). Throws PageFileError.
  static FolderRef Open(const std::string& path, std::optional<FileId> expected = std::nullopt);

  // The folder `name` in this one, never through a symbolic link
  // (PageErrc::kLinkRefused), and with `expected` only if it is still that
  // folder (PageErrc::kChanged). `follow` lets a link be followed (the user
  // asked for it with -L); `expected` still holds. Throws PageFileError.
  FolderRef Child(const std::string& name, std::optional<FileId> expected = std::nullopt,
                  bool follow = false) const;

  // The folder this one is in, which must be `expected` (a folder moved
  // elsewhere since is refused with PageErrc::kChanged). ".." is never a
  // link, so this is how a walk climbs back without holding a descriptor per
  // level. Throws PageFileError.
  FolderRef Parent(FileId expected, std::string display) const;

  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // O_DIRECTORY (POSIX), a folder's HANDLE (Windows); owned by this object.
  NativeHandle fd() const noexcept { return fd_; }
  FileId id() const noexcept { return id_; }
  // Its permission bits (POSIX); its file attributes (Windows).
  std::uint32_t mode() const noexcept { return mode_; }
  const std::string& display() const noexcept { return display_; }  // e.g. "site/docs"
  // The path of `name` in this folder, as messages show it.
  std::string Show(const std::string& name) const;

  // Opened without read permission (a folder one may enter and write but
  // not list): it cannot be flushed by fsync(), and cannot be listed.
  bool pathOnly() const noexcept { return pathOnly_; }
  // The folder's inode flags (chattr), read once; 0 where there are none.
  unsigned flags() const;
  // Names can be added but never removed or replaced (chattr +a).
  bool appendOnly() const;
  // New files here get an ACL from the folder's default ACL.
  bool hasDefaultAcl() const;

  struct Private;
  Folder(NativeHandle fd, bool pathOnly, FileId id, std::uint32_t mode, std::string display);

 private:
  NativeHandle fd_;
  bool pathOnly_;
  FileId id_;
  std::uint32_t mode_;
  std::string display_;
  std::unique_ptr<Private> lazy_;
};

// Raises the soft limit on open descriptors to the hard limit, once. Call it
// before a search: a group of pages holds a few descriptors each.
void RaiseDescriptorLimit();

// How many descriptors this process may have open now.
std::size_t DescriptorLimit();

}  // namespace velqor::pagefiles
