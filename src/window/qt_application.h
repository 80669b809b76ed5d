// How the Qt program presents itself to the desktop, and its command line.
#pragma once

#include <QStringList>
#include <optional>
#include <string>

namespace velqor::window {

// The menu entry's name: docks and window lists match the window to it.
inline constexpr char kDesktopEntryId[] = "org.velqor.velqor";

// The application's name ("velqor", which the X11 window class carries), its
// version and the desktop entry it belongs to (the Wayland app id).
void SetApplicationIdentity();

// Only --help or --version (or their short forms) among the arguments: they
// are answered without a display.
bool AsksOnlyForInformation(int argc, char** argv);

// Reads the command line (Qt's own options already taken out), as Qt
// programs do: --help and --version print and exit with 0, a wrong option or
// more than one page prints why and exits with 1. Returns the page given, if
// any, as the bytes of its name.
std::optional<std::string> PageFromCommandLine(const QStringList& arguments);

}  // namespace velqor::window
