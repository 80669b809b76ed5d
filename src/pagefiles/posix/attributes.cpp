/*
 * Reads a page's extended attributes and inode flags alongside its fstat, copies them with owner,
 * group and mode onto the temporary that replaces it, and decides write permission as open()
 * would. ReadAttributes fills an Attributes record whose readable flag GiveAttributes checks
 * before anything else. GiveAttributes applies ownership, then mode, then the xattrs, then drops
 * xattrs that a default ACL added, then the kept inode flags. MayWrite uses the same record and
 * defers to faccessat when the page carries an access ACL.
 */
#include "attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pagefiles/folder.h"

namespace velqor::pagefiles::detail {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Names, then values; false if the file system said anything but "none".
bool ReadXattrs(int fd, std::vector<std::pair<std::string, std::string>>& out) {
  // Starts with 256 bytes; on ERANGE it asks for the needed size, grows the buffer to that plus
  // one and retries, so a list that grows between the calls is read again.
  std::string names(256, '\0');
  ssize_t n;
  for (;;) {
    n = ::flistxattr(fd, names.data(), names.size());
    if (n >= 0) break;
    // ENOTSUP means the file system keeps no xattrs, so an empty list counts as fully read.
    if (errno == ENOTSUP) return true;
    if (errno != ERANGE) return false;
    const ssize_t need = ::flistxattr(fd, nullptr, 0);
    if (need < 0) return false;
    names.assign(static_cast<std::size_t>(need) + 1, '\0');
  }
  // The list holds NUL-separated names; each one is cut at its NUL, and a last name without a NUL
  // ends at the string's end.
  names.resize(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    at = end + 1;
    std::string value(256, '\0');
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        out.emplace_back(std::move(name), std::move(value));
        break;
      }
      if (errno == ENODATA) break;  // removed meanwhile
      if (errno != ERANGE) return false;
      const ssize_t need = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (need < 0) return false;
      value.assign(static_cast<std::size_t>(need) + 1, '\0');
    }
  }
  return true;
}

std::vector<std::string> XattrNames(int fd) {
  std::vector<std::pair<std::string, std::string>> all;
  std::vector<std::string> names;
  if (!ReadXattrs(fd, all)) return {"?"};  // unreadable: never taken for "none"
  for (auto& [name, value] : all) names.push_back(std::move(name));
  return names;
}

// Asked only for a page of another owner, which is rare.
std::vector<gid_t> Groups() {
  std::vector<gid_t> groups;
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    groups.resize(static_cast<std::size_t>(n));
    // The second call may return fewer groups, or -1; the vector is shrunk to that count, clamped
    // at zero.
    groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(n, groups.data()))));
  }
  return groups;
}

}  // namespace

Me Me::Now() { return {::geteuid(), ::getegid()}; }

unsigned KeptFlags() {
  return FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
         FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL;
}

Attributes ReadAttributes(int fd, const struct stat& st) {
  Attributes a;
  a.st = st;
  a.readable = ReadXattrs(fd, a.xattrs);
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    a.flags = static_cast<unsigned>(flags);
  } else if (errno != ENOTTY && errno != ENOTSUP && errno != EINVAL && errno != ENOSYS) {
    a.readable = false;
  }
  return a;
}

bool GiveAttributes(int temp, const Attributes& page, const Folder& folder, const Me& who,
                    std::optional<mode_t> created) {
  if (!page.readable) return false;
  bool kept = true;
  const struct stat& old = page.st;
  const uid_t me = who.uid;
  const gid_t myGroup = who.gid;
  // The temporary belongs to this process; give it the page's owner.
  if (old.st_uid != me || old.st_gid != myGroup) {
    // Only root hands the file to another owner; if that fchown fails, the group-only path below
    // still runs.
    if (me == 0 && ::fchown(temp, old.st_uid, old.st_gid) == 0) {
      // all kept
    } else {
      // At least the group, so that its members keep their access.
      if (old.st_uid != me) kept = false;
      // A uid of -1 leaves the owner as it is and changes only the group.
      if (old.st_gid != myGroup && ::fchown(temp, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // A default ACL or a set-group-ID folder may have given it already.
        struct stat now {};
        if (::fstat(temp, &now) != 0 || now.st_gid != old.st_gid) kept = false;
      }
    }
  }
  // After the owner: a change of owner clears set-user-ID and set-group-ID.
  if (created != (old.st_mode & 07777) && ::fchmod(temp, old.st_mode & 07777) != 0) kept = false;

  for (const auto& [name, value] : page.xattrs) {
    if (::fsetxattr(temp, name.c_str(), value.data(), value.size(), 0) != 0) kept = false;
  }
  // A default ACL gives a new file an ACL the page may not have had.
  if (folder.hasDefaultAcl()) {
    for (const auto& name : XattrNames(temp)) {
      const bool had = std::any_of(page.xattrs.begin(), page.xattrs.end(),
                                   [&](const auto& x) { return x.first == name; });
      if (!had && ::fremovexattr(temp, name.c_str()) != 0 && errno != ENODATA) kept = false;
    }
  }

  const unsigned mask = KeptFlags();
  // A flag inherited from the folder is cleared when the page lacks it, because want takes the
  // masked bits from the page alone.
  if ((page.flags & mask) != 0 || (folder.flags() & mask) != 0) {
    int now = 0;
    if (::ioctl(temp, FS_IOC_GETFLAGS, &now) != 0) {
      now = 0;
      // Unreadable flags count as a loss only if the page had kept flags to give.
      if ((page.flags & mask) != 0) kept = false;
    } else {
      // If now has NOCOW and the page has NOATIME, want keeps now's unmasked bits, drops NOCOW and
      // adds NOATIME.
      const unsigned want = (static_cast<unsigned>(now) & ~mask) | (page.flags & mask);
      int wanted = static_cast<int>(want);
      if (want != static_cast<unsigned>(now) && ::ioctl(temp, FS_IOC_SETFLAGS, &wanted) != 0) {
        kept = false;
      }
    }
  }
  return kept;
}

bool MayWrite(int folderFd, const char* name, const Attributes& page, const Me& who) {
  const bool acl = std::any_of(page.xattrs.begin(), page.xattrs.end(),
                               [](const auto& x) { return x.first == kAccessAcl; });
  // The kernel decides using the effective IDs and without following a final link.
  if (acl) return ::faccessat(folderFd, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  const struct stat& st = page.st;
  if (who.uid == 0) return true;  // as open() lets root write
  // The owner class alone decides: an owner without S_IWUSR is refused even when the group or
  // other bits allow writing.
  if (st.st_uid == who.uid) return (st.st_mode & S_IWUSR) != 0;
  const auto groups = Groups();
  // Supplementary groups count as well as the effective group.
  if (st.st_gid == who.gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) {
    return (st.st_mode & S_IWGRP) != 0;
  }
  return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace velqor::pagefiles::detail
