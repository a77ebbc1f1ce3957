/*
 * Indexes stored records by time and by block for the history views. Record appends each record's
 * reception second, or kUntimed, notes the first record that is untimed or earlier than the one
 * before, sums every full block of kBlockRows records, and then publishes the count with a release
 * store. Readers call Sync, which acquires that count and catches up: it tracks runs and, once a
 * disorder is among the published records, sorts the timed records into time_rows, the time order.
 * Queries then map rows to records in either order, find the first row for a key, take value spans
 * from per-channel pyramids, and step to out-of-limits records using per-block counts. Reset
 * returns everything to a new index's state.
 */
#include "history/history_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "history/index_state.h"

namespace korvel {

namespace {

// Records come in a few ascending runs (captures are oldest first; files
// loaded out of order make a run each): the runs are merged, in time that
// grows with their number's logarithm. Many runs are sorted instead.
void SortRuns(LargeArray<std::uint64_t>& keys) {
  // starts holds the index where each ascending run begins; a 65th run ends the scan and the whole
  // array is sorted at once.
  constexpr std::size_t kMostRuns = 64;
  std::vector<std::size_t> starts = {0};
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i] < keys[i - 1]) starts.push_back(i);
    if (starts.size() > kMostRuns) {
      std::sort(keys.begin(), keys.end());
      return;
    }
  }
  // A single run means the keys are already sorted.
  if (starts.size() == 1) return;
  LargeArray<std::uint64_t> other;
  other.resize(keys.size());
  // Each pass merges runs pairwise from keys into other: starts {0, 5, 9} merges [0, 5) with [5,
  // 9) and copies [9, end) as a lone run, leaving {0, 9}.
  while (starts.size() > 1) {
    std::vector<std::size_t> merged;
    for (std::size_t k = 0; k < starts.size(); k += 2) {
      merged.push_back(starts[k]);
      const std::size_t middle = k + 1 < starts.size() ? starts[k + 1] : keys.size();
      const std::size_t end = k + 2 < starts.size() ? starts[k + 2] : keys.size();
      std::merge(keys.begin() + starts[k], keys.begin() + middle, keys.begin() + middle, keys.begin() + end,
                 other.begin() + starts[k]);
    }
    // After the swap keys holds the pass just merged, so the sorted result ends up in keys.
    std::swap(keys, other);
    starts = std::move(merged);
  }
}

}  // namespace


// Before any disorder every record is timed and in nondecreasing time, so record order serves as
// time order and no time order is built.
void HistoryIndex::State::Sync() {
  const int count = published.load(std::memory_order_acquire);
  if (count == seen) return;
  // Read after the acquire of published, so a disorder stored before that count was released is
  // seen here.
  const int disorder_at = first_disorder.load(std::memory_order_relaxed);
  TrackRuns(seen + 1, count);
  if (disorder_at != 0 && disorder_at <= count) {
    // On the first disorder every record from 1 goes into the time order; after that only the
    // newly published ones do.
    AddToTimeOrder(permuted ? seen + 1 : 1, count);
    permuted = true;
  }
  seen = count;
}

void HistoryIndex::State::AddToTimeOrder(int first_record, int last_record) {
  // Sorted as keys of time and record number in one word: no lookups while
  // sorting. A record number takes 31 bits.
  LargeArray<std::uint64_t> keys;
  keys.reserve(static_cast<std::size_t>(last_record - first_record + 1));
  for (int record = first_record; record <= last_record; ++record) {
    const std::uint32_t time = SecondsOf(record);
    // Seconds sit above the 31 record bits, so the keys sort by time and then by record number.
    // Second 100 of record 7 gives 100 << 31 | 7. Untimed records get no row in the time order.
    if (time != kUntimed) keys.push_back(std::uint64_t{time} << 31 | static_cast<std::uint32_t>(record));
  }
  if (keys.empty()) return;
  SortRuns(keys);
  const std::size_t old_rows = time_rows.size();
  time_rows.resize(old_rows + keys.size());
  // Masking the low 31 bits gives the record number back.
  for (std::size_t i = 0; i < keys.size(); ++i) time_rows[old_rows + i] = static_cast<int>(keys[i] & 0x7FFFFFFF);
  // Rows from the first one the new records go before are no longer where
  // the derived structures saw them.
  const auto before = [this](int a, int b) { return TimeBefore(a, b); };
  int* const middle = time_rows.begin() + old_rows;
  // changed is the first old row that sorts after the earliest new record; every row before it
  // keeps its place.
  int* const changed = std::upper_bound(time_rows.begin(), middle, *middle, before);
  std::inplace_merge(changed, middle, time_rows.end(), before);
  // by_time is cut back to the rows that kept their place, so what it derived from later rows is
  // built again from the merged order.
  by_time.Truncate(static_cast<int>(changed - time_rows.begin()));
}

