#include "history/history_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "history/channel_moments.h"
#include "history/stable_array.h"
#include "history/value_pyramid.h"

namespace korvel {

namespace {

// Times are kept in 32 bits, 1970 to 2106; a reception time outside counts
// as none.
constexpr std::uint32_t kUntimed = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxRecords = static_cast<std::size_t>(std::numeric_limits<int>::max());

using OutCounts = std::array<std::uint16_t, kChannelCount>;

// What the reader derives for one order of the rows.
struct OrderData {
  std::vector<BlockSums> blocks;      // the time order's own; the record order's come from the worker
  std::vector<OutCounts> out_counts;  // per block, under the current limits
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
    blocks.clear();
    out_counts.clear();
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

// Records come in a few ascending runs (captures are oldest first; files
// loaded out of order make a run each): the runs are merged, in time that
// grows with their number's logarithm. Many runs are sorted instead.
template <typename Before>
void SortRuns(std::vector<int>& records, Before before) {
  constexpr std::size_t kMostRuns = 64;
  std::vector<std::size_t> starts = {0};
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (before(records[i], records[i - 1])) starts.push_back(i);
    if (starts.size() > kMostRuns) {
      std::sort(records.begin(), records.end(), before);
      return;
    }
  }
  while (starts.size() > 1) {
    std::vector<std::size_t> merged;
    for (std::size_t k = 0; k < starts.size(); k += 2) {
      merged.push_back(starts[k]);
      if (k + 1 == starts.size()) break;
      const std::size_t end = k + 2 < starts.size() ? starts[k + 2] : records.size();
      std::inplace_merge(records.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         records.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]),
                         records.begin() + static_cast<std::ptrdiff_t>(end), before);
    }
    starts = std::move(merged);
  }
}

template <typename Each>
void ForEachChannel(Each each) {
  [&]<std::size_t... C>(std::index_sequence<C...>) {
    (each(std::integral_constant<std::size_t, C>()), ...);
  }(std::make_index_sequence<kChannelCount>());
}

}  // namespace

struct HistoryIndex::State {
  // Written by the worker, read up to `published`.
  StableArray<std::uint32_t, 16> seconds{kMaxRecords};
  StableArray<BlockSums, 6> record_blocks{kMaxRecords / kBlockRows};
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
  std::vector<int> time_rows;  // records by time, once permuted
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

  void Sync();
  void AddToTimeOrder(int first_record, int last_record);
  void EnsureBlocks(RowOrder order, const RecordStore& store);
  void EnsureOutCounts(RowOrder order, const RecordStore& store);
  bool OutOfLimits(const TelemetryRecord& record) const;
};

void HistoryIndex::State::Sync() {
  const int count = published.load(std::memory_order_acquire);
  if (count == seen) return;
  const int disorder_at = first_disorder.load(std::memory_order_relaxed);
  for (int record = seen + 1; record <= count; ++record) untimed += SecondsOf(record) == kUntimed ? 1 : 0;
  if (disorder_at != 0 && disorder_at <= count) {
    AddToTimeOrder(permuted ? seen + 1 : 1, count);
    permuted = true;
  }
  seen = count;
}

void HistoryIndex::State::AddToTimeOrder(int first_record, int last_record) {
  std::vector<int> added;
  for (int record = first_record; record <= last_record; ++record) {
    if (SecondsOf(record) != kUntimed) added.push_back(record);
  }
  const auto before = [this](int a, int b) { return TimeBefore(a, b); };
  SortRuns(added, before);
  if (added.empty()) return;
  // Rows from the first one the new records go before are no longer where
  // the derived structures saw them.
  const auto changed = std::upper_bound(time_rows.begin(), time_rows.end(), added.front(), before);
  const auto changed_row = static_cast<int>(changed - time_rows.begin());
  if (time_rows.empty()) time_rows.reserve(added.size());
  const auto middle = static_cast<std::ptrdiff_t>(time_rows.size());
  time_rows.insert(time_rows.end(), added.begin(), added.end());
  std::inplace_merge(time_rows.begin() + std::min<std::ptrdiff_t>(changed_row, middle), time_rows.begin() + middle,
                     time_rows.end(), before);
  by_time.Truncate(changed_row);
}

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
      for (int row = block * kBlockRows; row < (block + 1) * kBlockRows; ++row) {
        if (bounds.Level(store.At(RecordOf(order, row)).Value[channel]) != LimitLevel::kNone) ++count;
      }
      counts[static_cast<std::size_t>(channel)] = count;
    }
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
  if (s.disorder == 0 && (value == kUntimed || value < s.last_seconds)) {
    s.disorder = index + 1;
    s.first_disorder.store(s.disorder, std::memory_order_relaxed);
  }
  if (value != kUntimed) s.last_seconds = value;
  s.appended = index + 1;
  if (s.appended % kBlockRows == 0) {
    const int block = s.appended / kBlockRows - 1;
    s.record_blocks.Grow(static_cast<std::size_t>(block)) =
        SumBlock(store_, [block](int row) { return block * kBlockRows + row + 1; });
  }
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
  s.time_rows.clear();
  s.by_record.Clear();
  s.by_time.Clear();
}

int HistoryIndex::Published() const { return state_->published.load(std::memory_order_acquire); }

std::optional<std::int64_t> HistoryIndex::Seconds(int record) const {
  state_->Sync();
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
  if (row < 0 || row >= state_->Rows(order)) return 0;
  return state_->RecordOf(order, row);
}

int HistoryIndex::RowOfRecord(RowOrder order, int record) const {
  State& s = *state_;
  s.Sync();
  if (record < 1 || record > s.seen) return -1;
  if (!s.Permuted(order)) return record - 1;
  if (s.SecondsOf(record) == kUntimed) return -1;
  const auto found = std::lower_bound(s.time_rows.begin(), s.time_rows.end(), record,
                                      [&s](int a, int b) { return s.TimeBefore(a, b); });
  if (found == s.time_rows.end() || *found != record) return -1;
  return static_cast<int>(found - s.time_rows.begin());
}

