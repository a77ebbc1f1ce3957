// What the history window reads besides the records: each record's
// reception time as seconds, the rows in two orders (by record number, by
// reception time), per-block sums for the statistics of any range, and
// min/max pyramids for dense charts. Filled as a record listener beside the
// store, so that opening the window after a load of ten million records
// costs nothing more.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/record_store.h"
#include "history/limits.h"
#include "input/frame_dispatch.h"

namespace korvel {

// "2019-02-13 10:20:30" (or with a 'T' for the blank) read as UTC: seconds
// since 1970. Any other text, or a date that does not exist, has none.
std::optional<std::int64_t> RxSeconds(std::string_view rx_time);
// "2019-02-13T10:20:30Z".
std::string IsoUtc(std::int64_t seconds);

enum class RowOrder {
  kRecord,  // every record, key = record number
  kTime,    // records with a reception time, by time then record number; key = seconds
};

struct ChannelStatistics {
  std::int64_t count = 0;  // rows in the range
  double minimum = 0;
  int minimum_record = 0;  // the first record holding it, 0 when count is 0
  double maximum = 0;
  int maximum_record = 0;
  double mean = 0;
  double standard_deviation = 0;  // of the population (divided by count)
  double last = 0;  // the value of the range's last row
  int last_record = 0;
  std::int64_t out_of_limits = 0;  // yellow or red
};
using RangeStatistics = std::array<ChannelStatistics, kChannelCount>;

struct ValueSpan {
  double low = 0;
  double high = 0;
  bool empty = true;
};

// Threads: Record() comes on the engine's worker, after the store took the
// same record; every other member is the reader's (the window's thread),
// which sees the records up to Published(). Reset() only while no worker
// appends (before a load or a reception starts, when the store is emptied).
class HistoryIndex : public RecordListener {
 public:
  explicit HistoryIndex(const RecordStore& store);
  ~HistoryIndex() override;
  HistoryIndex(const HistoryIndex&) = delete;
  HistoryIndex& operator=(const HistoryIndex&) = delete;

  void Record(const TelemetryRecord& record) override;
  void Reset();

  // Records 1..Published() are indexed; the reader's members answer for
  // them. Catching up (a pyramid or an order extended) happens in the
  // reader's calls, for the records published since the last call.
  int Published() const;

  // Seconds since 1970 of record 1..Published(), none when its reception
  // time is not a plain date-time.
  std::optional<std::int64_t> Seconds(int record) const;
  int UntimedCount() const;

  // Rows 0..RowCount(order)-1.
  int RowCount(RowOrder order) const;
  int RecordOfRow(RowOrder order, int row) const;
  // The row of `record` in `order`; -1 for an untimed record in kTime.
  int RowOfRecord(RowOrder order, int record) const;
  // Record number or seconds.
  double KeyOfRow(RowOrder order, int row) const;
  // The first row whose key is at or after `key` (RowCount when none).
  int FirstRowFrom(RowOrder order, double key) const;

  // Smallest and largest value of `channel` in rows first..last (inclusive;
  // empty when last < first), in time independent of the range's length.
  ValueSpan Span(RowOrder order, int channel, int first, int last) const;
  // Builds or extends the pyramids of `channels` for all rows now, reading
  // each record once for all of them: the first view of six charted
  // channels reads ten million records once, not six times.
  void Prepare(RowOrder order, const std::vector<int>& channels) const;

  // The limits the statistics and the stepping below count with.
  void SetLimits(const Limits& limits);
  const Limits& CurrentLimits() const;

  // Every channel's statistics of rows first..last (inclusive), from the
  // per-block sums: a few milliseconds for any range of ten million rows.
  RangeStatistics Statistics(RowOrder order, int first, int last) const;

  // The next record after `record` (direction +1) or before it (-1) with
  // any channel out of its limits; 0 when there is none.
  int NextOutOfLimits(int record, int direction) const;

  // Bytes held, for the benchmark of what the history window adds.
  std::size_t MemoryBytes() const;

 private:
  struct State;
  const RecordStore& store_;
  std::unique_ptr<State> state_;
};

}  // namespace korvel
