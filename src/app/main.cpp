// The desktop program: one window, no command line, no settings. It ends
// when its window closes.
#include <QApplication>

#include "desktop/qt_desktop.h"
#include "pagefiles/cleanup.h"
#include "window/form1.h"

int main(int argc, char** argv) {
  velqor::pagefiles::InstallTemporaryCleanup();
  QApplication app(argc, argv);
  velqor::desktop::QtDesktop desktop;
  velqor::window::Form1 form(desktop);
  desktop.SetOwner(&form);
  form.show();
  return app.exec();
}
