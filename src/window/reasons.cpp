#include "window/reasons.h"

#include <system_error>

#include "window/system_words.h"

namespace velqor::window {

std::string ReasonInChinese(const pagefiles::PageFileError& error) {
  switch (error.fault()) {
    case pagefiles::Fault::NotFound:
      // Also a missing folder on the way, which matters when saving.
      return "文件或文件夹不存在";
    case pagefiles::Fault::IsDirectory:
      return "这是一个文件夹";
    case pagefiles::Fault::NotADirectory:
      return "路径中有一项不是文件夹";
    case pagefiles::Fault::PermissionDenied:
      return "没有访问权限";
    case pagefiles::Fault::NotRegularFile:
      return "不是普通文件";
    case pagefiles::Fault::NoSpace:
      return "磁盘空间不足";
    case pagefiles::Fault::Other:
      break;
  }
  // The other reasons a user meets, so the message stays in one language; the
  // system's own words for the rest.
  const std::error_code code = error.code();
  // A page larger than memory is refused like any unreadable one.
  if (code == std::errc::not_enough_memory) return "内存不足";
  if (code == std::errc::filename_too_long) return "文件名太长";
  if (code == std::errc::too_many_symbolic_link_levels) return "符号链接层数过多";
  if (code == std::errc::file_too_large) return "文件太大";
  if (code == std::errc::read_only_file_system) return "文件系统是只读的";
  if (code == std::errc::io_error) return "读写出错";
  // Where the system has words of its own in the user's language, they read
  // better beside the window's Chinese than the page files' English.
  if (std::string words = SystemWordsInUsersLanguage(code); !words.empty()) return words;
  return error.reason();
}

std::string UnfinishedRewriteInChinese(const std::string& page, const std::string& backup) {
  // The companion puts the page right before it reads it; its output is
  // dropped into the system's null device.
#ifdef _WIN32
  constexpr char kNullDevice[] = "NUL";
#else
  constexpr char kNullDevice[] = "/dev/null";
#endif
  return "上次改写时被中断，原来的内容保存在“" + backup + "”中。请先运行“velqor-compress " + page +
         " -o " + kNullDevice + "”，用它恢复原网页，再打开";
}

}  // namespace velqor::window