// Returns at once when the order is not permuted. Otherwise only whole blocks of time_rows get
// sums, and a trailing partial block gets none.
void HistoryIndex::State::EnsureBlocks(RowOrder order, const RecordStore& store) {
  if (!Permuted(order)) return;
  const std::size_t wanted = time_rows.size() / kBlockRows;
  if (by_time.blocks.empty()) by_time.blocks.reserve(wanted);
  while (by_time.blocks.size() < wanted) {
    const std::size_t first = by_time.blocks.size() * kBlockRows;
    by_time.blocks.push_back(SumBlock(store, [&](int row) { return time_rows[first + static_cast<std::size_t>(row)]; }));
  }
}

void HistoryIndex::State::EnsureOutCounts(RowOrder order, const RecordStore& store) {
  // With no limited channel no out counts are kept.
  if (limited_channels.empty()) return;
  OrderData& data = Data(order);
  const auto wanted = static_cast<std::size_t>(BlockCount(order));
  while (data.out_counts.size() < wanted) {
    const int block = static_cast<int>(data.out_counts.size());
    const BlockSums& sums = Block(order, block);
    OutCounts counts{};
    for (int channel : limited_channels) {
      const ChannelLimits& bounds = limits.channels[static_cast<std::size_t>(channel)];
      const BlockChannel& sum = sums[static_cast<std::size_t>(channel)];
      // The values inside the limits form one interval: a block whose
      // extremes are inside has nothing outside.
      if (bounds.Level(ValueOfInteger(channel, static_cast<double>(sum.least))) == LimitLevel::kNone &&
          bounds.Level(ValueOfInteger(channel, static_cast<double>(sum.greatest))) == LimitLevel::kNone) {
        continue;
      }
      std::uint16_t count = 0;
      // Otherwise every row of the block is checked; the count is at most kBlockRows, 1024, so 16
      // bits hold it.
      for (int row = block * kBlockRows; row < (block + 1) * kBlockRows; ++row) {
        if (bounds.Level(store.At(RecordOf(order, row)).Value[channel]) != LimitLevel::kNone) ++count;
      }
      counts[static_cast<std::size_t>(channel)] = count;
    }
    // A block whose counts are all zero is quiet, and NextOutOfLimits skips it whole.
    data.out_counts.push_back(counts);
  }
}

bool HistoryIndex::State::OutOfLimits(const TelemetryRecord& record) const {
  for (int channel : limited_channels) {
    if (limits.Level(channel, record.Value[channel]) != LimitLevel::kNone) return true;
  }
  return false;
}

HistoryIndex::HistoryIndex(const RecordStore& store) : store_(store), state_(std::make_unique<State>()) {}
HistoryIndex::~HistoryIndex() = default;

void HistoryIndex::Record(const TelemetryRecord& record) {
  State& s = *state_;
  const int index = s.appended;
  if (index >= store_.RecordCount()) return;  // the store is full: so is the index
  const std::optional<std::int64_t> time = RxSeconds(record.RxTime.view());
  const std::uint32_t value =
      time && *time >= 0 && *time < static_cast<std::int64_t>(kUntimed) ? static_cast<std::uint32_t>(*time) : kUntimed;
  s.seconds.Grow(static_cast<std::size_t>(index)) = value;
  // disorder keeps only the first such record's number, counted from 1; an untimed record leaves
  // last_seconds unchanged.
  if (s.disorder == 0 && (value == kUntimed || value < s.last_seconds)) {
    s.disorder = index + 1;
    s.first_disorder.store(s.disorder, std::memory_order_relaxed);
  }
  if (value != kUntimed) s.last_seconds = value;
  s.appended = index + 1;
  // The record that completes a block triggers its sums: appended 2048 gives block 1, records 1025
  // to 2048.
  if (s.appended % kBlockRows == 0) {
    const int block = s.appended / kBlockRows - 1;
    s.record_blocks.Grow(static_cast<std::size_t>(block)) =
        SumBlock(store_, [block](int row) { return block * kBlockRows + row + 1; });
  }
  // Stored last, with release, so a reader that acquires the count also sees the seconds, the
  // disorder and the block sums written before it.
  s.published.store(s.appended, std::memory_order_release);
}

