// The system's own words for an error the window has no Chinese text of its
// own for, in the user's language where the system has them.
#pragma once

#include <string>
#include <system_error>

namespace velqor::window {

// Windows: its message for a Windows error code (the page files' "win32"
// category), in the user's language, without the closing full stop. POSIX
// systems: empty, the page files' words are used.
std::string SystemWordsInUsersLanguage(const std::error_code& code);

}  // namespace velqor::window
