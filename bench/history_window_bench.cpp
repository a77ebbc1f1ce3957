// The History window with 1,000,000 and 10,000,000 records, offscreen:
// opening it (show to first paint), scrolling its table to a far row, a
// zoom step of six panes and sorting a column, each beside a yardstick from
// the same run: the main window's own first paint and one record step of
// its browser with the repaint. The memory the window adds (the index, and
// the resident memory that opening the window takes) is printed against
// the records' own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QWindow>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "resident_memory.h"
#include "support/readings.h"
#include "ui/app_setup.h"
#include "ui/file_chooser.h"
#include "ui/history_charts.h"
#include "ui/history_table_model.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"
#include "ui/windowed_table_view.h"

namespace {

// Until the platform has exposed a window, repaint() draws nothing: every
// figure below is taken on windows the platform shows.
void WaitExposed(QWidget& widget) {
  while (widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

class NoChooser : public korvel::FileChooser {
 public:
  korvel::ChooserResult ChooseFiles(QWidget*, const QString&) override { return {}; }
};

// Records ten seconds apart in passes of 60 with 90 minutes between them,
// every channel varying.
void Fill(korvel::RecordStore& store, korvel::HistoryIndex& index, int count) {
  store.Reset();
  index.Reset();
  for (int i = 0; i < count; ++i) {
    korvel::TelemetryRecord r{};
    for (int c = 0; c < korvel::kChannelCount; ++c) {
      korvel::SetRaw(r.Value, c, static_cast<std::uint32_t>(std::sin(i * 0.001 * (c + 1)) * 100 + 120 + (i * 7 + c * 13) % 17));
    }
    const long long t = 1550052000LL + (i / 60) * 5400LL + (i % 60) * 10LL;
    const std::string iso = korvel::IsoUtc(t);  // "2019-02-13T10:00:00Z"
    r.RxTime = std::string_view(iso).substr(0, 19);
    r.Path = "QQ7ZZ -> KORVEL";
    store.Append(r);
    index.Record(r);
  }
}

struct Many {
  explicit Many(int n) : window(state, settings, chooser) {
    window.InitChannels();
    // No job runs: the window's thread may append to the store and index.
    Fill(const_cast<korvel::RecordStore&>(state.engine.Records()), state.history, n);
    window.show();
    WaitExposed(window);
    window.SelectChannel(0);
    window.GoToRecord(1);
    QApplication::processEvents();
  }
  korvel::HistoryWindow& History() {
    if (window.History() == nullptr) window.ShowHistory();
    window.History()->show();
    WaitExposed(*window.History());
    QApplication::processEvents();
    return *window.History();
  }
  korvel::WindowState state;
  korvel::WindowSettings settings;
  NoChooser chooser;
  korvel::MainWindow window;
};

// One set of records at a time: ten million take a gigabyte.
Many& Records(int n) {
  static std::unique_ptr<Many> many;
  static int made = 0;
  if (made != n) {
    many.reset();
    many = std::make_unique<Many>(n);
    made = n;
  }
  return *many;
}

void BM_MainWindowFirstPaint(benchmark::State& bench) {
  Many& m = Records(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    bench.PauseTiming();
    m.window.hide();
    QApplication::processEvents();
    bench.ResumeTiming();
    m.window.show();
    WaitExposed(m.window);
    m.window.repaint();
  }
}

void BM_OpenHistory(benchmark::State& bench) {
  Many& m = Records(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    bench.PauseTiming();
    delete m.window.History();
    QApplication::processEvents();
    bench.ResumeTiming();
    m.window.ShowHistory();
    WaitExposed(*m.window.History());
    m.window.History()->repaint();
  }
}

// What the window adds: the index beside the store, and what the first
// opening of the window charting six channels takes from the system (the
// table's header keeps an item per row, the charts their spans' pyramids and
// images; a sorted table's permutation comes on top). Run first, so that no
// earlier window left freed memory for this one to reuse.
void BM_WindowMemory(benchmark::State& bench) {
  Many& m = Records(static_cast<int>(bench.range(0)));
  double window_mb = 0;
  // The index as the load left it; what charting adds to it (the pyramids)
  // is in the window's share below.
  const double index_mb = static_cast<double>(m.state.history.MemoryBytes()) / 1e6;
  for (auto _ : bench) {
    const double before = korvel::ResidentBytes();
    korvel::HistoryWindow& history = m.History();
    // Six channels charted: their spans' pyramids count too.
    for (int channel = 0; channel < 6; ++channel) history.CheckChannel(channel, true);
    history.Charts()->repaint();
    window_mb = (korvel::ResidentBytes() - before) / 1e6;
  }
  const double records_mb = static_cast<double>(m.state.engine.Records().RecordCount()) *
                            sizeof(korvel::TelemetryRecord) / 1e6;
  bench.counters["records_MB"] = records_mb;
  bench.counters["index_MB"] = index_mb;
  bench.counters["window_MB"] = window_mb;
  bench.counters["added_pct"] = 100 * (index_mb + window_mb) / records_mb;
}

void BM_MainWindowRecordStep(benchmark::State& bench) {
  Many& m = Records(static_cast<int>(bench.range(0)));
  std::mt19937 random(1);
  std::uniform_int_distribution<int> record(1, m.state.engine.Records().RecordCount());
  for (auto _ : bench) {
    m.window.GoToRecord(record(random));
    m.window.repaint();
  }
}

void BM_ScrollTableToRow(benchmark::State& bench) {
  Many& m = Records(static_cast<int>(bench.range(0)));
  korvel::HistoryWindow& history = m.History();
  korvel::WindowedTableView* table = history.Table();
  std::mt19937 random(2);
  std::uniform_int_distribution<int> row(0, history.Model()->rowCount() - 1);
  for (auto _ : bench) {
    table->ScrollToRow(row(random), QAbstractItemView::PositionAtCenter);
    table->viewport()->repaint();
  }
  bench.counters["rows"] = history.Model()->rowCount();
}

void BM_ZoomSixPanes(benchmark::State& bench) {
  Many& m = Records(static_cast<int>(bench.range(0)));
  korvel::HistoryWindow& history = m.History();
  for (int channel = 0; channel < 6; ++channel) history.CheckChannel(channel, true);
  korvel::HistoryCharts& charts = *history.Charts();
  charts.ShowAll();
  QApplication::processEvents();
  charts.repaint();
  const double middle = m.state.history.KeyOfRow(charts.Order(), m.state.history.RowCount(charts.Order()) / 2);
  bool in = true;
  for (auto _ : bench) {
    charts.ZoomAt(middle, in ? 0.8 : 1 / 0.8);
    QApplication::processEvents();  // a replot the charts queued
    charts.repaint();
    in = !in;
  }
}

void BM_SortByChannel(benchmark::State& bench) {
  Many& m = Records(static_cast<int>(bench.range(0)));
  korvel::HistoryWindow& history = m.History();
  Qt::SortOrder order = Qt::AscendingOrder;
  for (auto _ : bench) {
    history.Table()->horizontalHeader()->setSortIndicator(korvel::HistoryTableModel::kFirstChannelColumn + 3, order);
    order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  }
  history.Table()->horizontalHeader()->setSortIndicator(korvel::HistoryTableModel::kNumberColumn, Qt::AscendingOrder);
}

// Each size whole before the next, so that one set of records is made per size.
void Register(int n) {
  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("BM_WindowMemory", BM_WindowMemory)->Arg(n)->Unit(ms)->Iterations(1);
  benchmark::RegisterBenchmark("BM_MainWindowFirstPaint", BM_MainWindowFirstPaint)->Arg(n)->Unit(ms)->Iterations(10);
  benchmark::RegisterBenchmark("BM_OpenHistory", BM_OpenHistory)->Arg(n)->Unit(ms)->Iterations(5);
  benchmark::RegisterBenchmark("BM_MainWindowRecordStep", BM_MainWindowRecordStep)->Arg(n)->Unit(ms)->Iterations(100);
  benchmark::RegisterBenchmark("BM_ScrollTableToRow", BM_ScrollTableToRow)->Arg(n)->Unit(ms)->Iterations(100);
  benchmark::RegisterBenchmark("BM_ZoomSixPanes", BM_ZoomSixPanes)->Arg(n)->Unit(ms)->Iterations(40);
  benchmark::RegisterBenchmark("BM_SortByChannel", BM_SortByChannel)->Arg(n)->Unit(ms)->Iterations(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  // conf.ini of the run's own: the window's size and splitters are the defaults.
  qputenv("XDG_CONFIG_HOME", "/tmp/korvel_history_bench_config");
  QApplication app(argc, argv);
  korvel::SetUpApplicationLook();
  benchmark::Initialize(&argc, argv);
  Register(1000000);
  Register(10000000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