void HistoryIndex::Reset() {
  State& s = *state_;
  s.published.store(0, std::memory_order_release);
  s.first_disorder.store(0, std::memory_order_relaxed);
  s.appended = 0;
  s.disorder = 0;
  s.last_seconds = 0;
  s.seen = 0;
  s.untimed = 0;
  s.permuted = false;
  s.runs.clear();
  s.run_open = false;
  s.too_many_runs = false;
  // time_rows gives its memory back rather than just emptying.
  s.time_rows.release();
  s.by_record.Clear();
  s.by_time.Clear();
}

int HistoryIndex::Published() const { return state_->published.load(std::memory_order_acquire); }

std::optional<std::int64_t> HistoryIndex::Seconds(int record) const {
  state_->Sync();
  // Records are numbered from 1; those not yet seen, and untimed ones, have no seconds.
  if (record < 1 || record > state_->seen) return std::nullopt;
  const std::uint32_t value = state_->SecondsOf(record);
  if (value == kUntimed) return std::nullopt;
  return value;
}

int HistoryIndex::UntimedCount() const {
  state_->Sync();
  return state_->untimed;
}

int HistoryIndex::RowCount(RowOrder order) const {
  state_->Sync();
  return state_->Rows(order);
}

int HistoryIndex::RecordOfRow(RowOrder order, int row) const {
  state_->Sync();
  // A row out of range gives record 0, which KeyOfRow passes on as key 0.
  if (row < 0 || row >= state_->Rows(order)) return 0;
  return state_->RecordOf(order, row);
}

int HistoryIndex::RowOfRecord(RowOrder order, int record) const {
  State& s = *state_;
  s.Sync();
  if (record < 1 || record > s.seen) return -1;
  // Without a time order row is record - 1. With one, the binary search relies on time_rows being
  // sorted by TimeBefore, and an untimed record has no row.
  if (!s.Permuted(order)) return record - 1;
  if (s.SecondsOf(record) == kUntimed) return -1;
  const auto found = std::lower_bound(s.time_rows.begin(), s.time_rows.end(), record,
                                      [&s](int a, int b) { return s.TimeBefore(a, b); });
  if (found == s.time_rows.end() || *found != record) return -1;
  return static_cast<int>(found - s.time_rows.begin());
}

double HistoryIndex::KeyOfRow(RowOrder order, int row) const {
  const int record = RecordOfRow(order, row);
  // In record order the key is the record number itself; in time order it is the record's seconds.
  if (order == RowOrder::kRecord || record == 0) return record;
  return state_->SecondsOf(record);
}

