#include "history/history_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "decode/channel_table.h"
#include "support/readings.h"

namespace korvel {
namespace {

enum class Shape { kInOrder, kShuffled, kHalvesSwapped, kSomeUntimed, kAllEqual };

struct Input {
  std::vector<TelemetryRecord> records;
  std::vector<std::optional<std::int64_t>> seconds;
};

std::string TimeText(std::int64_t seconds) {
  std::string text = IsoUtc(seconds);  // 2019-02-13T10:20:30Z
  text[10] = ' ';
  text.pop_back();
  return text;
}

// Passes of ten minutes five hours apart, two records a time stamp, values
// at random; the last reset time near 1.6e9, where sums of squares in
// doubles would lose every digit.
Input MakeInput(Shape shape, int count, unsigned seed) {
  std::mt19937 random(seed);
  Input input;
  for (int i = 0; i < count; ++i) {
    TelemetryRecord record;
    const std::int64_t seconds = 1550000000 + (i / 60) * 5 * 3600 + (i % 60) / 2 * 20;
    for (int c = 0; c < kChannelCount; ++c) {
      std::uint32_t raw = random();
      if (c == 19) raw = 1600000000 + random() % 1000000;
      if (c == 20) raw = random() % 8;  // many ties
      if (shape == Shape::kAllEqual) raw = c == 19 ? 1600000000 : 1234;
      SetRaw(record.Value, c, raw);
    }
    std::optional<std::int64_t> time = shape == Shape::kAllEqual ? 1550000000 : seconds;
    if (shape == Shape::kSomeUntimed && i % 7 == 3) time.reset();
    record.RxTime = time ? TimeText(*time) : (i % 2 ? "2019-02-30 10:00:00" : "no time");
    record.Path = "K0RVL -> CQ";
    input.records.push_back(record);
    input.seconds.push_back(time);
  }
  if (shape == Shape::kShuffled) {
    std::vector<std::size_t> order(input.records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    Input shuffled;
    for (std::size_t i : order) {
      shuffled.records.push_back(input.records[i]);
      shuffled.seconds.push_back(input.seconds[i]);
    }
    return shuffled;
  }
  if (shape == Shape::kHalvesSwapped) {  // two files loaded newest first
    std::rotate(input.records.begin(), input.records.begin() + count / 2, input.records.end());
    std::rotate(input.seconds.begin(), input.seconds.begin() + count / 2, input.seconds.end());
  }
  return input;
}

Limits SomeLimits() {
  Limits limits;
  limits.channels[0] = {5, 10, 50, 60};                    // rising, divided
  limits.channels[4] = {-3000, -2000, 100, 150};           // falling with the reading
  limits.channels[14] = {std::nullopt, 1000, std::nullopt, 200000};  // squared
  limits.channels[19] = {1600100000, std::nullopt, std::nullopt, 1600900000};
  limits.channels[20] = {std::nullopt, std::nullopt, 5, 6};
  return limits;
}

class HistoryIndexTest : public ::testing::Test {
 protected:
  void Feed(const Input& input, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      store_.Append(input.records[i]);
      index_.Record(input.records[i]);
    }
  }

  // The rows of `order` by a plain sort.
  static std::vector<int> ReferenceRows(const Input& input, RowOrder order) {
    std::vector<int> rows;
    for (std::size_t i = 0; i < input.records.size(); ++i) {
      if (order == RowOrder::kRecord || input.seconds[i]) rows.push_back(static_cast<int>(i) + 1);
    }
    if (order == RowOrder::kTime) {
      std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        return *input.seconds[static_cast<std::size_t>(a - 1)] < *input.seconds[static_cast<std::size_t>(b - 1)];
      });
    }
    return rows;
  }

