// The window loading one capture, offscreen, as a user would from the
// command line: the time to the first plot and the memory after each of
// several loads of the same file (the KISS command keeps adding to the raw
// packet log, so some growth per load is expected). Also how lively the
// window stays while the engine's worker reads: how often its event loop
// ran during the load, the longest time it did not, and how often the
// record counter was repainted with a new text. With --history, the History
// window then opens as a returning user's does, charting the six channels
// conf.ini remembers, and the time from the command to its first paint is
// printed beside the main window's own first paint.
// FILE may be a folder: its files are loaded together, as a user drops
// them (one pass a file).
//   window_load [--history] FILE [LOADS]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QEvent>
#include <QLineEdit>
#include <QWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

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

// Counts the record counter's paints that show a text it had not shown.
class CounterPaints : public QObject {
 public:
  explicit CounterPaints(QLineEdit* counter) : counter_(counter) { counter->installEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == counter_ && event->type() == QEvent::Paint && counter_->text() != last_) {
      last_ = counter_->text();
      ++count;
    }
    return false;
  }

 private:
  QLineEdit* counter_;
  QString last_;
};

void WaitExposed(QWidget& widget) {
  while (widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool history = argc > 1 && std::string(argv[1]) == "--history";
  if (history) {
    // A conf.ini of the run's own, remembering six charted channels.
    qputenv("XDG_CONFIG_HOME", "/tmp/korvel_window_load_config");
    --argc;
    ++argv;
  }
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_load [--history] FILE [LOADS]\n");
    return 2;
  }
  const int loads = argc > 2 ? std::stoi(argv[2]) : 1;
  std::vector<std::string> paths{argv[1]};
  if (std::filesystem::is_directory(argv[1])) {
    paths.clear();
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) paths.push_back(entry.path().string());
  }
  korvel::SetUpApplicationLook();
  korvel::WindowState state;
  korvel::WindowSettings settings;
  if (history) {
    settings.ReadFrom("/nonexistent");
    settings.Remember({{"HISTORY_CHANNELS", "0,1,2,3,4,5"}, {"HISTORY_AXIS", "time"}});
  }
  NoChooser chooser;
  korvel::MainWindow window(state, settings, chooser);
  window.InitChannels();
  window.PrepareCanvas();
  window.show();
  QApplication::processEvents();
  for (int load = 1; load <= loads; ++load) {
    QElapsedTimer clock;
    // A 1 ms timer fires whenever the load lets the event loop run: the
    // longest gap is the longest the window could not answer. (A zero
    // timer would keep a core busy that the load's threads need.)
    int turns = 0;
    qint64 last_turn = 0, longest_gap = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
      ++turns;
      longest_gap = std::max(longest_gap, clock.elapsed() - last_turn);
      last_turn = clock.elapsed();
    });
    CounterPaints paints(window.findChild<QLineEdit*>("Text2"));
    turn.setTimerType(Qt::PreciseTimer);
    turn.start(1);
    clock.start();
    QEventLoop loop;
    QObject::connect(&window, &korvel::MainWindow::loadFinished, &loop, &QEventLoop::quit);
    window.LoadPaths(paths);
    if (window.LoadRunning()) loop.exec();
    turn.stop();
    const qint64 load_ms = clock.elapsed();
    longest_gap = std::max(longest_gap, load_ms - last_turn);
    QApplication::processEvents();  // the chart paints
    std::printf("load %d: %.3f s to the first plot, %zu files, %d records, %ld KB resident, %ld KB peak\n", load,
                static_cast<double>(clock.nsecsElapsed()) / 1e9, paths.size(), state.engine.Records().RecordCount(),
                ResidentKb(), PeakKb());
    std::printf("  during the load's %lld ms: %d ticks of a 1 ms timer, %d new counter texts painted "
                "(%.1f a second), longest time without a tick %lld ms\n",
                static_cast<long long>(load_ms), turns, paints.count,
                load_ms > 0 ? paints.count * 1000.0 / static_cast<double>(load_ms) : 0.0,
                static_cast<long long>(longest_gap));
  }
  if (history) {
    QElapsedTimer clock;
    clock.start();
    window.hide();
    QApplication::processEvents();
    clock.start();
    window.show();
    WaitExposed(window);
    window.repaint();
    const double main_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    clock.start();
    window.ShowHistory();
    WaitExposed(*window.History());
    QApplication::processEvents();  // the replot the charts queued
    window.History()->repaint();
    const double history_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("History window with %zu charted channels: %.1f ms to its first paint "
                "(the main window's first paint: %.1f ms), %ld KB resident\n",
                window.History()->CheckedChannels().size(), history_ms, main_ms, ResidentKb());
  }
  return 0;
}
