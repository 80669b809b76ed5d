// Resource numbers of the Win32 window's pictures (win32_window.rc), shared
// by the resource script and the code that loads them.
#pragma once

#define VELQOR_ICON_RESOURCE 1
#define VELQOR_BANNER_RESOURCE 2

#ifdef __cplusplus
namespace velqor::window {
inline constexpr int kIconResource = VELQOR_ICON_RESOURCE;
inline constexpr int kBannerResource = VELQOR_BANNER_RESOURCE;
}  // namespace velqor::window
#endif