  void ExpectStatisticsAsLoop(const std::vector<int>& rows, RowOrder order, int first, int last,
                              const Limits& limits) {
    SCOPED_TRACE(::testing::Message() << "rows " << first << ".." << last);
    const RangeStatistics got = index_.Statistics(order, first, last);
    const int from = std::max(first, 0);
    const int to = std::min(last, static_cast<int>(rows.size()) - 1);
    for (int c = 0; c < kChannelCount; ++c) {
      SCOPED_TRACE(ChannelTable[static_cast<std::size_t>(c)].caption);
      const ChannelStatistics& s = got[static_cast<std::size_t>(c)];
      ChannelStatistics want;
      long double sum = 0;
      for (int row = from; row <= to; ++row) {
        const int record = rows[static_cast<std::size_t>(row)];
        const double value = store_.At(record).Value[c];
        if (want.count == 0 || value < want.minimum) want.minimum = value, want.minimum_record = record;
        if (want.count == 0 || value > want.maximum) want.maximum = value, want.maximum_record = record;
        ++want.count;
        sum += value;
        want.last = value;
        want.last_record = record;
        if (limits.Level(c, value) != LimitLevel::kNone) ++want.out_of_limits;
      }
      ASSERT_EQ(s.count, want.count);
      EXPECT_EQ(s.out_of_limits, want.out_of_limits);
      if (want.count == 0) continue;
      const long double mean = sum / want.count;
      long double squares = 0;
      for (int row = from; row <= to; ++row) {
        const long double d = store_.At(rows[static_cast<std::size_t>(row)]).Value[c] - mean;
        squares += d * d;
      }
      const double deviation = static_cast<double>(std::sqrt(squares / want.count));
      EXPECT_EQ(s.minimum, want.minimum);
      EXPECT_EQ(s.minimum_record, want.minimum_record);
      EXPECT_EQ(s.maximum, want.maximum);
      EXPECT_EQ(s.maximum_record, want.maximum_record);
      EXPECT_EQ(s.last, want.last);
      EXPECT_EQ(s.last_record, want.last_record);
      const double tolerance = 1e-9 * (std::fabs(static_cast<double>(mean)) + deviation + 1);
      EXPECT_NEAR(s.mean, static_cast<double>(mean), tolerance);
      EXPECT_NEAR(s.standard_deviation, deviation, tolerance);
    }
  }

  void ExpectSpanAsLoop(const std::vector<int>& rows, RowOrder order, int channel, int first, int last) {
    SCOPED_TRACE(::testing::Message() << "channel " << channel << " rows " << first << ".." << last);
    const ValueSpan got = index_.Span(order, channel, first, last);
    ValueSpan want;
    for (int row = std::max(first, 0); row <= std::min(last, static_cast<int>(rows.size()) - 1); ++row) {
      const double value = store_.At(rows[static_cast<std::size_t>(row)]).Value[channel];
      want.low = want.empty ? value : std::min(want.low, value);
      want.high = want.empty ? value : std::max(want.high, value);
      want.empty = false;
    }
    ASSERT_EQ(got.empty, want.empty);
    if (!want.empty) {
      EXPECT_EQ(got.low, want.low);
      EXPECT_EQ(got.high, want.high);
    }
  }

  // Whole, empty, single rows, block edges, and ranges at random.
  static std::vector<std::pair<int, int>> Ranges(int rows, unsigned seed) {
    std::vector<std::pair<int, int>> ranges = {
        {0, rows - 1}, {5, 4}, {0, 0}, {rows - 1, rows - 1}, {-3, rows + 10}, {1023, 1024},
        {1024, 2047}, {31, 32}, {1000, 3100}, {rows / 2, rows / 2}};
    std::mt19937 random(seed);
    for (int i = 0; i < 20; ++i) {
      int a = static_cast<int>(random() % static_cast<unsigned>(rows));
      int b = static_cast<int>(random() % static_cast<unsigned>(rows));
      if (a > b) std::swap(a, b);
      ranges.emplace_back(a, b);
    }
    return ranges;
  }

  RecordStore store_;
  HistoryIndex index_{store_};
};

struct Scenario {
  const char* name;
  Shape shape;
  int records;
};

