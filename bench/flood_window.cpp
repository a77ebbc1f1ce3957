// The real window receiving live from bench/flood_tnc, for bench/flood.sh:
// while the flood runs it samples its own memory, the packet log's size and
// the record count every second, and every PROBE_MS posts a key the window
// handles (Left and End in turn) from a thread of its own, timing each from
// the post until the window has handled it. A key posted while the event
// loop is busy waits, and that wait is what the user feels. Once the events
// file names STOP_EVENT (or after MAX_SECONDS) the window disconnects; the
// call is timed, then the window writes its CSV beside the capture. With
// --keys end every key is End: the browser then follows the newest record
// all the time, and shown.txt tells how soon each came into view.
//
//   flood_window --port P --events FILE --dir DIR --stop-on EVENT
//                [--probe-ms 100] [--max-seconds 600] [--keys left-end|end]
//
// DIR gets conf.ini (CAPTURE_PATH: DIR), the capture and the CSV, and
//   timeline.txt  UNIX_MS RSS_KB LOG_BYTES RECORDS, one line a second
//   probes.txt    POSTED_UNIX_MS LATENCY_MS, one line a key
//   shown.txt     UNIX_US RECORD, one line each time the browser shows a
//                 record (its value boxes and chart set for it)
//   summary.txt   KEY=VALUE lines
#include <unistd.h>

#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"
#include "flood_events.h"
#include "resident_memory.h"

namespace {

using Steady = std::chrono::steady_clock;

// Marks the probes' key events: no keyboard sends this scan code.
constexpr quint32 kProbeScanCode = 0x7F1D0;

class NoChooser : public korvel::FileChooser {
 public:
  korvel::ChooserResult ChooseFiles(QWidget*, const QString&) override { return {}; }
};

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long ResidentKb() { return static_cast<long>(korvel::ResidentBytes() / 1024); }

struct Probe {
  std::int64_t posted_unix_ms = 0;
  Steady::time_point posted;
  double latency_ms = -1;  // not handled yet
};

// Times the probes where every event passes: from the post until the
// window's handler has returned.
class ProbedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  QObject* target = nullptr;
  std::mutex mutex;
  std::vector<Probe> probes;
  int accepted = 0;  // keys the window took as its own (a record step)

  bool notify(QObject* receiver, QEvent* event) override {
    if (receiver != target || event->type() != QEvent::KeyPress) return QApplication::notify(receiver, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->nativeScanCode() != kProbeScanCode) return QApplication::notify(receiver, event);
    const bool handled = QApplication::notify(receiver, event);
    const auto now = Steady::now();
    std::lock_guard lock(mutex);
    if (event->isAccepted()) ++accepted;
    Probe& probe = probes.at(key->nativeVirtualKey());
    probe.latency_ms = std::chrono::duration<double, std::milli>(now - probe.posted).count();
    return handled;
  }
};

