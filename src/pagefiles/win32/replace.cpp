// Replacing page files on Windows. A page's new bytes go to a hidden
// temporary beside it, created readable by this user alone (the page's own
// ACL comes with ReplaceFileW) and marked for removal at once, so that it is
// gone when its last handle closes, whatever ends the program; written and
// flushed (FlushFileBuffers); then, one page at a time, unmarked and put in
// the page's place by ReplaceFileW, which keeps the page's ACL, creation time
// and streams (or MoveFileExW with MOVEFILE_WRITE_THROUGH for a new file).
// A page with other hard links, or that this user may write but not remove
// or own as a new file would be owned, is written into, behind a backup
// (backup.cpp).
#include "pagefiles/replace.h"

#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "in_place.h"
#include "win32.h"

namespace velqor::pagefiles {
namespace {

using detail::Attributes;
using detail::Critical;
using detail::Errno;
using detail::Handle;
using detail::OpenRequest;
using detail::Throw;
using detail::ThrowWin32;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr const char* kSeparators = "\\/";

// Where one page goes: a name in an open folder.
struct Place {
  FolderRef folder;
  std::wstring name;
  std::string display;    // the page as the caller named it
  bool confined = false;  // below an OutputFolder: never written into
};

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) {
    // "C:page.html": the drive's current folder.
    return path.size() > 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
  }
  return path.substr(0, slash + 1);
}

std::string FolderWords(const std::string& folder) { return folder.empty() ? "." : folder; }

using FolderCache = std::function<FolderRef(const std::string& path, const std::string& display)>;

// The page a user named: links (and junctions on the way) are followed, so
// the page the path leads to is replaced and a link to it stays a link.
Place ResolveUserPath(const std::string& path, const FolderCache& openFolder) {
  if (path.empty()) Throw(path, Errno(ENOENT), "an empty name names no file");
  Place place;
  place.display = path;
  if (path.find_last_of(kSeparators) == path.size() - 1) {
    // Only a folder can be named so; a page cannot be written there.
    const DWORD attributes = ::GetFileAttributesW(win32::LongPath(win32::Wide(path)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      Throw(path, Errno((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : ENOTDIR));
    }
    Throw(path, Errno(ENOENT), "no such folder (a name ending in '\\' names a folder, not a file)");
  }
  const std::string parent = ParentOf(path);
  auto open = [&](const std::string& folder, const std::string& display) {
    try {
      return openFolder(folder, display);
    } catch (const PageFileError& e) {
      if (e.code() == std::errc::no_such_file_or_directory) {
        Throw(path, e.code(), "the folder " + FolderWords(parent) + " does not exist");
      }
      Throw(path, e.code(), e.reason());
    }
  };
  DWORD error = 0;
  Handle page = detail::OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, error);
  if (page) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!detail::Describe(page.get(), info)) ThrowWin32(path, ::GetLastError());
    if (detail::IsFolder(info)) Throw(path, Errno(EISDIR));
    const std::wstring real = detail::FinalPath(page.get());
    const auto slash = real.find_last_of(L'\\');
    if (real.empty() || slash == std::wstring::npos) ThrowWin32(path, ::GetLastError());
    std::wstring folder = real.substr(0, slash);
    if (!folder.empty() && folder.back() == L':') folder += L'\\';  // a drive's root
    place.name = real.substr(slash + 1);
    place.folder = open(win32::Narrow(folder), FolderWords(parent));
    return place;
  }
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ThrowWin32(path, error);
  const std::string name = path.substr(parent.size());
  if (name == "." || name == "..") Throw(path, Errno(EISDIR));
  place.name = win32::Wide(name);
  place.folder = open(parent.empty() ? std::string(".") : parent, FolderWords(parent));
  return place;
}

