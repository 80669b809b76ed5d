// Names and messages as the terminal shows them. A file name may hold any
// byte but '/' and NUL: printed raw, an escape sequence in a name retitles or
// clears the terminal and a newline forges report lines. So every name in a
// line for people is quoted when it needs to be, the way GNU ls and coreutils
// quote (their shell-escape style), and can be pasted back into a shell.
#pragma once

#include <string>
#include <string_view>

#include "pagefiles/pagefiles.h"

namespace velqor::cli {

bool ValidUtf8(std::string_view text);

// `name` itself when it is UTF-8 without control characters; otherwise the
// name in single quotes, each run of control characters and invalid bytes
// written as $'...' escapes: "a\nb" shows as 'a'$'\n''b', "x\xff" as 'x'$'\377'.
std::string Shown(std::string_view name);

// A message in two forms: `raw` holds the names as they are (the JSON report
// escapes them itself and must keep their exact bytes), `shown` holds them
// quoted, for standard error. Fixed text is the same in both, unless it holds
// something a terminal would act on (a reason that quotes a name itself).
class Message {
 public:
  Message& Name(std::string_view name);
  Message& Text(std::string_view text);

  const std::string& raw() const noexcept { return raw_; }
  const std::string& shown() const noexcept { return shown_; }
  bool empty() const noexcept { return raw_.empty(); }

 private:
  std::string raw_;
  std::string shown_;
};

// "<path>: <reason>", as what() reads, with the path quoted.
Message Describe(const pagefiles::PageFileError& error);

// A system error in the words the page files use ("no such file or folder").
std::string ErrorText(int error);

}  // namespace velqor::cli
