// korvel-decoder: the desktop window. Input files named on the command line
// load as the open command of their type would.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <string>
#include <vector>

#include "app/system_locale.h"
#include "export/temp_cleanup.h"
#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  // An output interrupted by Ctrl+C, a kill or a hang-up leaves no temporary file.
  korvel::InstallTemporaryFileCleanup();
  QApplication app(argc, argv);
  QApplication::setApplicationName("korvel-decoder");
  korvel::SetUpApplicationLook();

  korvel::WindowState state{{}, {}, korvel::SystemTextLocale()};
  korvel::DialogFileChooser chooser;
  korvel::MainWindow window(state, chooser);
  window.InitChannels();
  window.ReadSettings();
  window.PrepareCanvas();
  const QRect screen = window.screen()->availableGeometry();
  window.move(screen.center() - window.frameGeometry().center() + window.pos());
  window.show();

  // File names as the bytes they are (QApplication::arguments() would
  // re-encode them), loaded from inside the event loop, like any command,
  // once the window shows. Qt has taken its own options out of argv.
  std::vector<std::string> inputs(argv + 1, argv + argc);
  if (!inputs.empty()) QTimer::singleShot(0, &window, [&window, inputs] { window.LoadPaths(inputs); });
  return QApplication::exec();
}