std::string JoinDisplay(const std::string& root, const std::string& relative) {
  std::string shown = relative;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  if (root.empty() || root.back() == '\\' || root.back() == '/') return root + shown;
  return root + "\\" + shown;
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens (creating) each folder on the way below `root`, refusing any link or
// junction: nothing is resolved that we did not name ourselves. A folder
// created inherits what its parent's ACL passes on.
FolderRef OpenFoldersBelow(const OutputFolder& root, const std::vector<std::string>& folders) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), root.fd(), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    ThrowWin32(root.path(), ::GetLastError());
  }
  Handle own(copy);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!detail::Describe(own.get(), info)) ThrowWin32(root.path(), ::GetLastError());
  FolderRef current = std::make_shared<Folder>(own.Release(), false, detail::IdOf(info),
                                               info.dwFileAttributes, root.path());
  for (const std::string& part : folders) {
    const std::string display = current->Show(part);
    OpenRequest request;
    request.access = kFolderAccess;
    request.share = kFolderShare;
    request.disposition = detail::kOpenOrCreate;
    request.options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    DWORD error = 0;
    Handle h = detail::OpenAt(current->fd(), win32::Wide(part), request, error);
    if (!h) {
      if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
        Throw(display, detail::Win32Code(error),
              "cannot create the folder (" + detail::Win32Code(error).message() + " in " +
                  current->display() + "\\)");
      }
      ThrowWin32(display, error);
    }
    if (!detail::Describe(h.get(), info)) ThrowWin32(display, ::GetLastError());
    if (detail::IsLink(info)) Throw(display, make_error_code(PageErrc::kLinkRefused));
    current = std::make_shared<Folder>(h.Release(), false, detail::IdOf(info), info.dwFileAttributes,
                                       display);
  }
  return current;
}

// Who owns an open file (it needs READ_CONTROL), as the SID's bytes; empty
// where the file system keeps no owner or it cannot be read.
std::string OwnerOf(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  std::string bytes;
  if (owner != nullptr && ::IsValidSid(owner)) {
    bytes.assign(static_cast<const char*>(owner), ::GetLengthSid(owner));
  }
  ::LocalFree(descriptor);
  return bytes;
}

// A temporary being written: marked for removal while it is open, so a
// handle closed on any way out but its rename removes it.
struct Temporary {
  Handle file;
  std::wstring name;
};

[[noreturn]] void ThrowCannotCreate(const Place& place, DWORD error) {
  if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
    Throw(place.display, detail::Win32Code(error),
          "cannot create files in the folder " + FolderWords(place.folder->display()) + " (" +
              detail::Win32Code(error).message() + ")");
  }
  ThrowWin32(place.display, error);
}

