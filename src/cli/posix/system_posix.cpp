// The companion on POSIX systems: names are bytes, folders are read with
// getdents64 on their own descriptor, patterns are fnmatch's.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "cli/messages.h"
#include "cli/settings.h"
#include "cli/system.h"
#include "pagefiles/pagefiles.h"

// The platform entry point; everything runs in Main.
int main(int argc, char** argv) { return velqor::cli::Main(argc, argv); }

namespace velqor::cli::system {
namespace {

PathInfo::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return PathInfo::Kind::File;
  if (S_ISDIR(mode)) return PathInfo::Kind::Folder;
  // Character devices and FIFOs both count as Device, which -o writes into instead of replacing;
  // sockets, block devices and the rest are Other.
  if (S_ISCHR(mode) || S_ISFIFO(mode)) return PathInfo::Kind::Device;
  return PathInfo::Kind::Other;
}

bool WriteAll(int fd, std::string_view bytes) {
  // write may take fewer bytes than given, so it loops on the rest. EINTR is retried. Any other
  // error returns false with errno still set, which WriteToDevice reads.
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

// What a descriptor reads until its end: a list on a pipe or a FIFO, or
// standard input (a page or a list).
std::string ReadAll(int fd) {
  std::string bytes;
  struct stat st {};
  // Reserved up front only for a nonempty regular file; a pipe or terminal grows the string as
  // reads come in.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error other than EINTR throws, with errno as the code.
      throw std::system_error(errno, std::generic_category());
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

Entry::Kind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return Entry::Kind::File;
    case DT_DIR:
      return Entry::Kind::Folder;
    case DT_LNK:
      return Entry::Kind::Link;
    // DT_UNKNOWN is kept apart from Other: some file systems give no type in the listing, and the
    // entry must then be examined by name.
    case DT_UNKNOWN:
      return Entry::Kind::Unknown;
    default:
      return Entry::Kind::Other;
  }
}

}  // namespace

std::string_view Separators() { return "/"; }

PathInfo Examine(const std::string& path) {
  struct stat st {};
  PathInfo info;
  if (::stat(path.c_str(), &st) != 0) {
    info.error = errno;
    return info;
  }
  info.kind = KindOf(st.st_mode);
  info.id = {st.st_dev, st.st_ino};
  return info;
}

PathInfo Standard(int stream) {
  struct stat st {};
  PathInfo info;
  // Stream 0 is standard input; any other value examines standard output.
  if (::fstat(stream == 0 ? STDIN_FILENO : STDOUT_FILENO, &st) != 0) {
    info.error = errno;
    return info;
  }
  info.kind = KindOf(st.st_mode);
  info.id = {st.st_dev, st.st_ino};
  return info;
}

std::optional<unsigned> ErrorTerminalColumns() {
  if (!::isatty(STDERR_FILENO)) return std::nullopt;
  winsize size{};
  // Empty when standard error is no terminal; 0 when it is one whose width cannot be read, which
  // ProgressText takes as an unknown width.
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0u;
}

std::string ReadStandardInput() { return ReadAll(STDIN_FILENO); }

bool WriteStandardOutput(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

std::string ReadList(const std::string& path) {
  // "-" is standard input.
  if (path == kStdio) return ReadAll(STDIN_FILENO);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  // The descriptor is closed whether the read returns or throws.
  try {
    std::string bytes = ReadAll(fd);
    ::close(fd);
    return bytes;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// Names are bytes here, so the list passes through unchanged.
std::string ListText(std::string bytes) { return bytes; }

bool List(const pagefiles::Folder& folder, std::vector<Entry>& entries) {
  // Aligned for the dirent64 records read into it. The buffer is refilled until getdents64 returns
  // 0 at the end of the folder.
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    const ssize_t n = ::getdents64(folder.fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      // Each record gives its own length, which is the step to the next.
      at += e->d_reclen;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      entries.push_back({e->d_name, KindOfType(e->d_type), static_cast<std::uint64_t>(e->d_ino)});
    }
  }
  // Sorted by name bytes, so the order does not depend on how the folder stores its entries.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

Entry::Kind Examine(const pagefiles::Folder& folder, const std::string& name, bool follow,
                    pagefiles::FileId& id, int& error) {
  struct stat st {};
  // follow chooses between examining what a link points to and the link itself.
  if (::fstatat(folder.fd(), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return Entry::Kind::Unknown;
  }
  id = {st.st_dev, st.st_ino};
  // IFTODT turns the mode into a DT_ value, so the same mapping serves both listings and single
  // entries.
  return KindOfType(static_cast<unsigned char>(IFTODT(st.st_mode)));
}

bool Matches(const std::string& pattern, const std::string& text) {
  // With no flags, '*' also matches '/' and a leading dot.
  return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

std::filesystem::path FsPath(const std::string& path) { return path; }
std::string Utf8(const std::filesystem::path& path) { return path.string(); }

std::string NameBytes(const std::string& name) { return name; }

std::uint32_t FolderMode(const std::string& path) {
  struct stat st {};
  // 0777 when the path cannot be examined.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0777;
}

std::optional<std::string> DanglingLink(const std::string& path) {
  struct stat st {};
  // A link is dangling only when lstat sees a link and stat then fails with ENOENT. Any other
  // outcome gives empty. A target that cannot be read gives an empty string.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0 ||
      errno != ENOENT) {
    return std::nullopt;
  }
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// As `cat > /dev/null` sends them. Nothing is created or truncated, so a
// file that took the device's place since the run started is left as it was.
void WriteToDevice(const std::string& path, const std::vector<std::string_view>& pieces) {
  auto fail = [&](int error, std::string detail = {}) {
    const std::error_code code(error, std::generic_category());
    return pagefiles::PageFileError(pagefiles::FaultOf(code), path, code, std::move(detail));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw fail(errno);
  struct stat st {};
  // Examines the opened descriptor, so the check is of the file actually opened and not of the
  // path again.
  if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    throw fail(EEXIST, "is no longer a device or a pipe; left as it was");
  }
  bool ok = true;
  for (const auto piece : pieces) {
    if (!(ok = WriteAll(fd, piece))) break;
  }
  // errno is kept before close can change it; a close error is reported only when the writes
  // succeeded.
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) throw fail(error);
}

std::FILE* OpenReportFile(const std::string& path,
                          const std::function<std::string(pagefiles::FileId)>& clash) {
  auto fail = [&](int error) {
    return FatalError("--report-file " + Shown(path) + ": " + ErrorText(error));
  };
  struct stat st {};
  // Recorded before the O_CREAT open, to tell later whether this call created the file.
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw fail(errno);
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw fail(error);
  }
  // A terminal or /dev/null may take the report and the pages alike.
  const std::string refused =
      S_ISCHR(st.st_mode) ? std::string() : clash(pagefiles::FileId{st.st_dev, st.st_ino});
  if (!refused.empty()) {
    struct stat now {};
    // Unlinked only if the path still names the same file this call created.
    if (!existed && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
      ::unlink(path.c_str());  // created just now: bad usage leaves no file
    }
    ::close(fd);
    throw UsageError(refused);
  }
  std::FILE* file = nullptr;
  // Truncated only after the clash check passes, and only for a regular file. fdopen takes over
  // the descriptor, which is then closed with the stream.
  if ((S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) || (file = ::fdopen(fd, "w")) == nullptr) {
    const int error = errno;
    ::close(fd);
    throw fail(error);
  }
  return file;
}

}  // namespace velqor::cli::system
