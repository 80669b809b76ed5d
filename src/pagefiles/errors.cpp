// Why a page could not be read or written: the faults, our own reasons and the
// error that carries them, the same on every system.
#include "pagefiles/pagefiles.h"

#include <cerrno>
#include <utility>

namespace velqor::pagefiles {
namespace {

// The system's own words only where no fault of ours names the reason.
std::string Reason(Fault fault, std::error_code code) {
  // The code's own message is used only for Fault::Other with a nonzero code: ENOSPC reads "out of
  // space", EIO reads the system's words, and Other with an empty code reads "input/output error".
  if (fault == Fault::Other && code) return code.message();
  return std::string(FaultText(fault));
}

// Messages for PageErrc values; a value that matches no enumerator, such as 0, gets the fallback
// text.
class PageErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "velqor-page"; }
  std::string message(int value) const override {
    switch (static_cast<PageErrc>(value)) {
      case PageErrc::kChanged:
        return "changed since it was read; left as it was";
      case PageErrc::kLinkRefused:
        return "is a symbolic link, which is not followed here";
      case PageErrc::kOutsideFolder:
        return "is not a path below the output folder";
    }
    return "unknown page error";
  }
};

}  // namespace

// Error categories compare by address, so every PageErrc code must share this single object, built
// on the first call.
const std::error_category& PageCategory() noexcept {
  static const PageErrorCategory category;
  return category;
}

// Found by argument-dependent lookup once is_error_code_enum marks PageErrc, which is what lets a
// PageErrc convert to std::error_code and compare with one.
std::error_code make_error_code(PageErrc errc) noexcept {
  return {static_cast<int>(errc), PageCategory()};
}

std::string_view FaultText(Fault fault) {
  switch (fault) {
    case Fault::NotFound:
      return "no such file or folder";
    case Fault::IsDirectory:
      return "is a folder";
    case Fault::NotADirectory:
      return "a part of the path is a file, not a folder";
    case Fault::PermissionDenied:
      return "permission denied";
    case Fault::NotRegularFile:
      return "not a regular file";
    case Fault::NoSpace:
      return "out of space";
    case Fault::Other:
      break;
  }
  return "input/output error";
}

// Only generic and system category codes are looked up by value; a PageErrc code is Other whatever
// its number, so a kChanged value never reads as an errno.
Fault FaultOf(std::error_code code) {
  if (code.category() != std::generic_category() && code.category() != std::system_category()) {
    return Fault::Other;
  }
  switch (code.value()) {
    case ENOENT:
      return Fault::NotFound;
    case EISDIR:
      return Fault::IsDirectory;
    case ENOTDIR:
      return Fault::NotADirectory;
    case EACCES:
    case EPERM:
      return Fault::PermissionDenied;
    case ENOSPC:
#ifdef EDQUOT  // not on Windows, whose quota error comes as ENOSPC
    case EDQUOT:
#endif
      return Fault::NoSpace;
    default:
      return Fault::Other;
  }
}

// what() is fixed here as "<path>: <reason>", the detail if given, else Reason(fault, code); the
// members keep the parts so reason() can rebuild the same text without the path.
PageFileError::PageFileError(Fault fault, std::string path, std::error_code code,
                             std::string detail)
    : std::runtime_error(path + ": " + (detail.empty() ? Reason(fault, code) : detail)),
      fault_(fault),
      path_(std::move(path)),
      code_(code),
      detail_(std::move(detail)) {}

std::string PageFileError::reason() const {
  return detail_.empty() ? Reason(fault_, code_) : detail_;
}

}  // namespace velqor::pagefiles
