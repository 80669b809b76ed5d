// What the page-files interface holds of the system, on Windows.
#pragma once

namespace velqor::pagefiles {

// An open file or folder: a HANDLE (kept as void* so that this header needs
// no <windows.h>). Never INVALID_HANDLE_VALUE here: "none" is null.
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;

}  // namespace velqor::pagefiles
