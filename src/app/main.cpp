// The desktop program: one window over the form model. A page named on the
// command line opens at start; --help and --version print and exit.
#include <QApplication>
#include <QCoreApplication>

#include "desktop/qt_desktop.h"
#include "pagefiles/cleanup.h"
#include "window/form1.h"
#include "window/qt_application.h"
#include "window/qt_window.h"

int main(int argc, char** argv) {
  velqor::pagefiles::InstallTemporaryCleanup();
  if (velqor::window::AsksOnlyForInformation(argc, argv)) {
    // Answered without a display, as a terminal user expects.
    QCoreApplication core(argc, argv);
    velqor::window::SetApplicationIdentity();
    velqor::window::PageFromCommandLine(QCoreApplication::arguments());  // exits
  }
  QApplication app(argc, argv);
  velqor::window::SetApplicationIdentity();
  const auto page = velqor::window::PageFromCommandLine(QCoreApplication::arguments());
  // Qt's own dialogs and buttons speak the window's language, whatever the
  // locale; without the translation they stay English.
  velqor::desktop::InstallQtChineseTranslation(app);
  velqor::desktop::QtDesktop desktop;
  velqor::window::Form1 form(desktop);
  velqor::window::QtWindow window(form);
  desktop.SetOwner(&window);
  window.show();
  if (page) window.OpenAtStart(*page);
  return app.exec();
}
