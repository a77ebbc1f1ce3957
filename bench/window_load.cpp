// The window loading one capture, offscreen, as a user would from the
// command line: the time to the first plot and the memory after each of
// several loads of the same file (the KISS command keeps adding to the raw
// packet log, so some growth per load is expected).
//   window_load FILE [LOADS]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/main_window.h"

namespace {

class NoChooser : public korvel::FileChooser {
 public:
  korvel::ChooserResult ChooseFiles(QWidget*, const QString&) override { return {}; }
};

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long PeakKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_load FILE [LOADS]\n");
    return 2;
  }
  const int loads = argc > 2 ? std::stoi(argv[2]) : 1;
  korvel::SetUpApplicationLook();
  korvel::WindowState state;
  NoChooser chooser;
  korvel::MainWindow window(state, chooser);
  window.InitChannels();
  window.PrepareCanvas();
  window.show();
  QApplication::processEvents();
  for (int load = 1; load <= loads; ++load) {
    QElapsedTimer clock;
    clock.start();
    window.LoadPaths(std::vector<std::string>{argv[1]});
    QApplication::processEvents();  // the chart paints
    std::printf("load %d: %.2f s to the first plot, %d records, %ld KB resident, %ld KB peak\n", load,
                static_cast<double>(clock.nsecsElapsed()) / 1e9, state.decoding.records.RecordCount(),
                ResidentKb(), PeakKb());
  }
  return 0;
}
