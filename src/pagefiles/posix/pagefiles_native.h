// What the page-files interface holds of the system, on POSIX systems.
#pragma once

namespace velqor::pagefiles {

// An open file or folder: a descriptor.
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;

}  // namespace velqor::pagefiles