// Creates the temporary in `place`'s folder; `secret`: readable by this user
// alone (it will take the place of a page, and that page's ACL with it).
// Empty with `error` set when it cannot.
Temporary CreateTemporary(const Place& place, bool secret, DWORD& error) {
  Temporary temp;
  void* security = nullptr;
  if (secret && (security = detail::PrivateSecurity()) == nullptr) {
    error = ERROR_INVALID_SECURITY_DESCR;
    return temp;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = win32::Wide(detail::TemporaryNameFrom(detail::RandomBits()));
    OpenRequest request;
    request.access =
        GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL;
    request.share = 0;  // nobody else opens it; a later run tells a live one by that
    request.disposition = detail::kCreateNew;
    request.options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
    request.attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    request.security = security;
    // Ctrl+C waits until it is marked: only a kill in these microseconds
    // leaves it, and a later run removes it then.
    Critical critical;
    temp.file = detail::OpenAt(place.folder->fd(), temp.name, request, error);
    if (temp.file) {
      if (detail::MarkForRemoval(temp.file.get(), true)) return temp;
      error = ::GetLastError();
      // Not even a mark: it goes at once, by name.
      temp.file.Reset();
      OpenRequest remove;
      remove.access = DELETE;
      remove.share = 0;
      remove.options = FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE;
      DWORD ignored = 0;
      detail::OpenAt(place.folder->fd(), temp.name, remove, ignored);
      return Temporary();
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Temporary();
  }
  return Temporary();
}

// Where ReplaceFileW takes no path this long (Wine's stops at MAX_PATH), the
// same by hand: the temporary gets the page's DACL (it already has its
// attributes and creation time), then takes its name in one rename.
// Alternate data streams do not come along this way.
DWORD ReplaceByHand(const Place& place, const std::wstring& target,
                    const std::wstring& temporary) {
  OpenRequest request;
  request.access = READ_CONTROL;
  request.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  DWORD error = 0;
  Handle page = detail::OpenAt(place.folder->fd(), place.name, request, error);
  if (!page) return error;
  request.access = READ_CONTROL | WRITE_DAC;
  request.share = 0;
  const std::wstring name = temporary.substr(temporary.find_last_of(L'\\') + 1);
  Handle temp = detail::OpenAt(place.folder->fd(), name, request, error);
  if (!temp) return error;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  error = ::GetSecurityInfo(page.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  error = ::SetSecurityInfo(temp.get(), SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS) return error;
  temp.Reset();
  page.Reset();
  return ::MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? ERROR_SUCCESS
             : ::GetLastError();
}

}  // namespace

// One staged page: its temporary, written, waiting for Commit.
struct StagedPage {
  Place place;
  Temporary temp;
  std::optional<FileIdentity> expected;
  BY_HANDLE_FILE_INFORMATION old{};  // the page's, when it existed
  bool existed = false;
  bool done = false;  // written into the page in Stage; nothing left to commit
};

struct PageBatch::State {
  BatchOptions options;
  std::mutex mutex;
  std::vector<std::unique_ptr<StagedPage>> pages;
  std::map<std::pair<void*, std::string>, FolderRef> folders;  // (root, folder path)

  FolderRef CachedFolder(void* root, const std::string& key) {
    std::lock_guard lock(mutex);
    const auto it = folders.find({root, key});
    return it == folders.end() ? nullptr : it->second;
  }
  FolderRef Remember(void* root, const std::string& key, FolderRef folder) {
    std::lock_guard lock(mutex);
    return folders.emplace(std::make_pair(root, key), std::move(folder)).first->second;
  }

  Ticket Stage(Place place, Pieces pieces, const WriteOptions& write, const Attributes* known);
};

namespace {

// What the page at `place` is now, or nothing for a new file. Throws if the
// page must be left alone.
std::optional<BY_HANDLE_FILE_INFORMATION> CheckPage(const Place& place,
                                                    const std::optional<FileIdentity>& expected) {
  OpenRequest request;
  request.access = FILE_READ_ATTRIBUTES;
  request.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  DWORD error = 0;
  Handle h = detail::OpenAt(place.folder->fd(), place.name, request, error);
  if (!h) {
    if (error == ERROR_FILE_NOT_FOUND) {
      if (expected) Throw(place.display, make_error_code(PageErrc::kChanged));
      return std::nullopt;
    }
    ThrowWin32(place.display, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!detail::Describe(h.get(), info)) ThrowWin32(place.display, ::GetLastError());
  if (detail::IsLink(info)) Throw(place.display, make_error_code(PageErrc::kLinkRefused));
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    throw PageFileError(Fault::NotRegularFile, place.display, Errno(EINVAL));
  }
  if (expected && detail::IdentityOf(info) != *expected) {
    Throw(place.display, make_error_code(PageErrc::kChanged));
  }
  return info;
}

// How an existing page may be replaced: by ReplaceFileW, or only by writing
// into it (other hard links; a page this user may write but not remove).
// Throws for a page that must be left alone: read-only, in use by a program
// that does not share it, not writable by this user.
struct Replacing {
  bool inPlace = false;
  std::string owner;  // the page's, for a rename: its new file must have the same
};
Replacing HowToReplace(const Place& place, const BY_HANDLE_FILE_INFORMATION& info) {
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    Throw(place.display, Errno(EACCES),
          "is read-only (its read-only attribute is set); left as it was");
  }
  OpenRequest request;
  request.access = FILE_WRITE_DATA | DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL;
  request.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  DWORD error = 0;
  Handle h = detail::OpenAt(place.folder->fd(), place.name, request, error);
  if (h) return {info.nNumberOfLinks > 1, OwnerOf(h.get())};
  if (error != ERROR_ACCESS_DENIED) ThrowWin32(place.display, error);
  // May be written but not removed: written into.
  request.access = FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;
  h = detail::OpenAt(place.folder->fd(), place.name, request, error);
  if (!h) ThrowWin32(place.display, error);
  return {true, {}};
}

}  // namespace

