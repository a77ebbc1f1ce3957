// The index's inner state, shared by the files that implement it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "history/channel_moments.h"
#include "history/history_index.h"
#include "history/large_array.h"
#include "history/stable_array.h"
#include "history/value_pyramid.h"

namespace korvel {

// Times are kept in 32 bits, 1970 to 2106; a reception time outside counts
// as none.
inline constexpr std::uint32_t kUntimed = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::size_t kMaxRecords = static_cast<std::size_t>(std::numeric_limits<int>::max());

using OutCounts = std::array<std::uint16_t, kChannelCount>;

// What the reader derives for one order of the rows.
struct OrderData {
  LargeArray<BlockSums> blocks;      // the time order's own; the record order's come from the worker
  LargeArray<OutCounts> out_counts;  // per block, under the current limits
  std::array<std::unique_ptr<ValuePyramid>, kChannelCount> pyramids;

  // Forgets what covers rows from `row` on.
  void Truncate(int row) {
    const auto whole_blocks = static_cast<std::size_t>(row / kBlockRows);
    if (blocks.size() > whole_blocks) blocks.resize(whole_blocks);
    if (out_counts.size() > whole_blocks) out_counts.resize(whole_blocks);
    for (auto& pyramid : pyramids) {
      if (pyramid) pyramid->Truncate(row);
    }
  }
  void Clear() {
    blocks.release();
    out_counts.release();
    for (auto& pyramid : pyramids) pyramid.reset();
  }
  std::size_t MemoryBytes() const {
    std::size_t bytes = blocks.capacity() * sizeof(BlockSums) + out_counts.capacity() * sizeof(OutCounts);
    for (const auto& pyramid : pyramids) {
      if (pyramid) bytes += pyramid->MemoryBytes();
    }
    return bytes;
  }
};

template <typename Each>
void ForEachChannel(Each each) {
  [&]<std::size_t... C>(std::index_sequence<C...>) {
    (each(std::integral_constant<std::size_t, C>()), ...);
  }(std::make_index_sequence<kChannelCount>());
}

// A stretch of consecutive records, all timed, in time order: a capture or
// an export loaded whole. While the records form a few such runs, the
// statistics of a time range are those of a record range in each.
struct RecordRun {
  int first;
  int last;
};
inline constexpr std::size_t kMostRecordRuns = 16;

// Sums of a set of rows, the rows of one order.
struct RowSums {
  std::array<ChannelSums, kChannelCount> channels{};
  std::array<std::int64_t, kChannelCount> out_of_limits{};
};

struct HistoryIndex::State {
  // Written by the worker, read up to `published`.
  // Chunks of 2 MiB, a huge page each.
  StableArray<std::uint32_t, 19> seconds{kMaxRecords};
  StableArray<BlockSums, 11> record_blocks{kMaxRecords / kBlockRows};
  std::atomic<int> published{0};
  std::atomic<int> first_disorder{0};  // the first record out of time order or untimed; 0 for none

  // The worker's own.
  int appended = 0;
  int disorder = 0;
  std::uint32_t last_seconds = 0;

  // The reader's own.
  int seen = 0;  // records taken into the reader's structures
  int untimed = 0;
  bool permuted = false;       // the time order is no longer the record order
  LargeArray<int> time_rows;   // records by time, once permuted
  Limits limits;
  std::vector<int> limited_channels;
  OrderData by_record;
  OrderData by_time;

  std::uint32_t SecondsOf(int record) const { return seconds[static_cast<std::size_t>(record - 1)]; }
  bool TimeBefore(int a, int b) const {
    const std::uint32_t sa = SecondsOf(a);
    const std::uint32_t sb = SecondsOf(b);
    return sa != sb ? sa < sb : a < b;
  }
  bool Permuted(RowOrder order) const { return order == RowOrder::kTime && permuted; }
  // Calls use(integer_of_row) with the reading of `channel` in `order`
  // inlined: a pyramid's first build reads every row, so that it runs at
  // the speed of the memory.
  template <typename Use>
  void WithIntegerOfRow(const RecordStore& store, RowOrder order, int channel, Use use) const {
    ForEachChannel([&](auto c) {
      if (static_cast<int>(decltype(c)::value) != channel) return;
      if (Permuted(order)) {
        const int* records = time_rows.begin();
        use([&](int row) { return ChannelInteger<decltype(c)::value>(store.At(records[row])); });
      } else {
        use([&](int row) { return ChannelInteger<decltype(c)::value>(store.At(row + 1)); });
      }
    });
  }
  OrderData& Data(RowOrder order) { return Permuted(order) ? by_time : by_record; }
  int Rows(RowOrder order) const { return Permuted(order) ? static_cast<int>(time_rows.size()) : seen; }
  int RecordOf(RowOrder order, int row) const { return Permuted(order) ? time_rows[static_cast<std::size_t>(row)] : row + 1; }
  int BlockCount(RowOrder order) const {
    return Permuted(order) ? static_cast<int>(by_time.blocks.size()) : seen / kBlockRows;
  }
  const BlockSums& Block(RowOrder order, int block) const {
    return Permuted(order) ? by_time.blocks[static_cast<std::size_t>(block)]
                           : record_blocks[static_cast<std::size_t>(block)];
  }

  // The record runs so far; empty once there were more than kMostRecordRuns.
  std::vector<RecordRun> runs;
  bool run_open = false;
  bool too_many_runs = false;

  void Sync();
  void TrackRuns(int first_record, int last_record);
  void SumRows(RowOrder order, int first, int last, const RecordStore& store, RowSums& sums) const;
  void AddToTimeOrder(int first_record, int last_record);
  void EnsureBlocks(RowOrder order, const RecordStore& store);
  void EnsureOutCounts(RowOrder order, const RecordStore& store);
  bool OutOfLimits(const TelemetryRecord& record) const;
};

}  // namespace korvel
