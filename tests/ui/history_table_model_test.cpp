/*
 * Tests of HistoryTableModel, which shows each record of a RecordStore as a table row. Add appends
 * records to both the store and the HistoryIndex, then calls Refresh once so the model takes all
 * the new rows together. The tests cover cell text written through a comma locale, stable sorting
 * by value and by time, rows arriving in a sorted table, the selection through a sort, a reset
 * between loads, and background colours from the index's limits.
 */
#include "ui/history_table_model.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QColor>
#include <QItemSelectionModel>
#include <string>
#include <vector>

#include "support/readings.h"

namespace korvel {
namespace {

constexpr int kBatteryCurrent = 1;
constexpr int kTemperature = 4;  // LO TRXVU Temp, two decimals
// A channel's column is kFirstChannelColumn plus its channel index, after the number, time and
// path columns.
constexpr int kVoltageColumn = HistoryTableModel::kFirstChannelColumn + kBatteryVoltage;
constexpr int kCurrentColumn = HistoryTableModel::kFirstChannelColumn + kBatteryCurrent;

struct Row {
  std::string rx_time;  // empty or any text without a date: untimed
  std::uint32_t current_ma;
};

class HistoryTableModelTest : public ::testing::Test {
 protected:
  void Add(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      TelemetryRecord record{};
      record.RxTime = row.rx_time;
      record.Path = "DP0KOR -> CQ";
      // The voltage is 7000 plus the records already stored, so the first record gets 7000, the
      // second 7001, and each row's voltage tells its record apart.
      SetRaw(record.Value, kBatteryVoltage, 7000 + static_cast<std::uint32_t>(records_.RecordCount()));
      SetRaw(record.Value, kBatteryCurrent, row.current_ma);
      SetRaw(record.Value, kTemperature, 2000);
      records_.Append(record);
      index_.Record(record);
    }
    // One Refresh per batch: a few new rows are placed one by one in a sorted table, many make it
    // sort again.
    model_.Refresh();
  }
  std::vector<int> RecordsInRowOrder() const {
    std::vector<int> order;
    // RecordOfRow gives record numbers counted from 1.
    for (int row = 0; row < model_.rowCount(); ++row) order.push_back(model_.RecordOfRow(row));
    return order;
  }
  QString Text(int row, int column) const { return model_.data(model_.index(row, column)).toString(); }