PageBatch::Ticket PageBatch::State::Stage(Place place, Pieces pieces, const WriteOptions& write,
                                          const Attributes* known) {
  auto page = std::make_unique<StagedPage>();
  page->expected = write.expected;
  std::optional<BY_HANDLE_FILE_INFORMATION> old;
  if (known != nullptr) {
    old = known->info;
  } else {
    old = CheckPage(place, write.expected);
  }
  const bool exists = old.has_value();
  bool inPlace = false;
  Replacing replacing;
  if (exists && !place.confined) {
    replacing = HowToReplace(place, *old);
    inPlace = replacing.inPlace;
  } else if (exists && (old->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    Throw(place.display, Errno(EACCES),
          "is read-only (its read-only attribute is set); left as it was");
  }
  if (!inPlace) {
    DWORD error = 0;
    page->temp = CreateTemporary(place, exists && !place.confined, error);
    if (!page->temp.file) {
      // A writable page in a folder that takes no new file: written into.
      if (exists && !place.confined && error == ERROR_ACCESS_DENIED) {
        inPlace = true;
      } else {
        ThrowCannotCreate(place, error);
      }
    } else if (exists && !place.confined && OwnerOf(page->temp.file.get()) != replacing.owner) {
      // A new file here would have another owner than the page (another
      // user's page, or a page made before this user ran elevated): the
      // page keeps its owner by being written into. Closing the temporary
      // removes it.
      page->temp = Temporary();
      inPlace = true;
    }
  }
  if (inPlace) {
    detail::RewriteInPlace(*place.folder, place.name, place.display, pieces, *old, write.expected);
    page->done = true;
  } else {
    // Flushed here, on the worker's thread: Windows has no flush of a whole
    // volume short of an administrator's, so each file is flushed once.
    HANDLE file = page->temp.file.get();
    if (!detail::WritePieces(file, pieces, 0) || !::FlushFileBuffers(file)) {
      ThrowWin32(place.display, ::GetLastError());  // the temporary goes with its handle
    }
  }
  page->existed = exists;
  if (exists) page->old = *old;
  page->place = std::move(place);
  std::lock_guard lock(mutex);
  pages.push_back(std::move(page));
  return pages.size() - 1;
}

PageBatch::PageBatch(BatchOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
}

PageBatch::~PageBatch() = default;

PageBatch::Ticket PageBatch::Stage(const std::string& path, Pieces pieces,
                                   const WriteOptions& options) {
  Place place = ResolveUserPath(path, [&](const std::string& folder, const std::string& display) {
    if (FolderRef cached = state_->CachedFolder(nullptr, folder)) return cached;
    FolderRef opened = Folder::Open(folder, std::nullopt);
    // Messages name the folder as the user did.
    if (opened->display() != display) {
      HANDLE copy = nullptr;
      if (::DuplicateHandle(::GetCurrentProcess(), opened->fd(), ::GetCurrentProcess(), &copy, 0,
                            FALSE, DUPLICATE_SAME_ACCESS)) {
        opened = std::make_shared<Folder>(copy, opened->pathOnly(), opened->id(), opened->mode(),
                                          display);
      }
    }
    return state_->Remember(nullptr, folder, std::move(opened));
  });
  return state_->Stage(std::move(place), pieces, options, nullptr);
}

PageBatch::Ticket PageBatch::StageBelow(const OutputFolder& root, const std::string& relative,
                                        Pieces pieces, const WriteOptions& options) {
  Place place;
  place.display = JoinDisplay(root.path(), relative);
  place.confined = true;
  std::vector<std::string> parts = detail::RelativeParts(relative, place.display, kSeparators);
  place.name = win32::Wide(parts.back());
  parts.pop_back();
  std::string key;
  for (const auto& part : parts) key += part + "\\";
  place.folder = state_->CachedFolder(root.fd(), key);
  if (!place.folder) {
    place.folder = state_->Remember(root.fd(), key, OpenFoldersBelow(root, parts));
  }
  return state_->Stage(std::move(place), pieces, options, nullptr);
}

PageBatch::Ticket PageBatch::StageOver(const PageInFolder& page, Pieces pieces) {
  if (!page.attributes) {
    throw std::logic_error("StageOver: the page was not read for replacing");
  }
  Place place;
  place.folder = page.folder;
  place.name = win32::Wide(page.name);
  place.display = page.display;
  WriteOptions options;
  options.expected = page.identity;
  return state_->Stage(std::move(place), pieces, options, page.attributes.get());
}

std::vector<PageBatch::Result> PageBatch::Commit() {
  auto pages = std::move(state_->pages);
  state_->pages.clear();
  state_->folders.clear();
  std::vector<Result> results(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) results[i].path = pages[i]->place.display;

  // One page at a time: checked once more against a concurrent edit and a
  // program that took it meanwhile, then its temporary unmarked and put in
  // its place, so that at most one temporary lives unmarked at any moment.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    StagedPage& page = *pages[i];
    if (page.done) continue;
    const Place& place = page.place;
    auto fail = [&](std::error_code code, std::string detail = {}) {
      results[i].error.emplace(FaultOf(code), place.display, code, std::move(detail));
    };
    try {
      if (page.existed) {
        // Gone meanwhile (and not expected to be there): made anew, as `>` would.
        const auto now = CheckPage(place, page.expected);
        page.existed = now.has_value();
        if (now) page.old = *now;
        if (now && !place.confined) HowToReplace(place, page.old);
      }
    } catch (const PageFileError& e) {
      results[i].error = e;
      continue;
    }
    const std::wstring folder = detail::FinalPath(place.folder->fd());
    if (folder.empty()) {
      fail(detail::LastError());
      continue;
    }
    const std::wstring target = detail::Join(folder, place.name);
    const std::wstring temporary = detail::Join(folder, page.temp.name);

    // What ReplaceFileW does not carry over everywhere: the page's attributes
    // (hidden, system, archive...) and its creation time. A new file is a
    // plain visible one.
    FILE_BASIC_INFO basic{};
    const DWORD kept = page.existed ? (page.old.dwFileAttributes & kKeptAttributes) : 0;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    if (page.existed) {
      basic.CreationTime.LowPart = page.old.ftCreationTime.dwLowDateTime;
      basic.CreationTime.HighPart = static_cast<LONG>(page.old.ftCreationTime.dwHighDateTime);
    }
    HANDLE file = page.temp.file.get();
    Critical critical;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) ||
        !detail::MarkForRemoval(file, false)) {
      fail(detail::LastError());
      continue;  // still marked: its handle takes it along
    }
    page.temp.file.Reset();
    const bool replaced =
        page.existed && !place.confined
            ? ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr) != 0
            : ::MoveFileExW(temporary.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    DWORD error = replaced ? ERROR_SUCCESS : ::GetLastError();
    if (!replaced && page.existed && !place.confined && target.size() >= MAX_PATH &&
        (error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE ||
         error == ERROR_PATH_NOT_FOUND)) {
      error = ReplaceByHand(place, target, temporary);
    }
    if (error != ERROR_SUCCESS) {
      ::DeleteFileW(temporary.c_str());
      try {
        ThrowWin32(place.display, error);
      } catch (const PageFileError& e) {
        results[i].error = e;
      }
    }
  }
  return results;
}

