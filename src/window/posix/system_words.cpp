#include "window/system_words.h"

namespace velqor::window {

// The C library's messages follow the program's locale, which the window
// does not set: the page files' words serve as they are.
std::string SystemWordsInUsersLanguage(const std::error_code&) { return {}; }

}  // namespace velqor::window