struct Options {
  int port = 0;
  std::string events, dir, stop_on;
  int probe_ms = 100;
  int max_seconds = 600;
  bool end_only = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") o.port = std::stoi(value);
    else if (name == "--events") o.events = value;
    else if (name == "--dir") o.dir = value;
    else if (name == "--stop-on") o.stop_on = value;
    else if (name == "--probe-ms") o.probe_ms = std::stoi(value);
    else if (name == "--max-seconds") o.max_seconds = std::stoi(value);
    else if (name == "--keys" && (value == "end" || value == "left-end")) o.end_only = value == "end";
    else return false;
  }
  return argc % 2 == 1 && o.port > 0 && !o.events.empty() && !o.dir.empty() && !o.stop_on.empty();
}


}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  ProbedApplication app(argc, argv);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: flood_window --port P --events FILE --dir DIR --stop-on EVENT [--probe-ms 100] "
                 "[--max-seconds 600] [--keys left-end|end]\n");
    return 2;
  }
  const std::string dir = options.dir;
  {
    std::ofstream conf(dir + "/conf.ini");
    conf << "CAPTURE_PATH = " << dir << "/\n";
  }
  korvel::SetUpApplicationLook();
  korvel::WindowState state;
  korvel::WindowSettings settings;
  NoChooser chooser;
  korvel::MainWindow window(state, settings, chooser);
  window.InitChannels();
  window.ReadSettingsFrom(QString::fromStdString(dir));
  window.PrepareCanvas();
  window.show();
  QApplication::processEvents();
  app.target = &window;
  // Each record the browser shows, with the time: written at the end.
  std::vector<std::pair<std::int64_t, int>> shown;
  shown.reserve(1 << 16);
  QObject::connect(&window, &korvel::MainWindow::recordShown, [&shown](int record) {
    if (record > 0) {
      shown.emplace_back(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count(),
                         record);
    }
  });

  std::atomic<bool> probing{true};
  std::atomic<bool> sampling{true};
  std::mutex wake_mutex;
  std::condition_variable wake;
  std::int64_t stop_requested_unix_ms = 0;
  Steady::time_point stop_requested;

  // Posts the stop once: the sampler on seeing the event, or the time limit.
  std::atomic<bool> stop_posted{false};
  const auto post_stop = [&](const char* why) {
    if (stop_posted.exchange(true)) return;
    probing = false;
    stop_requested_unix_ms = UnixMs();
    stop_requested = Steady::now();
    std::fprintf(stderr, "flood_window: disconnecting (%s)\n", why);
    QMetaObject::invokeMethod(
        &window,
        [&] {
          const auto call = Steady::now();
          window.Disconnect();
          const auto done = Steady::now();
          sampling = false;
          wake.notify_all();
          const bool still_receiving = window.Receiving();
          window.WriteCsvFile();
          std::ofstream summary(dir + "/summary.txt");
          summary << "records=" << state.engine.Records().RecordCount() << "\n"
                  << "capture=" << window.CapturePath() << "\n"
                  << "disconnect_call_ms=" << std::chrono::duration<double, std::milli>(done - call).count() << "\n"
                  << "disconnect_from_request_ms="
                  << std::chrono::duration<double, std::milli>(done - stop_requested).count() << "\n"
                  << "stop_requested_unix_ms=" << stop_requested_unix_ms << "\n"
                  << "receiving_after_disconnect=" << (still_receiving ? 1 : 0) << "\n"
                  << "log_bytes=" << state.engine.WithLog([](korvel::PacketLog& log) { return log.StoredBytes(); })
                  << "\n"
                  << "rss_kb=" << ResidentKb() << "\n";
          std::lock_guard lock(app.mutex);
          summary << "keys_posted=" << app.probes.size() << "\n"
                  << "keys_accepted=" << app.accepted << "\n";
          QApplication::quit();
        },
        Qt::QueuedConnection);
  };

  // Every second: memory, the log, the records. Every 10 ms: whether to
  // stop, so that a stop lands where the flood is, not up to a second later.
  std::thread sampler([&] {
    std::ofstream timeline(dir + "/timeline.txt");
    const auto start = Steady::now();
    auto next_sample = start;
    auto next_check = start;
    while (sampling) {
      if (Steady::now() >= next_sample) {
        const long rss = ResidentKb();
        const auto log_bytes = state.engine.WithLog([](korvel::PacketLog& log) { return log.StoredBytes(); });
        timeline << UnixMs() << ' ' << rss << ' ' << log_bytes << ' ' << state.engine.Records().RecordCount()
                 << std::endl;
        next_sample += std::chrono::seconds(1);
      }
      if (!stop_posted && EventSeen(options.events, options.stop_on)) post_stop(options.stop_on.c_str());
      if (Steady::now() - start > std::chrono::seconds(options.max_seconds)) post_stop("time limit");
      next_check += std::chrono::milliseconds(10);
      std::unique_lock lock(wake_mutex);
      wake.wait_until(lock, std::min(next_check, next_sample), [&] { return !sampling.load(); });
    }
  });

  // The keys, PROBE_MS apart, whatever the event loop is doing. The
  // keyboard is looked up here: its first lookup makes it, on this thread.
  const QInputDevice* keyboard = QInputDevice::primaryKeyboard();
  std::thread prober([&] {
    auto next = Steady::now();
    for (quint32 n = 0; probing; ++n) {
      next += std::chrono::milliseconds(options.probe_ms);
      std::this_thread::sleep_until(next);
      if (!probing) break;
      {
        std::lock_guard lock(app.mutex);
        app.probes.push_back({UnixMs(), Steady::now(), -1});
      }
      const int key = n % 2 == 0 && !options.end_only ? Qt::Key_Left : Qt::Key_End;
      QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, kProbeScanCode, n, 0,
                                                            QString(), false, 1, keyboard));
    }
  });

  window.StartReception("127.0.0.1", options.port);
  if (!window.Receiving()) std::fprintf(stderr, "flood_window: the reception did not start\n");
  const int status = QApplication::exec();
  probing = false;
  sampling = false;
  wake.notify_all();
  prober.join();
  sampler.join();

  {
    std::ofstream shown_file(dir + "/shown.txt");
    for (const auto& [us, record] : shown) shown_file << us << ' ' << record << '\n';
  }
  std::ofstream probes(dir + "/probes.txt");
  std::lock_guard lock(app.mutex);
  for (const Probe& probe : app.probes) probes << probe.posted_unix_ms << ' ' << probe.latency_ms << '\n';
  return status;
}