std::string ReadPageIn(const FolderRef& folder, const std::string& name, std::string display,
                       PageInFolder* page, std::optional<FileId> expected, bool forReplacing) {
  OpenRequest request;
  request.access = GENERIC_READ;
  request.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY;
  DWORD error = 0;
  Handle file = detail::OpenAt(folder->fd(), win32::Wide(name), request, error);
  if (!file) {
    if (expected && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      Throw(display, make_error_code(PageErrc::kChanged));
    }
    ThrowWin32(display, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!detail::Describe(file.get(), info)) ThrowWin32(display, ::GetLastError());
  if (detail::IsLink(info)) Throw(display, make_error_code(PageErrc::kLinkRefused));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw PageFileError(Fault::NotRegularFile, display, Errno(EINVAL));
  }
  if (expected && detail::IdOf(info) != *expected) {
    Throw(display, make_error_code(PageErrc::kChanged));
  }
  // One byte more than the file has, so a file that grew meanwhile is read
  // to its end.
  std::string bytes;
  std::uint64_t size = static_cast<std::uint64_t>(detail::SizeOf(info));
  for (;;) {
    bytes = detail::ReadAll(file.get(), size + 1, display);
    if (bytes.size() <= size) break;
    size = size + size / 2 + 4096;
  }
  if (page != nullptr) {
    page->folder = folder;
    page->name = name;
    page->display = std::move(display);
    page->identity = detail::IdentityOf(info);
    if (forReplacing) page->attributes = std::make_shared<const Attributes>(Attributes{info});
  }
  return bytes;
}

