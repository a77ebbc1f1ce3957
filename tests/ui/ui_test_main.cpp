// The window tests run the real window on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>

#include "ui/app_setup.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // The tests never read a developer's own ~/.config/korvel/conf.ini.
  const QByteArray config = QByteArray("/tmp/korvel_ui_tests_config_") + QByteArray::number(::getpid());
  qputenv("XDG_CONFIG_HOME", config);
  QApplication app(argc, argv);
  korvel::SetUpApplicationLook();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
