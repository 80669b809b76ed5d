// Inside the page-files layer: what a page has besides its bytes, read from
// the page and given to the file that takes its place. Not for use outside
// src/pagefiles/.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velqor::pagefiles {
class Folder;
}

namespace velqor::pagefiles::detail {

// Who this process is, read once per page rather than once per question.
struct Me {
  uid_t uid;
  gid_t gid;
  static Me Now();
};

struct Attributes {
  struct stat st {};
  // Extended attributes, the POSIX ACL among them (system.posix_acl_access).
  std::vector<std::pair<std::string, std::string>> xattrs;
  unsigned flags = 0;    // inode flags (chattr); 0 where the file system has none
  bool readable = true;  // the xattrs and flags could be read
};

// The inode flags a user may set and that a replacement keeps (chattr
// A, S, d, c, s, u, t, C, m, j...). Immutable and append-only are not among
// them: a page that has either cannot be rewritten at all.
unsigned KeptFlags();

// Reads what `fd` (the page) has: xattrs and flags. `st` is its fstat.
Attributes ReadAttributes(int fd, const struct stat& st);

// Gives a new, still empty temporary in `folder` everything the page had:
// owner (where this process may), group, mode after them (a change of owner
// clears set-ID bits), xattrs, inode flags. `created`: the mode the temporary
// is known to have been made with, if it is known. False if something could
// not be given; the caller then rewrites the page in place instead, or, for
// an output that is not the page itself, settles for what was kept.
bool GiveAttributes(int temp, const Attributes& page, const Folder& folder, const Me& me,
                    std::optional<mode_t> created);

// Whether this process may write the page, as open() would decide: a rename
// must not get past a read-only page.
bool MayWrite(int folderFd, const char* name, const Attributes& page, const Me& me);

}  // namespace velqor::pagefiles::detail