const Scenario kScenarios[] = {
    {"in time order", Shape::kInOrder, 5000},
    {"out of time order", Shape::kShuffled, 5000},
    {"newer half first", Shape::kHalvesSwapped, 5000},
    {"some untimed", Shape::kSomeUntimed, 5000},
    {"all equal", Shape::kAllEqual, 3000},
    {"one record", Shape::kInOrder, 1},
};

TEST_F(HistoryIndexTest, AnswersAsPlainLoopsInBothOrders) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    store_.Reset();
    index_.Reset();
    const Input input = MakeInput(scenario.shape, scenario.records, 7);
    // A reader asks midway, so that what it built must grow with the rest.
    const auto part = input.records.size() * 2 / 3;
    Feed(input, 0, part);
    index_.SetLimits(SomeLimits());
    (void)index_.Statistics(RowOrder::kTime, 0, index_.RowCount(RowOrder::kTime) - 1);
    (void)index_.Span(RowOrder::kTime, 4, 0, index_.RowCount(RowOrder::kTime) - 1);
    index_.Prepare(RowOrder::kRecord, {0, 14, 19});  // the charts' one sweep for several channels
    (void)index_.NextOutOfLimits(0, 1);
    Feed(input, part, input.records.size());
    ASSERT_EQ(index_.Published(), scenario.records);
    index_.Prepare(RowOrder::kTime, {20, 0, 14, 4});

    for (const bool with_limits : {true, false}) {
      const Limits limits = with_limits ? SomeLimits() : Limits{};
      index_.SetLimits(limits);
      for (const RowOrder order : {RowOrder::kRecord, RowOrder::kTime}) {
        SCOPED_TRACE(order == RowOrder::kTime ? "by time" : "by record");
        const std::vector<int> rows = ReferenceRows(input, order);
        ASSERT_EQ(index_.RowCount(order), static_cast<int>(rows.size()));
        if (rows.empty()) continue;
        for (const auto& [first, last] : Ranges(static_cast<int>(rows.size()), 11)) {
          ExpectStatisticsAsLoop(rows, order, first, last, limits);
          if (with_limits) {
            for (const int channel : {0, 4, 14, 19, 20}) ExpectSpanAsLoop(rows, order, channel, first, last);
          }
        }
      }
    }
  }
}

TEST_F(HistoryIndexTest, MapsRowsRecordsAndTimes) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    store_.Reset();
    index_.Reset();
    const Input input = MakeInput(scenario.shape, scenario.records, 3);
    Feed(input, 0, input.records.size() / 2);
    (void)index_.RowCount(RowOrder::kTime);
    Feed(input, input.records.size() / 2, input.records.size());

    const std::vector<int> rows = ReferenceRows(input, RowOrder::kTime);
    EXPECT_EQ(index_.UntimedCount(), static_cast<int>(input.records.size() - rows.size()));
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const int record = rows[row];
      ASSERT_EQ(index_.RecordOfRow(RowOrder::kTime, static_cast<int>(row)), record);
      ASSERT_EQ(index_.RowOfRecord(RowOrder::kTime, record), static_cast<int>(row));
      ASSERT_EQ(index_.KeyOfRow(RowOrder::kTime, static_cast<int>(row)),
                static_cast<double>(*input.seconds[static_cast<std::size_t>(record - 1)]));
    }
    for (std::size_t i = 0; i < input.records.size(); ++i) {
      const int record = static_cast<int>(i) + 1;
      ASSERT_EQ(index_.Seconds(record), input.seconds[i]);
      ASSERT_EQ(index_.RowOfRecord(RowOrder::kRecord, record), record - 1);
      ASSERT_EQ(index_.RecordOfRow(RowOrder::kRecord, record - 1), record);
      if (!input.seconds[i]) {
        ASSERT_EQ(index_.RowOfRecord(RowOrder::kTime, record), -1);
      }
    }
    EXPECT_EQ(index_.RecordOfRow(RowOrder::kTime, static_cast<int>(rows.size())), 0);
    EXPECT_EQ(index_.RowOfRecord(RowOrder::kRecord, 0), -1);

    // The first row at or after a key, as a binary search of the keys.
    const auto key_of = [&](int record) { return static_cast<double>(*input.seconds[static_cast<std::size_t>(record - 1)]); };
    std::vector<double> keys = {0, 1e12, key_of(rows.front()), key_of(rows.back()) + 0.5};
    for (std::size_t row = 0; row < rows.size(); row += 97) keys.insert(keys.end(), {key_of(rows[row]), key_of(rows[row]) - 0.5});
    for (const double key : keys) {
      const auto expected = std::lower_bound(rows.begin(), rows.end(), key,
                                             [&](int record, double k) { return key_of(record) < k; }) - rows.begin();
      EXPECT_EQ(index_.FirstRowFrom(RowOrder::kTime, key), expected) << key;
    }
    const int count = static_cast<int>(input.records.size());
    EXPECT_EQ(index_.FirstRowFrom(RowOrder::kRecord, 1), 0);
    EXPECT_EQ(index_.FirstRowFrom(RowOrder::kRecord, 1.5), std::min(1, count));
    EXPECT_EQ(index_.FirstRowFrom(RowOrder::kRecord, count + 1), count);
    EXPECT_EQ(index_.FirstRowFrom(RowOrder::kRecord, -5), 0);
  }
}

