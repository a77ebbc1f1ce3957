// The window with 100,000 SatNOGS beacons, offscreen: the load including
// the first plot, and a switch of the plotted channel. Then the chart with a
// million records: a channel switch, one zoom or pan step, and moving the
// marker of the record on show, each including the repaint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include <cmath>
#include <memory>

#include "decode/frame_bytes.h"
#include "support/readings.h"
#include "ui/channel_chart.h"
#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

namespace {

constexpr int kBeacons = 100000;

class FixedChooser : public korvel::FileChooser {
 public:
  explicit FixedChooser(QString path) : path_(std::move(path)) {}
  korvel::ChooserResult ChooseFiles(QWidget*, const QString&) override {
    return {korvel::ChooserResult::Outcome::kChosen, {path_}};
  }

 private:
  QString path_;
};

// An export of kBeacons lines, newest first, values varying per line.
std::string WriteExport() {
  const auto path = std::filesystem::temp_directory_path() / "korvel_window_bench.csv";
  if (std::filesystem::exists(path)) return path.string();
  std::ofstream out(path, std::ios::binary);
  for (int i = kBeacons - 1; i >= 0; --i) {
    char time[32];
    std::snprintf(time, sizeof time, "2019-02-14 %02d:%02d:%02d", i / 3600 % 24, i / 60 % 60, i % 60);
    out << time << '|';
    for (int b = 0; b < korvel::kBeaconLength; ++b) {
      out << korvel::ByteToHex(static_cast<std::uint8_t>((i * 7 + b * 13) & 0xFF));
    }
    out << '\n';
  }
  return path.string();
}

struct Window {
  Window() : chooser(QString::fromStdString(WriteExport())), window(state, settings, chooser) {
    window.InitChannels();
    window.show();
  }
  // The load runs on the engine's worker: the event loop runs until its end.
  void Load() {
    QEventLoop loop;
    QObject::connect(&window, &korvel::MainWindow::loadFinished, &loop, &QEventLoop::quit);
    window.OpenSatnogsFiles();
    if (window.LoadRunning()) loop.exec();
  }
  korvel::WindowState state;
  korvel::WindowSettings settings;
  FixedChooser chooser;
  korvel::MainWindow window;
};

void BM_LoadAndFirstPlot(benchmark::State& bench) {
  Window w;
  for (auto _ : bench) {
    w.Load();
    QApplication::processEvents();  // the chart paints
  }
  bench.counters["records"] = w.state.engine.Records().RecordCount();
}
BENCHMARK(BM_LoadAndFirstPlot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SwitchChannel(benchmark::State& bench) {
  Window w;
  w.Load();
  QApplication::processEvents();
  int channel = 0;
  for (auto _ : bench) {
    channel = (channel + 1) % korvel::kChannelCount;
    w.window.findChild<QRadioButton*>("Option1_" + QString::number(channel))->click();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_SwitchChannel)->Unit(benchmark::kMillisecond)->Iterations(21);

// A million, or KORVEL_BENCH_RECORDS (try 10000000: the steps below should
// cost about the same).
int ManyRecordsCount() {
  static const int count = [] {
    const int asked = qEnvironmentVariableIntValue("KORVEL_BENCH_RECORDS");
    return asked > 0 ? asked : 1000000;
  }();
  return count;
}

// A million records, ten seconds apart over 116 days, every channel varying.
void FillStore(korvel::RecordStore& store) {
  store.Reset();
  for (int i = 0; i < ManyRecordsCount(); ++i) {
    korvel::TelemetryRecord r{};
    for (int c = 0; c < korvel::kChannelCount; ++c) {
      korvel::SetRaw(r.Value, c, static_cast<std::uint32_t>(std::sin(i * 0.001 * (c + 1)) * 100 + 120 + (i * 7 + c * 13) % 17));
    }
    korvel::SetRaw(r.Value, 19, static_cast<std::uint32_t>(1549900000 + i / 1000));
    const long long t = 1550052000LL + i * 10LL;
    char time[32];
    const long long day = t / 86400, rest = t % 86400;
    // Days from 2019-02-13 on; good enough for distinct dates.
    std::snprintf(time, sizeof time, "2019-%02lld-%02lld %02lld:%02lld:%02lld", 2 + (day - 17940) / 28,
                  1 + (day - 17940) % 28, rest / 3600, rest / 60 % 60, rest % 60);
    r.RxTime = time;
    r.Path = "QQ7ZZ -> KORVEL";
    store.Append(r);
  }
}

struct ManyRecords {
  ManyRecords() : chooser(QString()), window(state, settings, chooser) {
    window.InitChannels();  // empties the store
    // No job runs: the window's thread may append to the engine's store.
    FillStore(const_cast<korvel::RecordStore&>(state.engine.Records()));
    window.show();
    window.SelectChannel(0);
    QApplication::processEvents();
  }
  korvel::ChannelChart& Chart() { return *window.Chart(); }
  korvel::WindowState state;
  korvel::WindowSettings settings;
  FixedChooser chooser;
  korvel::MainWindow window;
};

// Made on first use and gone before the application: a window outliving it
// crashes the run at its exit.
std::unique_ptr<ManyRecords> many_records;
ManyRecords& Many() {
  if (!many_records) many_records = std::make_unique<ManyRecords>();
  return *many_records;
}

void BM_SwitchChannelMillion(benchmark::State& bench) {
  ManyRecords& m = Many();
  int channel = 0;
  for (auto _ : bench) {
    channel = (channel + 1) % korvel::kChannelCount;
    m.window.SelectChannel(channel);
    QApplication::processEvents();
  }
  bench.counters["rows"] = m.Chart().RowCount();
}
BENCHMARK(BM_SwitchChannelMillion)->Unit(benchmark::kMillisecond)->Iterations(21);

// One wheel notch in or out around the middle, from the full view (the
// densest) and from a view of 2,000 rows (bars drawn one by one).
void BM_ZoomStepMillion(benchmark::State& bench) {
  ManyRecords& m = Many();
  m.Chart().ShowAll();
  const int middle = ManyRecordsCount() / 2;
  if (bench.range(0) > 0) m.Chart().ShowRows(middle + 1, middle + static_cast<int>(bench.range(0)));
  QApplication::processEvents();
  bool in = true;
  for (auto _ : bench) {
    m.Chart().ZoomAt(middle, in ? 0.8 : 1 / 0.8);
    QApplication::processEvents();
    in = !in;
  }
  bench.counters["rows_in_view"] = m.Chart().LastRowInView() - m.Chart().FirstRowInView() + 1;
}
BENCHMARK(BM_ZoomStepMillion)->Arg(0)->Arg(2000)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PanStepMillion(benchmark::State& bench) {
  ManyRecords& m = Many();
  const int quarter = ManyRecordsCount() / 4;
  m.Chart().ShowRows(quarter + 1, 3 * quarter);
  QApplication::processEvents();
  int direction = 1;
  for (auto _ : bench) {
    m.Chart().PanBy(direction * quarter / 50.0);
    QApplication::processEvents();
    direction = -direction;
  }
}
BENCHMARK(BM_PanStepMillion)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_MoveMarkerMillion(benchmark::State& bench) {
  ManyRecords& m = Many();
  m.Chart().ShowAll();
  QApplication::processEvents();
  int record = 1;
  for (auto _ : bench) {
    record = record % ManyRecordsCount() + 997;
    m.Chart().ShowRecord(record);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_MoveMarkerMillion)->Unit(benchmark::kMillisecond)->Iterations(200);

// A live reception's replot: 20 new records after a million, the same
// channel (the yardstick: BM_SwitchChannelMillion reads every row). Last,
// as it adds rows.
void BM_ReplotMoreRowsMillion(benchmark::State& bench) {
  ManyRecords& m = Many();
  auto& store = const_cast<korvel::RecordStore&>(m.state.engine.Records());
  const korvel::TelemetryRecord last = store.At(store.RecordCount());
  m.window.SelectChannel(0);
  QApplication::processEvents();
  for (auto _ : bench) {
    for (int i = 0; i < 20; ++i) store.Append(last);
    m.window.PlotChannel(0);
    QApplication::processEvents();
  }
  bench.counters["rows"] = m.Chart().RowCount();
}
BENCHMARK(BM_ReplotMoreRowsMillion)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  korvel::SetUpApplicationLook();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  many_records.reset();
  benchmark::Shutdown();
  return 0;
}
