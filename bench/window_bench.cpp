// The window with 100,000 SatNOGS beacons, offscreen: the load including
// the first plot, and a switch of the plotted channel.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "decode/frame_bytes.h"
#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/main_window.h"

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
  Window() : chooser(QString::fromStdString(WriteExport())), window(state, chooser) {
    window.InitChannels();
    window.show();
  }
  korvel::WindowState state;
  FixedChooser chooser;
  korvel::MainWindow window;
};

void BM_LoadAndFirstPlot(benchmark::State& bench) {
  Window w;
  for (auto _ : bench) {
    w.window.OpenSatnogsFiles();
    QApplication::processEvents();  // the chart paints
  }
  bench.counters["records"] = w.state.decoding.records.RecordCount();
}
BENCHMARK(BM_LoadAndFirstPlot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SwitchChannel(benchmark::State& bench) {
  Window w;
  w.window.OpenSatnogsFiles();
  QApplication::processEvents();
  int channel = 0;
  for (auto _ : bench) {
    channel = (channel + 1) % korvel::kChannelCount;
    w.window.findChild<QRadioButton*>("Option1_" + QString::number(channel))->click();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_SwitchChannel)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  korvel::SetUpApplicationLook();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