OutputFolder::OutputFolder(std::string path, NativeHandle fd) : path_(std::move(path)), fd_(fd) {}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, kNoHandle)) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoHandle) ::CloseHandle(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, kNoHandle);
  }
  return *this;
}

OutputFolder::~OutputFolder() {
  if (fd_ != kNoHandle) ::CloseHandle(fd_);
}

const std::string& OutputFolder::path() const noexcept { return path_; }
NativeHandle OutputFolder::fd() const noexcept { return fd_; }

OutputFolder OutputFolder::Open(const std::string& path) {
  if (path.empty()) Throw(path, Errno(ENOENT), "an empty name names no folder");
  // mkdir -p, each step reporting its own cause. The root (a drive, a
  // server's share, the long-path prefix) is taken as it is.
  std::size_t at = 0;
  if (path.starts_with("\\\\") || path.starts_with("//")) {
    int parts = path.starts_with("\\\\?\\UNC\\") ? 4 : path.starts_with("\\\\?\\") ? 3 : 2;
    for (at = 2; at < path.size() && parts > 0; ++at) {
      if (path[at] == '\\' || path[at] == '/') --parts;
    }
  }
  while (at <= path.size()) {
    const auto slash = path.find_first_of(kSeparators, at);
    const std::string prefix = path.substr(0, slash == std::string::npos ? path.size() : slash);
    at = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (prefix.empty() || prefix.back() == ':' || prefix.find_last_of(kSeparators) == prefix.size() - 1) {
      continue;
    }
    const std::wstring wide = win32::LongPath(win32::Wide(prefix));
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Throw(path, Errno(ENOTDIR), prefix == path ? std::string("is a file, not a folder")
                                                  : prefix + " is a file, not a folder");
      }
      continue;
    }
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
        Throw(path, detail::Win32Code(error),
              "cannot create the folder " + prefix + " (" + detail::Win32Code(error).message() + ")");
      }
      ThrowWin32(path, error);
    }
  }
  DWORD error = 0;
  Handle h = detail::OpenPath(path, kFolderAccess, kFolderShare, error);
  if (!h) ThrowWin32(path, error);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!detail::Describe(h.get(), info)) ThrowWin32(path, ::GetLastError());
  if (!detail::IsFolder(info)) Throw(path, Errno(ENOTDIR), "is a file, not a folder");
  return OutputFolder(path, h.Release());
}

}  // namespace velqor::pagefiles
