// The statistics of a range of rows: per-block sums in the middle, the
// rows themselves at the edges.
#include <algorithm>

#include "history/index_state.h"

namespace korvel {

// Adds records first_record..last_record, in record order, to the runs and to the untimed count. A
// timed record extends the open run when its seconds are at or after those of the run's last
// record; otherwise it starts a run. An untimed record closes the open run. Seconds 10, 20, 15
// give the runs {1,2} and {3,3}.
void HistoryIndex::State::TrackRuns(int first_record, int last_record) {
  for (int record = first_record; record <= last_record; ++record) {
    const std::uint32_t time = SecondsOf(record);
    if (time == kUntimed) {
      ++untimed;
      run_open = false;
      continue;
    }
    // Once the runs are given up, only the untimed count goes on, and nothing here clears
    // too_many_runs.
    if (too_many_runs) continue;
    if (run_open && time >= SecondsOf(runs.back().last)) {
      runs.back().last = record;
      continue;
    }
    // A seventeenth run is not kept: every run is dropped, and Statistics then sums the time order
    // through its own blocks.
    if (runs.size() == kMostRecordRuns) {
      too_many_runs = true;
      runs = {};
      continue;
    }
    runs.push_back({record, record});
    run_open = true;
  }
}

// Adds rows first..last of `order` to `sums`. Whole blocks come from their stored sums and
// per-block out-of-limit counts; the partial blocks at both edges are read row by row. When any
// channel has limits, out_counts must already be built for `order`.
void HistoryIndex::State::SumRows(RowOrder order, int first, int last, const RecordStore& store,
                                  RowSums& sums) const {
  const auto add_rows = [&](int from, int to) {
    for (int row = from; row <= to; ++row) {
      const TelemetryRecord& record = store.At(RecordOf(order, row));
      ForEachChannel([&](auto c) { sums.channels[c].Add(ChannelInteger<decltype(c)::value>(record), row); });
      for (int channel : limited_channels) {
        if (limits.Level(channel, record.Value[channel]) != LimitLevel::kNone) {
          ++sums.out_of_limits[static_cast<std::size_t>(channel)];
        }
      }
    }
  };
  // first is rounded up and last+1 down to block bounds, capped at the blocks built. With blocks
  // of B rows, first 1 and last 3B-1 give blocks 1 and 2, rows 1..B-1 read singly, and no tail.
  const int first_block = (first + kBlockRows - 1) / kBlockRows;
  const int end_block = std::min((last + 1) / kBlockRows, BlockCount(order));
  // No whole block lies inside the range, so every row is read.
  if (first_block >= end_block) {
    add_rows(first, last);
    return;
  }
  add_rows(first, first_block * kBlockRows - 1);
  const OrderData& data = Permuted(order) ? by_time : by_record;
  for (int block = first_block; block < end_block; ++block) {
    const BlockSums& block_sums = Block(order, block);
    for (std::size_t c = 0; c < sums.channels.size(); ++c) {
      // The block's first row goes in with its sums, which places the block's rows within the
      // order.
      sums.channels[c].Merge(SumsOfBlock(block_sums[c]), std::int64_t{block} * kBlockRows);
    }
    if (!limited_channels.empty()) {
      const OutCounts& counts = data.out_counts[static_cast<std::size_t>(block)];
      for (std::size_t c = 0; c < counts.size(); ++c) sums.out_of_limits[c] += counts[c];
    }
  }
  // The tail after the last whole block is empty when the range ends on a block bound.
  add_rows(end_block * kBlockRows, last);
}

namespace {

// Adds a run's sums, whose rows are record rows, to the sums of a time
// range: an extreme held in both goes to the record first in time.
template <typename TimeBefore>
void MergeRun(ChannelSums& into, const ChannelSums& run, TimeBefore before) {
  // A run's least_row and greatest_row are record rows (record number less one), so adding one
  // gives records that TimeBefore can compare. A tie goes to the record earlier in time, or to the
  // lower number when the times are equal.
  if (run.count == 0) return;
  const bool empty = into.count == 0;
  into.sum += run.sum;
  into.sum_of_squares += run.sum_of_squares;
  into.count += run.count;
  if (empty || run.least < into.least ||
      (run.least == into.least && before(static_cast<int>(run.least_row) + 1, static_cast<int>(into.least_row) + 1))) {
    into.least = run.least;
    into.least_row = run.least_row;
  }
  if (empty || run.greatest > into.greatest ||
      (run.greatest == into.greatest &&
       before(static_cast<int>(run.greatest_row) + 1, static_cast<int>(into.greatest_row) + 1))) {
    into.greatest = run.greatest;
    into.greatest_row = run.greatest_row;
  }
}

}  // namespace

RangeStatistics HistoryIndex::Statistics(RowOrder order, int first, int last) const {
  State& s = *state_;
  // Sync takes in the records published since the last call, so that Rows and the blocks cover
  // them.
  s.Sync();
  RangeStatistics out{};
  // Ends outside the rows are clamped. A range left empty gives every count 0.
  first = std::max(first, 0);
  last = std::min(last, s.Rows(order) - 1);
  if (last < first) return out;

  RowSums sums;
  // The order whose rows the sums' rows are.
  RowOrder rows_of = order;
  // Each run is sorted by (time, record), so rows from..to meet a run in one stretch of records.
  // Two binary searches find that stretch, and the record order's blocks sum it. Without runs, the
  // time order's own blocks are built instead.
  if (s.Permuted(order) && !s.too_many_runs) {
    // A time range is a record range in each run: the record order's
    // blocks serve, and the time order needs none of its own.
    s.EnsureOutCounts(RowOrder::kRecord, store_);
    const int from = s.RecordOf(order, first);
    const int to = s.RecordOf(order, last);
    const auto before = [&s](int a, int b) { return s.TimeBefore(a, b); };
    for (const RecordRun& run : s.runs) {
      // Runs are in time order inside: (time, record) grows along them.
      int low = run.first;
      int high = run.last + 1;
      while (low < high) {
        const int middle = low + (high - low) / 2;
        // Lower bound: the first record of the run that is not before `from`.
        if (before(middle, from)) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      const int run_first = low;
      high = run.last + 1;
      while (low < high) {
        const int middle = low + (high - low) / 2;
        // Upper bound: the first record after `to`, searched from run_first on.
        if (before(to, middle)) {
          high = middle;
        } else {
          low = middle + 1;
        }
      }
      const int run_last = low - 1;
      if (run_last < run_first) continue;
      RowSums part;
      // Record rows are record numbers less one.
      s.SumRows(RowOrder::kRecord, run_first - 1, run_last - 1, store_, part);
      for (std::size_t c = 0; c < sums.channels.size(); ++c) {
        MergeRun(sums.channels[c], part.channels[c], before);
        sums.out_of_limits[c] += part.out_of_limits[c];
      }
    }
    // From here on, the extremes found are record rows.
    rows_of = RowOrder::kRecord;
  } else {
    s.EnsureBlocks(order, store_);
    s.EnsureOutCounts(order, store_);
    s.SumRows(order, first, last, store_, sums);
  }

  // The last value is taken from the range's last row in the asked order, on either path.
  const int last_record = s.RecordOf(order, last);
  const TelemetryRecord& last_row = store_.At(last_record);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const auto c = static_cast<std::size_t>(channel);
    ChannelStatistics& statistics = out[c];
    statistics = StatisticsOfSums(channel, sums.channels[c]);
    // The extreme fields returned by StatisticsOfSums hold rows of rows_of; here they become
    // record numbers.
    statistics.minimum_record = s.RecordOf(rows_of, statistics.minimum_record);
    statistics.maximum_record = s.RecordOf(rows_of, statistics.maximum_record);
    statistics.last = last_row.Value[channel];
    statistics.last_record = last_record;
    statistics.out_of_limits = sums.out_of_limits[c];
  }
  return out;
}

}  // namespace korvel