int HistoryIndex::FirstRowFrom(RowOrder order, double key) const {
  State& s = *state_;
  s.Sync();
  const int rows = s.Rows(order);
  // A NaN key finds no row: the row count comes back.
  if (std::isnan(key)) return rows;
  if (order == RowOrder::kRecord) {
    // Keys in record order are record numbers, at row number - 1. Key 2.3 gives ceil 3, minus 1,
    // row 2, the first record numbered at least the key; the result is clamped to 0 through rows.
    return static_cast<int>(std::clamp(std::ceil(key) - 1, 0.0, static_cast<double>(rows)));
  }
  // A binary search for the first row whose seconds is not below the key, relying on the seconds
  // not falling along the time order.
  int low = 0;
  int high = rows;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (s.SecondsOf(s.RecordOf(order, middle)) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

ValueSpan HistoryIndex::Span(RowOrder order, int channel, int first, int last) const {
  State& s = *state_;
  s.Sync();
  if (channel < 0 || channel >= kChannelCount) return {};
  first = std::max(first, 0);
  last = std::min(last, s.Rows(order) - 1);
  if (last < first) return {};
  auto& pyramid = s.Data(order).pyramids[static_cast<std::size_t>(channel)];
  // Pyramids are made lazily, per order and channel, and extended to the current row count before
  // each query.
  if (!pyramid) pyramid = std::make_unique<ValuePyramid>(channel);
  ValueSpan span;
  s.WithIntegerOfRow(store_, order, channel, [&](auto integer_of_row) {
    pyramid->Extend(s.Rows(order), integer_of_row);
    span = pyramid->Span(first, last, integer_of_row);
  });
  return span;
}

void HistoryIndex::Prepare(RowOrder order, const std::vector<int>& channels) const {
  State& s = *state_;
  s.Sync();
  const int rows = s.Rows(order);
  // from is the fewest rows any requested pyramid already covers; filling starts there.
  int from = rows;
  for (int channel : channels) {
    if (channel < 0 || channel >= kChannelCount) continue;
    auto& pyramid = s.Data(order).pyramids[static_cast<std::size_t>(channel)];
    if (!pyramid) pyramid = std::make_unique<ValuePyramid>(channel);
    from = std::min(from, pyramid->Rows());
    pyramid->Reserve(rows);
  }
  // A piece of rows small enough to stay in the cache while every channel
  // reads it: the records come from memory once.
  constexpr int kPieceRows = 4096;
  // From 0 to 10000 rows the pieces end at 4096, 8192 and 10000, and every channel is extended to
  // each end before the next piece.
  for (int end = from; end < rows;) {
    end = std::min(end + kPieceRows, rows);
    for (int channel : channels) {
      if (channel < 0 || channel >= kChannelCount) continue;
      ValuePyramid& pyramid = *s.Data(order).pyramids[static_cast<std::size_t>(channel)];
      s.WithIntegerOfRow(store_, order, channel, [&](auto integer_of_row) { pyramid.Extend(end, integer_of_row); });
    }
  }
}

void HistoryIndex::SetLimits(const Limits& limits) {
  State& s = *state_;
  s.limits = limits;
  s.limited_channels.clear();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (!limits.channels[static_cast<std::size_t>(channel)].Empty()) s.limited_channels.push_back(channel);
  }
  // Out counts are taken against the old limits, so they are dropped; EnsureOutCounts builds them
  // again on demand.
  s.by_record.out_counts.clear();
  s.by_time.out_counts.clear();
}

const Limits& HistoryIndex::CurrentLimits() const { return state_->limits; }

int HistoryIndex::NextOutOfLimits(int record, int direction) const {
  State& s = *state_;
  s.Sync();
  if (s.limited_channels.empty() || direction == 0) return 0;
  s.EnsureOutCounts(RowOrder::kRecord, store_);
  const auto quiet_block = [&](int block) {
    // A block without out counts is never quiet, so its rows are checked one by one.
    if (block >= static_cast<int>(s.by_record.out_counts.size())) return false;
    const OutCounts& counts = s.by_record.out_counts[static_cast<std::size_t>(block)];
    return std::all_of(counts.begin(), counts.end(), [](std::uint16_t n) { return n == 0; });
  };
  // Rows are record - 1; a quiet block is skipped whole.
  int row = direction > 0 ? std::max(record, 0) : std::min(record - 2, s.seen - 1);
  while (row >= 0 && row < s.seen) {
    const int block = row / kBlockRows;
    if (quiet_block(block)) {
      // A quiet block is jumped over, to the first row of the next block or to the last row of the
      // one before.
      row = direction > 0 ? (block + 1) * kBlockRows : block * kBlockRows - 1;
      continue;
    }
    if (s.OutOfLimits(store_.At(row + 1))) return row + 1;
    row += direction > 0 ? 1 : -1;
  }
  // 0 when no record out of limits lies that way.
  return 0;
}

std::size_t HistoryIndex::MemoryBytes() const {
  const State& s = *state_;
  // time_rows is counted by capacity, so space reserved but unused is included.
  return sizeof(State) + s.seconds.MemoryBytes() + s.record_blocks.MemoryBytes() +
         s.time_rows.capacity() * sizeof(int) + s.by_record.MemoryBytes() + s.by_time.MemoryBytes();
}

}  // namespace korvel