double HistoryIndex::KeyOfRow(RowOrder order, int row) const {
  const int record = RecordOfRow(order, row);
  if (order == RowOrder::kRecord || record == 0) return record;
  return state_->SecondsOf(record);
}

int HistoryIndex::FirstRowFrom(RowOrder order, double key) const {
  State& s = *state_;
  s.Sync();
  const int rows = s.Rows(order);
  if (std::isnan(key)) return rows;
  if (order == RowOrder::kRecord) {
    return static_cast<int>(std::clamp(std::ceil(key) - 1, 0.0, static_cast<double>(rows)));
  }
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
  if (!pyramid) pyramid = std::make_unique<ValuePyramid>(channel);
  const IntegerReader read = kIntegerReaders[static_cast<std::size_t>(channel)];
  const auto integer_of_row = [&](int row) { return read(store_.At(s.RecordOf(order, row))); };
  pyramid->Extend(s.Rows(order), integer_of_row);
  return pyramid->Span(first, last, integer_of_row);
}

void HistoryIndex::SetLimits(const Limits& limits) {
  State& s = *state_;
  s.limits = limits;
  s.limited_channels.clear();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (!limits.channels[static_cast<std::size_t>(channel)].Empty()) s.limited_channels.push_back(channel);
  }
  s.by_record.out_counts.clear();
  s.by_time.out_counts.clear();
}

const Limits& HistoryIndex::CurrentLimits() const { return state_->limits; }

RangeStatistics HistoryIndex::Statistics(RowOrder order, int first, int last) const {
  State& s = *state_;
  s.Sync();
  RangeStatistics out{};
  first = std::max(first, 0);
  last = std::min(last, s.Rows(order) - 1);
  if (last < first) return out;
  s.EnsureBlocks(order, store_);
  s.EnsureOutCounts(order, store_);

  std::array<ChannelSums, kChannelCount> sums{};
  std::array<std::int64_t, kChannelCount> out_of_limits{};
  const auto add_rows = [&](int from, int to) {
    for (int row = from; row <= to; ++row) {
      const TelemetryRecord& record = store_.At(s.RecordOf(order, row));
      ForEachChannel([&](auto c) { sums[c].Add(ChannelInteger<decltype(c)::value>(record), row); });
      for (int channel : s.limited_channels) {
        if (s.limits.Level(channel, record.Value[channel]) != LimitLevel::kNone) {
          ++out_of_limits[static_cast<std::size_t>(channel)];
        }
      }
    }
  };
  const int first_block = (first + kBlockRows - 1) / kBlockRows;
  const int end_block = std::min((last + 1) / kBlockRows, s.BlockCount(order));
  if (first_block >= end_block) {
    add_rows(first, last);
  } else {
    add_rows(first, first_block * kBlockRows - 1);
    const OrderData& data = s.Data(order);
    for (int block = first_block; block < end_block; ++block) {
      const BlockSums& block_sums = s.Block(order, block);
      for (std::size_t c = 0; c < sums.size(); ++c) {
        sums[c].Merge(SumsOfBlock(block_sums[c]), std::int64_t{block} * kBlockRows);
      }
      if (!s.limited_channels.empty()) {
        const OutCounts& counts = data.out_counts[static_cast<std::size_t>(block)];
        for (std::size_t c = 0; c < counts.size(); ++c) out_of_limits[c] += counts[c];
      }
    }
    add_rows(end_block * kBlockRows, last);
  }

  const int last_record = s.RecordOf(order, last);
  const TelemetryRecord& last_row = store_.At(last_record);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const auto c = static_cast<std::size_t>(channel);
    ChannelStatistics& statistics = out[c];
    statistics = StatisticsOfSums(channel, sums[c]);
    statistics.minimum_record = s.RecordOf(order, statistics.minimum_record);
    statistics.maximum_record = s.RecordOf(order, statistics.maximum_record);
    statistics.last = last_row.Value[channel];
    statistics.last_record = last_record;
    statistics.out_of_limits = out_of_limits[c];
  }
  return out;
}

int HistoryIndex::NextOutOfLimits(int record, int direction) const {
  State& s = *state_;
  s.Sync();
  if (s.limited_channels.empty() || direction == 0) return 0;
  s.EnsureOutCounts(RowOrder::kRecord, store_);
  const auto quiet_block = [&](int block) {
    if (block >= static_cast<int>(s.by_record.out_counts.size())) return false;
    const OutCounts& counts = s.by_record.out_counts[static_cast<std::size_t>(block)];
    return std::all_of(counts.begin(), counts.end(), [](std::uint16_t n) { return n == 0; });
  };
  // Rows are record - 1; a quiet block is skipped whole.
  int row = direction > 0 ? std::max(record, 0) : std::min(record - 2, s.seen - 1);
  while (row >= 0 && row < s.seen) {
    const int block = row / kBlockRows;
    if (quiet_block(block)) {
      row = direction > 0 ? (block + 1) * kBlockRows : block * kBlockRows - 1;
      continue;
    }
    if (s.OutOfLimits(store_.At(row + 1))) return row + 1;
    row += direction > 0 ? 1 : -1;
  }
  return 0;
}

std::size_t HistoryIndex::MemoryBytes() const {
  const State& s = *state_;
  return sizeof(State) + s.seconds.MemoryBytes() + s.record_blocks.MemoryBytes() +
         s.time_rows.capacity() * sizeof(int) + s.by_record.MemoryBytes() + s.by_time.MemoryBytes();
}

}  // namespace korvel
