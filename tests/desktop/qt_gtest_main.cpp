// The main of every Qt test executable (link the target velqor_qt_gtest_main
// instead of GTest::gtest_main).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as CMake does at build time) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Qt's file dialog keeps its history and view in the user's Qt settings:
  // give it a fresh folder, so that no run leans on what another left there
  // and the tests leave nothing in the user's own settings.
  QTemporaryDir config;
  if (!config.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
