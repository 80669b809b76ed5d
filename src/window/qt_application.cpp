/*
 * Sets how the Qt program names itself to the desktop and reads its command line.
 * AsksOnlyForInformation scans the raw arguments for help or version flags, so they can be
 * answered before any display is needed. PageFromCommandLine works on the arguments left after Qt
 * takes its own, and lets QCommandLineParser answer help, version and wrong options and exit. It
 * then accepts at most one page and hands it back through the desktop layer's path conversion.
 */
#include "window/qt_application.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "desktop/qt_desktop.h"

namespace velqor::window {

void SetApplicationIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("velqor"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VELQOR_VERSION));
  // Only a GUI application has a window to match.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryId));
  }
}

bool AsksOnlyForInformation(int argc, char** argv) {
  bool asks = false;
  // Index 0 is the program's own name, so the scan starts at 1.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // What follows "--" is a page name even when it is spelled like an option, so it is not
    // counted.
    if (argument == "--") break;
    if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all" ||
        argument == "-v" || argument == "--version") {
      asks = true;
    }
  }
  return asks;
}

std::optional<std::string> PageFromCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Velqor网页压缩工具: makes an HTML page file smaller in a window.\n"
      "With a page, the window opens it at start as its Open button would."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("page"), QStringLiteral("the page file to open"),
                               QStringLiteral("[page]"));
  parser.process(arguments);  // answers --help, --version and wrong options itself
  const QStringList pages = parser.positionalArguments();
  // A call like "velqor a.html b.html" prints the reason and the help text to stderr and exits
  // with failure; no page or one page goes on.
  if (pages.size() > 1) {
    std::fprintf(stderr, "%s: one page at most\n%s", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(parser.helpText()));
    std::exit(EXIT_FAILURE);
  }
  if (pages.isEmpty()) return std::nullopt;
  return desktop::PathFromQt(pages.first());
}

}  // namespace velqor::window
