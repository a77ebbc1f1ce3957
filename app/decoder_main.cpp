// korvel-decoder: the desktop window. Input files named on the command line
// load as the open command of their type would.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <iostream>
#include <string>
#include <vector>

#include "app/decoder_arguments.h"
#include "app/system_locale.h"
#include "export/temp_cleanup.h"
#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

int main(int argc, char** argv) {
  // An output interrupted by Ctrl+C, a kill or a hang-up leaves no temporary file.
  korvel::InstallTemporaryFileCleanup();
  // --help and --version answer before Qt starts: no display is needed.
  const auto asked = korvel::ParseDecoderArguments({argv + 1, argv + argc});
  if (asked.action == korvel::DecoderArguments::Action::kHelp) {
    std::cout << korvel::DecoderHelp();
    return 0;
  }
  if (asked.action == korvel::DecoderArguments::Action::kVersion) {
    std::cout << korvel::DecoderVersion();
    return 0;
  }
  // Qt would take its options out of the file names after "--" as well: it
  // sees only what comes before.
  const int options_end = korvel::OptionsEnd(argc, argv);
  const std::vector<std::string> after_options(argv + options_end, argv + argc);
  int qt_argc = options_end;
  QApplication app(qt_argc, argv);
  QApplication::setApplicationName("korvel-decoder");
  // The desktop entry's name: on Wayland the launcher finds the icon by it.
  QGuiApplication::setDesktopFileName("org.example.korvel.decoder");
  // Qt has taken its own options out of argv; anything else starting with
  // "-" before "--" is a mistake, most likely a file name.
  std::vector<std::string> args(argv + 1, argv + qt_argc);
  args.insert(args.end(), after_options.begin(), after_options.end());
  const auto command = korvel::ParseDecoderArguments(args);
  if (command.action == korvel::DecoderArguments::Action::kUsageError) {
    std::cerr << "korvel-decoder: " << command.error << "\nRun with --help for more information.\n";
    return 2;
  }
  korvel::SetUpApplicationLook();

  // The engine and the settings live as long as the window, created once.
  korvel::WindowState state;
  state.locale = korvel::SystemTextLocale();
  korvel::WindowSettings settings;
  korvel::DialogFileChooser chooser;
  korvel::MainWindow window(state, settings, chooser);
  window.InitChannels();
  window.ReadSettings();
  window.PrepareCanvas();
  const QRect screen = window.screen()->availableGeometry();
  window.move(screen.center() - window.frameGeometry().center() + window.pos());
  window.show();

  // File names as the bytes they are (QApplication::arguments() would
  // re-encode them), loaded from inside the event loop, like any command,
  // once the window shows.
  const std::vector<std::string>& inputs = command.files;
  if (!inputs.empty()) QTimer::singleShot(0, &window, [&window, inputs] { window.LoadPaths(inputs); });
  return QApplication::exec();
}