  RecordStore records_;
  HistoryIndex index_{records_};
  TextLocale comma_{',', "yyyy-MM-dd HH:mm:ss"};
  // Declared last because it is constructed with the store, the index and the locale, which must
  // exist before it.
  HistoryTableModel model_{records_, index_, comma_};
};

TEST_F(HistoryTableModelTest, ShowsEveryRecordAsTheValueBoxesDo) {
  Add({{"2019-02-13 10:00:00", 120}, {"", 5}});
  ASSERT_EQ(model_.rowCount(), 2);
  // Three leading columns (number, time, path) plus one per channel.
  EXPECT_EQ(model_.columnCount(), 3 + kChannelCount);
  EXPECT_EQ(Text(0, HistoryTableModel::kNumberColumn), "1");
  EXPECT_EQ(Text(0, HistoryTableModel::kTimeColumn), "2019-02-13 10:00:00");
  EXPECT_EQ(Text(0, HistoryTableModel::kPathColumn), "DP0KOR -> CQ");
  // Raw 7001 of the second record shows as "7,001".
  EXPECT_EQ(Text(1, kVoltageColumn), "7,001");  // the locale's separator
  EXPECT_EQ(Text(0, kCurrentColumn), "120");
  // 2000 * -0.07669 + 195.6037, two decimals as the box shows it.
  EXPECT_EQ(Text(0, HistoryTableModel::kFirstChannelColumn + kTemperature), "42,22");
  EXPECT_EQ(model_.headerData(kVoltageColumn, Qt::Horizontal).toString(), "Battery Voltage [V]");
  EXPECT_EQ(model_.headerData(HistoryTableModel::kFirstChannelColumn + 20, Qt::Horizontal).toString(), "State");
}

TEST_F(HistoryTableModelTest, SortsStablyByValueAndByTimeWithUntimedRecordsLast) {
  Add({
      {"2019-02-13 10:00:05", 30},  // 1
      {"", 10},                     // 2: no time
      {"2019-02-13 10:00:01", 30},  // 3
      {"2019-02-13 10:00:05", 20},  // 4: the same time as 1
      {"garbled", 10},              // 5: no time
      {"2019-02-13 09:59:59", 20},  // 6
  });
  struct Case {
    int column;
    Qt::SortOrder order;
    std::vector<int> records;
  };
  // The currents are 30, 10, 30, 20, 10, 20, so ascending gives 10s (2, 5), 20s (4, 6), 30s (1,
  // 3). By time, 1 and 4 tie and keep record order, and 2 and 5 stay last in both directions.
  const Case cases[] = {
      {kCurrentColumn, Qt::AscendingOrder, {2, 5, 4, 6, 1, 3}},
      {kCurrentColumn, Qt::DescendingOrder, {1, 3, 4, 6, 2, 5}},  // ties keep record order either way
      {HistoryTableModel::kTimeColumn, Qt::AscendingOrder, {6, 3, 1, 4, 2, 5}},
      {HistoryTableModel::kTimeColumn, Qt::DescendingOrder, {1, 4, 3, 6, 2, 5}},
      {HistoryTableModel::kNumberColumn, Qt::DescendingOrder, {6, 5, 4, 3, 2, 1}},
      {HistoryTableModel::kNumberColumn, Qt::AscendingOrder, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    model_.sort(c.column, c.order);
    EXPECT_EQ(RecordsInRowOrder(), c.records) << "column " << c.column << " order " << c.order;
    // After every sort, RowOfRecord must be the inverse of RecordOfRow.
    for (int row = 0; row < model_.rowCount(); ++row) EXPECT_EQ(model_.RowOfRecord(model_.RecordOfRow(row)), row);
  }
}

TEST_F(HistoryTableModelTest, RowsArrivingInASortedTableGoToTheirPlaces) {
  Add({{"", 50}, {"", 10}, {"", 30}});
  model_.sort(kCurrentColumn, Qt::AscendingOrder);
  Add({{"", 20}, {"", 60}});  // a few: each inserted
  // Sorted 2 (10), 3 (30), 1 (50); record 4 (20) goes between 2 and 3, record 5 (60) goes at the
  // end.
  EXPECT_EQ(RecordsInRowOrder(), (std::vector<int>{2, 4, 3, 1, 5}));
  std::vector<Row> many;
  // Currents run from 5000 down to 1, so each new record sorts ahead of the ones before it.
  for (int i = 0; i < 5000; ++i) many.push_back({"", static_cast<std::uint32_t>(5000 - i)});
  Add(many);  // many: sorted again
  const std::vector<int> order = RecordsInRowOrder();
  ASSERT_EQ(order.size(), 5005u);
  for (std::size_t row = 1; row < order.size(); ++row) {
    const double before = records_.At(order[row - 1]).Value[kBatteryCurrent];
    const double here = records_.At(order[row]).Value[kBatteryCurrent];
    // Currents must rise, and equal currents must keep record order.
    ASSERT_TRUE(before < here || (before == here && order[row - 1] < order[row])) << "row " << row;
  }
}

TEST_F(HistoryTableModelTest, TheSelectionStaysOnItsRecordThroughASort) {
  Add({{"", 30}, {"", 10}, {"", 20}});
  QItemSelectionModel selection(&model_);
  selection.setCurrentIndex(model_.index(0, kCurrentColumn), QItemSelectionModel::ClearAndSelect);
  model_.sort(kCurrentColumn, Qt::AscendingOrder);
  EXPECT_EQ(model_.RecordOfRow(selection.currentIndex().row()), 1);
  // Record 1 (30) was at row 0; ascending puts 2 (10), 3 (20), 1 (30), so it moves to row 2.
  EXPECT_EQ(selection.currentIndex().row(), 2);
}

TEST_F(HistoryTableModelTest, ANewLoadStartsTheTableAnew) {
  Add({{"", 30}, {"", 10}, {"", 20}});
  model_.sort(kCurrentColumn, Qt::DescendingOrder);
  records_.Reset();
  index_.Reset();
  Add({{"", 7}});
  ASSERT_EQ(model_.rowCount(), 1);
  // The records start again from 1, and no rows remain from the load before.
  EXPECT_EQ(model_.RecordOfRow(0), 1);
  EXPECT_EQ(Text(0, kCurrentColumn), "7");
}

TEST_F(HistoryTableModelTest, ValuesOutOfLimitsGetTheirColours) {
  Add({{"", 10}, {"", 50}, {"", 90}});
  Limits limits;
  // With these limits, 10 is below 20 and 90 is above 80, while 50 lies between 20 and 60.
  limits.channels[kBatteryCurrent] = {std::nullopt, 20.0, 60.0, 80.0};
  index_.SetLimits(limits);
  const auto background = [&](int row) {
    return model_.data(model_.index(row, kCurrentColumn), Qt::BackgroundRole).value<QBrush>().color();
  };
  EXPECT_EQ(background(0), QColor(255, 215, 0));  // below yellow low
  EXPECT_FALSE(model_.data(model_.index(1, kCurrentColumn), Qt::BackgroundRole).isValid());
  EXPECT_EQ(background(2), QColor(255, 96, 96));  // above red high
  // A channel without limits has no background.
  EXPECT_FALSE(model_.data(model_.index(0, kVoltageColumn), Qt::BackgroundRole).isValid());
}

}  // namespace
}  // namespace korvel
