// The history charts at 1,000,000 and 10,000,000 records, six panes on the
// time axis in a 1200x900 widget offscreen: one zoom step and one pan step,
// each including the whole replot, with all rows in view, a mid zoom (about
// one pass in a hundred) and a deep zoom (some hundred rows, drawn row by
// row). The yardstick beside them in the same run: the same steps with one
// pane of 100,000 rows. Also opening: the widget made, six channels
// chosen and drawn once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <qcustomplot.h>

#include "history/history_index.h"
#include "resident_memory.h"
#include "support/readings.h"
#include "ui/app_setup.h"
#include "ui/history_charts.h"

namespace {

using korvel::HistoryCharts;
using korvel::RowOrder;

constexpr std::array<int, 6> kSixChannels = {0, 1, 4, 6, 13, 19};
constexpr int kWidth = 1200;
constexpr int kHeight = 900;

// Passes of ten minutes an hour and a half apart, a beacon a second, values
// that drift through a pass with some noise.
void Fill(int count, korvel::RecordStore& store, korvel::HistoryIndex& index) {
  korvel::TelemetryRecord record;
  std::uint32_t random = 1;
  for (int i = 0; i < count; ++i) {
    const std::int64_t seconds = 1550000000 + std::int64_t{i / 600} * 5400 + i % 600;
    std::string text = korvel::IsoUtc(seconds);  // 2019-02-13T10:20:30Z
    text[10] = ' ';
    text.pop_back();
    record.RxTime = text;
    random = random * 1664525u + 1013904223u;
    for (int channel : kSixChannels) {
      korvel::SetRaw(record.Value, channel, static_cast<std::uint32_t>(1000 + (i % 600) * 3 + channel * 17) + (random >> 24));
    }
    store.Append(record);
    index.Record(record);
  }
}

// A loaded history and its charts, kept for every benchmark of one size.
struct Charted {
  Charted(int rows, int pane_count) : count(rows), panes(pane_count) {
    Fill(count, store, index);
    // The first drawing also builds the index's pyramids of the channels
    // shown: told apart from the opening that follows it.
    QElapsedTimer clock;
    clock.start();
    charts = std::make_unique<HistoryCharts>(store, index);
    charts->resize(kWidth, kHeight);
    charts->SetOrder(RowOrder::kTime);
    charts->SetChannels({kSixChannels.begin(), kSixChannels.begin() + panes});
    charts->show();
    charts->PlotWidget()->replot(QCustomPlot::rpImmediateRefresh);
    first_draw_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
  }
  int count;
  int panes;
  double first_draw_ms = 0;
  korvel::RecordStore store;
  korvel::HistoryIndex index{store};
  std::unique_ptr<HistoryCharts> charts;
};

// One history in memory at a time; gone before the application.
std::unique_ptr<Charted> made;

Charted& ChartedWith(int count, int panes) {
  if (!made || made->count != count || made->panes != panes) {
    made.reset();
    made = std::make_unique<Charted>(count, panes);
  }
  return *made;
}

// Depth 0: all rows; 1: a hundredth of them; 2: about 300 rows.
void ShowDepth(Charted& c, int depth) {
  const int rows = c.index.RowCount(RowOrder::kTime);
  c.charts->ShowAll();
  if (depth == 1) c.charts->ShowRows(rows / 2, rows / 2 + rows / 100);
  if (depth == 2) c.charts->ShowRows(rows / 2, rows / 2 + 300);
  QApplication::processEvents();
}

void Counters(benchmark::State& bench, const Charted& c) {
  bench.counters["rows"] = c.index.RowCount(RowOrder::kTime);
  bench.counters["rows_in_view"] = c.charts->LastRowInView() - c.charts->FirstRowInView() + 1;
  bench.counters["panes"] = c.charts->PaneCount();
}

// Args: records, panes, depth (0 all, 1 mid, 2 deep).
void BM_ZoomStep(benchmark::State& bench) {
  Charted& c = ChartedWith(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  ShowDepth(c, static_cast<int>(bench.range(2)));
  const int middle = c.charts->FirstRowInView() + (c.charts->LastRowInView() - c.charts->FirstRowInView()) / 2;
  const double key = c.index.KeyOfRow(RowOrder::kTime, middle);
  bool in = true;
  for (auto _ : bench) {
    c.charts->ZoomAt(key, in ? 0.8 : 1 / 0.8);
    c.charts->PlotWidget()->replot(QCustomPlot::rpImmediateRefresh);
    in = !in;
  }
  Counters(bench, c);
  QApplication::processEvents();
}

void BM_PanStep(benchmark::State& bench) {
  Charted& c = ChartedWith(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  ShowDepth(c, static_cast<int>(bench.range(2)));
  if (bench.range(2) == 0) c.charts->ZoomAt(c.index.KeyOfRow(RowOrder::kTime, c.index.RowCount(RowOrder::kTime) / 2), 0.9);
  int direction = 1;
  for (auto _ : bench) {
    // A tenth of the view, as a short drag moves it.
    const QCPRange keys = c.charts->PlotWidget()->axisRect(0)->axis(QCPAxis::atBottom)->range();
    c.charts->PanBy(direction * keys.size() / 10);
    c.charts->PlotWidget()->replot(QCustomPlot::rpImmediateRefresh);
    direction = -direction;
  }
  Counters(bench, c);
  QApplication::processEvents();
}

// Opening on a loaded history: the widget made, the channels chosen, the
// first drawing. Beside it, what the open charts add to the resident
// memory, and the records' own bytes.
void BM_Open(benchmark::State& bench) {
  Charted& c = ChartedWith(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  double added = 0;
  for (auto _ : bench) {
    const double before = korvel::ResidentBytes();
    HistoryCharts charts(c.store, c.index);
    charts.resize(kWidth, kHeight);
    charts.SetOrder(RowOrder::kTime);
    charts.SetChannels({kSixChannels.begin(), kSixChannels.begin() + bench.range(1)});
    charts.show();
    charts.PlotWidget()->replot(QCustomPlot::rpImmediateRefresh);
    added = std::max(added, korvel::ResidentBytes() - before);
  }
  bench.counters["rows"] = c.index.RowCount(RowOrder::kTime);
  bench.counters["charts_added_MB"] = added / 1e6;
  bench.counters["records_MB"] = static_cast<double>(c.count) * sizeof(korvel::TelemetryRecord) / 1e6;
  bench.counters["first_draw_ms"] = c.first_draw_ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  korvel::SetUpApplicationLook();
  // By size, so that each history is made once: the yardstick (one pane of
  // 100,000 rows) first.
  const std::pair<int, int> sizes[] = {{100000, 1}, {1000000, 6}, {10000000, 6}};
  for (const auto& [count, panes] : sizes) {
    benchmark::RegisterBenchmark("Open", BM_Open)->Args({count, panes})->Unit(benchmark::kMillisecond)->Iterations(5);
    for (int depth = 0; depth < 3; ++depth) {
      benchmark::RegisterBenchmark("ZoomStep", BM_ZoomStep)
          ->Args({count, panes, depth})
          ->Unit(benchmark::kMillisecond)
          ->Iterations(40);
      benchmark::RegisterBenchmark("PanStep", BM_PanStep)
          ->Args({count, panes, depth})
          ->Unit(benchmark::kMillisecond)
          ->Iterations(40);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made.reset();
  return 0;
}