TEST_F(HistoryIndexTest, StepsThroughOutOfLimitRecordsBothWays) {
  const Input input = MakeInput(Shape::kShuffled, 6000, 5);
  Feed(input, 0, input.records.size());
  EXPECT_EQ(index_.NextOutOfLimits(0, 1), 0);  // no limits: nothing is out
  Limits limits;
  limits.channels[0] = {std::nullopt, std::nullopt, std::nullopt, 65.5};  // a few raw readings above 65500
  index_.SetLimits(limits);
  std::vector<int> out;
  for (int record = 1; record <= index_.Published(); ++record) {
    if (limits.Level(0, store_.At(record).Value[0]) != LimitLevel::kNone) out.push_back(record);
  }
  ASSERT_GE(out.size(), 2u);
  ASSERT_LT(out.size(), 30u);  // sparse: whole quiet blocks are skipped
  for (const int from : {0, 1, out.front(), out.back(), 2500, 6000, 6001}) {
    const auto next = std::upper_bound(out.begin(), out.end(), from);
    EXPECT_EQ(index_.NextOutOfLimits(from, 1), next == out.end() ? 0 : *next) << from;
    const auto previous = std::lower_bound(out.begin(), out.end(), from);
    EXPECT_EQ(index_.NextOutOfLimits(from, -1), previous == out.begin() ? 0 : *(previous - 1)) << from;
  }
}

TEST_F(HistoryIndexTest, ReaderReadsWhileWorkerAppends) {
  const Input input = MakeInput(Shape::kShuffled, 20000, 9);
  index_.SetLimits(SomeLimits());
  std::thread worker([&] { Feed(input, 0, input.records.size()); });
  int reads = 0;
  for (int seen = 0; seen < 20000; ++reads) {
    seen = index_.Published();
    if (seen == 0) continue;
    const RangeStatistics all = index_.Statistics(RowOrder::kRecord, 0, seen - 1);
    ASSERT_EQ(all[0].count, seen);
    const int timed = index_.RowCount(RowOrder::kTime);
    ASSERT_GE(timed, seen);
    ASSERT_FALSE(index_.Span(RowOrder::kTime, 19, 0, timed - 1).empty);
  }
  worker.join();
  EXPECT_GT(reads, 1);
  const std::vector<int> rows = ReferenceRows(input, RowOrder::kTime);
  ExpectStatisticsAsLoop(rows, RowOrder::kTime, 0, static_cast<int>(rows.size()) - 1, SomeLimits());
  ExpectSpanAsLoop(rows, RowOrder::kTime, 4, 100, 19000);
}

}  // namespace
}  // namespace korvel
