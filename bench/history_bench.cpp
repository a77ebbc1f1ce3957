// What the history window asks of the index at 1,000,000 and 10,000,000
// records, each beside its yardstick in the same run: taking a record in
// beside the store's own Append, the statistics of a range beside a plain
// loop over it, min/max spans for a chart of six panes, the first asks
// after a load (what opening the window with six charted channels costs the
// index), and the bytes the index holds beside the records' own.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "decode/channel_table.h"
#include "history/history_index.h"
#include "support/readings.h"

namespace {

using korvel::HistoryIndex;
using korvel::RecordStore;
using korvel::RowOrder;
using korvel::TelemetryRecord;

// The channels a user charts at most at once.
constexpr std::array<int, 6> kCharted = {0, 1, 4, 6, 13, 19};

// Records as a satellite sends them: passes of ten minutes an hour and a
// half apart, a beacon a second, values that drift with noise. Shape 1
// loads the second half of the passes before the first, as a user who
// opens last month's export after this month's: the time order then needs
// its own permutation. Shape 2 scatters every record (no real load does):
// the time order's worst case.
class Synthesis {
 public:
  Synthesis(int count, int shape) : count_(count), shape_(shape) {}

  void Make(int i, TelemetryRecord& record) {
    if (shape_ == 1) i = i < count_ / 2 ? i + count_ - count_ / 2 : i - count_ / 2;
    if (shape_ == 2) i = static_cast<int>(std::int64_t{i} * 7919 % count_);
    const std::int64_t seconds = 1550000000 + std::int64_t{i / 600} * 5400 + i % 600;
    const std::int64_t minute = seconds / 60;
    if (minute != minute_) {
      minute_ = minute;
      text_ = korvel::IsoUtc(minute * 60);  // 2019-02-13T10:20:00Z
      text_[10] = ' ';
      text_.pop_back();
    }
    const int second = static_cast<int>(seconds % 60);
    text_[17] = static_cast<char>('0' + second / 10);
    text_[18] = static_cast<char>('0' + second % 10);
    record.RxTime = text_;
    random_ = random_ * 1664525u + 1013904223u;
    const std::uint32_t noise = random_ >> 24;
    for (int c = 0; c < korvel::kChannelCount; ++c) {
      korvel::SetRaw(record.Value, c, static_cast<std::uint32_t>(1000 + (i % 600) * 3 + c * 17) + noise);
    }
    korvel::SetRaw(record.Value, 19, 1600000000u + static_cast<std::uint32_t>(i / 100000));
  }

