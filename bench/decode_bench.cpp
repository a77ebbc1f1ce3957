// Decoding speed: beacons per second through DecodeBeacon into the store,
// then the field reads that turn stored bytes into channel values and CSV
// lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "decode/beacon.h"
#include "export/csv_export.h"
#include "support/decoding_state.h"

namespace {

std::vector<std::uint8_t> SampleBeacon(std::uint32_t seed) {
  std::vector<std::uint8_t> beacon(korvel::kBeaconLength);
  const char* call = "SOURCE";
  for (int i = 0; i < 6; ++i) {
    beacon[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>("BEACON"[i] << 1);
    beacon[static_cast<std::size_t>(7 + i)] = static_cast<std::uint8_t>(call[i] << 1);
  }
  for (std::size_t i = 16; i < beacon.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    beacon[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  beacon[20] = 0x5C;  // on-board clock in 2019
  return beacon;
}

void BM_DecodeBeacon(benchmark::State& bench) {
  korvel::DecodingState state;
  state.rx_time_text = "2019-02-13 10:20:30";
  std::vector<std::vector<std::uint8_t>> beacons;
  for (std::uint32_t i = 0; i < 64; ++i) beacons.push_back(SampleBeacon(i));
  const auto batch = static_cast<std::size_t>(bench.range(0));
  korvel::TelemetryRecord record{};
  for (auto _ : bench) {
    state.records.Reset();
    for (std::size_t i = 0; i < batch; ++i) {
      korvel::DecodeBeacon(korvel::BeaconBytes(beacons[i % beacons.size()].data(), korvel::kBeaconLength),
                           state.rx_time_text, record);
      state.records.Append(record);
    }
    benchmark::DoNotOptimize(state.records.At(1).Value.bytes.data());
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * batch));
}
// 100,000 beacons a load: the slots are reused after the first load, as
// when the user reloads.
BENCHMARK(BM_DecodeBeacon)->Arg(100000)->Unit(benchmark::kMillisecond);

// A first load into a new store, growing it; includes freeing it again.
void BM_DecodeBeaconFreshStore(benchmark::State& bench) {
  const auto beacon = SampleBeacon(1);
  const auto batch = static_cast<std::size_t>(bench.range(0));
  korvel::TelemetryRecord record{};
  for (auto _ : bench) {
    korvel::DecodingState state;
    state.rx_time_text = "2019-02-13 10:20:30";
    for (std::size_t i = 0; i < batch; ++i) {
      korvel::DecodeBeacon(korvel::BeaconBytes(beacon.data(), korvel::kBeaconLength),
                           state.rx_time_text, record);
      state.records.Append(record);
    }
    benchmark::DoNotOptimize(state.records.At(1).Value.bytes.data());
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * batch));
}
BENCHMARK(BM_DecodeBeaconFreshStore)->Arg(100000)->Unit(benchmark::kMillisecond);

// A store of 100,000 decoded beacons, each with its own readings.
void FillStore(korvel::DecodingState& state, std::size_t count) {
  state.records.Reset();
  korvel::TelemetryRecord record{};
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto beacon = SampleBeacon(i);
    korvel::DecodeBeacon(korvel::BeaconBytes(beacon.data(), korvel::kBeaconLength), state.rx_time_text, record);
      state.records.Append(record);
  }
}

// Every channel's value of every record, as the chart and the browser ask.
void BM_ChannelValues(benchmark::State& bench) {
  korvel::DecodingState state;
  FillStore(state, static_cast<std::size_t>(bench.range(0)));
  for (auto _ : bench) {
    double sum = 0;
    for (int position = 1; position <= state.records.RecordCount(); ++position) {
      const korvel::ChannelReadings& values = state.records.At(position).Value;
      for (int channel = 0; channel < korvel::kChannelCount; ++channel) sum += values[channel];
    }
    benchmark::DoNotOptimize(sum);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * state.records.RecordCount());
}
BENCHMARK(BM_ChannelValues)->Arg(100000)->Unit(benchmark::kMillisecond);

// The CSV lines of the store, over and over.
void CsvLinesOfStore(benchmark::State& bench, const korvel::DecodingState& state) {
  korvel::CsvLineFormatter formatter{korvel::TextLocale()};
  const auto line = std::make_unique<char[]>(korvel::CsvLineFormatter::kMaxLineBytes);
  for (auto _ : bench) {
    for (int position = 1; position <= state.records.RecordCount(); ++position) {
      benchmark::DoNotOptimize(formatter.Line(state.records.At(position), line.get()));
    }
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * state.records.RecordCount());
}

// CSV lines of the store: random readings, every record its own.
void BM_CsvLines(benchmark::State& bench) {
  korvel::DecodingState state;
  state.rx_time_text = "2019-02-13 10:20:30";
  FillStore(state, static_cast<std::size_t>(bench.range(0)));
  CsvLinesOfStore(bench, state);
}
BENCHMARK(BM_CsvLines)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same for slowly varying readings, as over an orbit: each two-byte
// field steps by one every 16 records within 64 values. The yardstick of
// the random ones above: at most 1.5 times this.
void BM_CsvLinesSlow(benchmark::State& bench) {
  korvel::DecodingState state;
  state.rx_time_text = "2019-02-13 10:20:30";
  state.records.Reset();
  korvel::TelemetryRecord record{};
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(bench.range(0)); ++i) {
    auto beacon = SampleBeacon(0);
    for (std::size_t at = 24; at + 1 < beacon.size(); at += 2) {
      const std::uint32_t value = 300 + 17 * static_cast<std::uint32_t>(at) + (i / 16 + at) % 64;
      beacon[at] = static_cast<std::uint8_t>(value >> 8);
      beacon[at + 1] = static_cast<std::uint8_t>(value);
    }
    korvel::DecodeBeacon(korvel::BeaconBytes(beacon.data(), korvel::kBeaconLength), state.rx_time_text, record);
    state.records.Append(record);
  }
  CsvLinesOfStore(bench, state);
}
BENCHMARK(BM_CsvLinesSlow)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