 private:
  int count_;
  int shape_;
  std::int64_t minute_ = -1;
  std::string text_;
  std::uint32_t random_ = 1;
};

// One loaded store and its index, kept between benchmarks of one size.
struct Loaded {
  int count = 0;
  int shape = 0;
  std::unique_ptr<RecordStore> store;
  std::unique_ptr<HistoryIndex> index;
};
Loaded& LoadedWith(int count, int shape = false) {
  static Loaded loaded;
  if (loaded.count != count || loaded.shape != shape) {
    loaded.index.reset();
    loaded.store = std::make_unique<RecordStore>();
    loaded.index = std::make_unique<HistoryIndex>(*loaded.store);
    Synthesis synthesis(count, shape);
    TelemetryRecord record;
    for (int i = 0; i < count; ++i) {
      synthesis.Make(i, record);
      loaded.store->Append(record);
      loaded.index->Record(record);
    }
    loaded.count = count;
    loaded.shape = shape;
  }
  return loaded;
}

benchmark::Counter PerRecord(const benchmark::State& bench, int count) {
  return benchmark::Counter(static_cast<double>(count) * static_cast<double>(bench.iterations()),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

// Yardstick: the store taking the records in, copied from a loaded one.
void BM_StoreAppend(benchmark::State& bench) {
  Loaded& loaded = LoadedWith(static_cast<int>(bench.range(0)));
  RecordStore store;
  for (auto _ : bench) {
    store.Reset();
    for (int record = 1; record <= loaded.count; ++record) store.Append(loaded.store->At(record));
  }
  bench.counters["s_per_record"] = PerRecord(bench, loaded.count);
}

// The index taking the same records in, beside the loaded store, as it
// does beside the store during a load.
void BM_IndexRecord(benchmark::State& bench) {
  Loaded& loaded = LoadedWith(static_cast<int>(bench.range(0)));
  HistoryIndex index(*loaded.store);
  for (auto _ : bench) {
    index.Reset();
    for (int record = 1; record <= loaded.count; ++record) index.Record(loaded.store->At(record));
  }
  bench.counters["s_per_record"] = PerRecord(bench, loaded.count);
}

std::pair<int, int> RandomRange(std::mt19937& random, int rows) {
  int a = static_cast<int>(random() % static_cast<unsigned>(rows));
  int b = static_cast<int>(random() % static_cast<unsigned>(rows));
  if (a > b) std::swap(a, b);
  return {a, b};
}

// Statistics of random ranges (half of all rows on average), in the record
// order (range(1) = 0) and in the time order of the shapes 1 and 2.
void BM_Statistics(benchmark::State& bench) {
  Loaded& loaded = LoadedWith(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  const RowOrder order = bench.range(1) != 0 ? RowOrder::kTime : RowOrder::kRecord;
  const int rows = loaded.index->RowCount(order);
  (void)loaded.index->Statistics(order, 0, rows - 1);  // the first ask builds what it needs
  std::mt19937 random(1);
  for (auto _ : bench) {
    const auto [first, last] = RandomRange(random, rows);
    benchmark::DoNotOptimize(loaded.index->Statistics(order, first, last));
  }
}

// Yardstick: one pass over the same kind of range summing every channel.
void BM_StatisticsPlainLoop(benchmark::State& bench) {
  Loaded& loaded = LoadedWith(static_cast<int>(bench.range(0)));
  std::mt19937 random(1);
  for (auto _ : bench) {
    const auto [first, last] = RandomRange(random, loaded.count);
    std::array<double, korvel::kChannelCount> sums{};
    for (int record = first + 1; record <= last + 1; ++record) {
      const TelemetryRecord& r = loaded.store->At(record);
      for (int c = 0; c < korvel::kChannelCount; ++c) sums[static_cast<std::size_t>(c)] += r.Value[c];
    }
    benchmark::DoNotOptimize(sums);
  }
}

// A zoom or pan step of six panes 1,920 pixel columns wide: a span per
// column and pane over a random view.
void BM_SpanSixPanes(benchmark::State& bench) {
  Loaded& loaded = LoadedWith(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  const RowOrder order = bench.range(1) != 0 ? RowOrder::kTime : RowOrder::kRecord;
  const int rows = loaded.index->RowCount(order);
  for (const int channel : kCharted) (void)loaded.index->Span(order, channel, 0, rows - 1);
  constexpr int kColumns = 1920;
  std::mt19937 random(2);
  for (auto _ : bench) {
    const auto [first, last] = RandomRange(random, rows);
    const double per_column = static_cast<double>(last - first + 1) / kColumns;
    for (const int channel : kCharted) {
      for (int column = 0; column < kColumns; ++column) {
        const int from = first + static_cast<int>(column * per_column);
        const int to = first + static_cast<int>((column + 1) * per_column) - 1;
        benchmark::DoNotOptimize(loaded.index->Span(order, channel, from, to));
      }
    }
  }
}

// The first asks after a load: a span of each charted channel over all rows
// (the pyramids built) and the statistics of all rows. Timed on a fresh
// index over the loaded store.
void BM_FirstAsk(benchmark::State& bench) {
  Loaded& loaded = LoadedWith(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  const RowOrder order = bench.range(1) != 0 ? RowOrder::kTime : RowOrder::kRecord;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto index = std::make_unique<HistoryIndex>(*loaded.store);
    for (int record = 1; record <= loaded.count; ++record) index->Record(loaded.store->At(record));
    bench.ResumeTiming();
    const int rows = index->RowCount(order);
    // As the charts ask: every charted channel's pyramid in one sweep.
    index->Prepare(order, std::vector<int>(std::begin(kCharted), std::end(kCharted)));
    for (const int channel : kCharted) benchmark::DoNotOptimize(index->Span(order, channel, 0, rows - 1));
    benchmark::DoNotOptimize(index->Statistics(order, 0, rows - 1));
    bench.PauseTiming();
    index.reset();
    bench.ResumeTiming();
  }
}

// Bytes the index holds once six channels are charted and the statistics
// asked, beside the records' own (92 bytes each).
void BM_Memory(benchmark::State& bench) {
  Loaded& loaded = LoadedWith(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  const RowOrder order = bench.range(1) != 0 ? RowOrder::kTime : RowOrder::kRecord;
  for (auto _ : bench) {
    const int rows = loaded.index->RowCount(order);
    for (const int channel : kCharted) benchmark::DoNotOptimize(loaded.index->Span(order, channel, 0, rows - 1));
    benchmark::DoNotOptimize(loaded.index->Statistics(order, 0, rows - 1));
  }
  const double records = loaded.count;
  bench.counters["index_bytes_per_record"] = static_cast<double>(loaded.index->MemoryBytes()) / records;
  bench.counters["record_bytes_per_record"] = static_cast<double>(sizeof(TelemetryRecord));
  bench.counters["index_percent_of_records"] =
      100.0 * static_cast<double>(loaded.index->MemoryBytes()) / (records * sizeof(TelemetryRecord));
}

constexpr int kMillion = 1000000;
constexpr int kTenMillion = 10000000;

BENCHMARK(BM_StoreAppend)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IndexRecord)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(5);
// Ordered so that one set of records is held at a time, and loaded once
// for the benchmarks that share it.
BENCHMARK(BM_Statistics)->Args({kMillion, 0})->Args({kMillion, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanSixPanes)->Args({kMillion, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Args({kMillion, 1})->Iterations(1);
BENCHMARK(BM_FirstAsk)->Args({kMillion, 1})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpanSixPanes)->Args({kMillion, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Args({kMillion, 0})->Iterations(1);
BENCHMARK(BM_StatisticsPlainLoop)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstAsk)->Args({kMillion, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreAppend)->Arg(kTenMillion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexRecord)->Arg(kTenMillion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Statistics)->Args({kTenMillion, 0})->Args({kTenMillion, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanSixPanes)->Args({kTenMillion, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Args({kTenMillion, 1})->Iterations(1);
BENCHMARK(BM_FirstAsk)->Args({kTenMillion, 1})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SpanSixPanes)->Args({kTenMillion, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Args({kTenMillion, 0})->Iterations(1);
BENCHMARK(BM_StatisticsPlainLoop)->Arg(kTenMillion)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstAsk)->Args({kTenMillion, 0})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Statistics)->Args({kMillion, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstAsk)->Args({kMillion, 2})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Memory)->Args({kMillion, 2})->Iterations(1);
BENCHMARK(BM_Statistics)->Args({kTenMillion, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstAsk)->Args({kTenMillion, 2})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SpanSixPanes)->Args({kTenMillion, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Args({kTenMillion, 2})->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
