/*
 * Tests of the channel chart: the label-step rule and row-label text, then through the window the
 * channel radio buttons, caption, bars/line box and mouse clicks, then the chart alone plotting a
 * RecordStore for tooltips with units, many rows and replots as rows are added. The window tests
 * load Kiss(name, rows) captures through the WindowTest fixture; the standalone tests build
 * records with SetRaw.
 */
#include <QMouseEvent>
#include <cmath>
#include <qcustomplot.h>

#include "support/readings.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

// Up to 40 rows give 0, automatic spacing; above that the step is rows / 40 rounded half to even:
// 60 gives 1.5, so 2; 100 gives 2.5, so 2; 140 gives 3.5, so 4; 180 gives 4.5, so 4; 1000 gives
// 25.
TEST(LabelStep, FollowsRowsOverFortyRoundedHalfToEven) {
  const std::pair<int, int> cases[] = {{0, 0},   {1, 0},   {40, 0},  {41, 1},   {59, 1},
                                       {60, 2},  {61, 2},  {100, 2}, {101, 3},  {139, 3},
                                       {140, 4}, {180, 4}, {220, 6}, {1000, 25}, {100000, 2500}};
  for (const auto& [rows, step] : cases) EXPECT_EQ(LabelStep(rows), step) << rows;
}

// Index 11 on, at most eight characters, is the time part; a text of ten characters or fewer
// yields an empty label.
TEST(RowLabel, TakesCharactersTwelveToNineteen) {
  EXPECT_EQ(RowLabel("2019-02-13 10:20:30"), "10:20:30");
  EXPECT_EQ(RowLabel("2019-02-13 10:20"), "10:20");
  EXPECT_EQ(RowLabel("2019-02-13"), "");
  EXPECT_EQ(RowLabel(""), "");
}

using ChannelSelection = WindowTest;

TEST_F(ChannelSelection, LabelsEveryKRowsAboveForty) {
  for (int rows : {40, 41, 60, 1000}) {
    chooser_.Choose({Kiss("r" + std::to_string(rows) + ".kss", rows)});
    OpenKissFiles();
    const std::vector<int> labelled = window_->Chart()->LabelledRows();
    ASSERT_FALSE(labelled.empty()) << rows;
    EXPECT_EQ(labelled.front(), 1) << rows;
    const int step = LabelStep(rows);
    if (step == 0) {
      EXPECT_LE(labelled.size(), 40u) << "automatic spacing";
    } else {
      // With step k the labels are rows 1, 1 + k, ...: 1000 rows at k = 25 give 999 / 25 + 1 = 40
      // labels.
      EXPECT_EQ(labelled.size(), static_cast<std::size_t>((rows - 1) / step + 1)) << rows;
      EXPECT_EQ(labelled[1] - labelled[0], step) << rows;
    }
  }
  // The last load had 1000 rows, so row 26 is its second label, the time part of that record's
  // reception time.
  EXPECT_EQ(window_->Chart()->LabelOfRow(26), "10:00:25");
}

TEST_F(ChannelSelection, BarsBoxCoversNoLabelAndNoPartOfThePlot) {
  window_->show();
  for (int rows : {41, 1001}) {  // 1001: a label on the last row (k = 25)
    chooser_.Choose({Kiss("b" + std::to_string(rows) + ".kss", rows)});
    OpenKissFiles();
    for (bool zoomed : {false, true}) {
      ChannelChart* chart = window_->Chart();
      // Rows rows - 40 to rows are 41 rows, LabelStep(41) = 1, the densest labelling next to the
      // box.
      if (zoomed) chart->ShowRows(rows - 40, rows);  // the last 41 rows: a label on every row
      chart->PlotWidget()->replot();
      QWidget* box = Find<QCheckBox>("Check1");
      // The box's geometry is in its parent's coordinates; mapping its corner into the chart lets
      // it be compared with the chart's plot and label areas.
      const QRect b(chart->mapFrom(box->parentWidget(), box->geometry().topLeft()), box->size());
      EXPECT_FALSE(b.intersects(chart->PlotArea())) << rows;
      EXPECT_FALSE(b.intersects(chart->XLabelArea())) << rows << " zoomed " << zoomed;
      // The last row, nearest the box, carries a label.
      ASSERT_EQ(chart->LabelledRows().back(), rows) << rows;
      // The label area reaches past the last row's pixel, so the box beside it must clear that
      // label too.
      EXPECT_GT(chart->XLabelArea().right(), chart->PlotWidget()->xAxis->coordToPixel(rows));
    }
  }
}

TEST_F(ChannelSelection, HighlightCaptionAndOneButtonOn) {
  chooser_.Choose({Kiss("a.kss", 3)});
  OpenKissFiles();
  const std::pair<int, const char*> captions[] = {
      {0, "Battery Voltage (V)"}, {16, "Filesystem last Err"}, {19, "last Reset Time"}, {13, "RX RSSI (dBm)"}};
  for (const auto& [channel, caption] : captions) {
    Find<QRadioButton>(("Option1_" + std::to_string(channel)).c_str())->click();
    EXPECT_EQ(window_->SelectedChannel(), channel);
    EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), caption);
    // Over all 21 channels exactly one row is highlighted and one button checked, both on the
    // chosen channel.
    int yellow = 0, checked = 0;
    for (int i = 0; i < 21; ++i) {
      yellow += Background(i) == QColor(255, 255, 192);
      checked += Find<QRadioButton>(("Option1_" + std::to_string(i)).c_str())->isChecked();
    }
    EXPECT_EQ(yellow, 1);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(Background(channel), QColor(255, 255, 192));
  }
  // Channel 19 is plotted as seconds, channel 4 with all its decimals.
  EXPECT_EQ(window_->Chart()->RowValue(1), Records().At(1).Value[13]);
  Find<QRadioButton>("Option1_4")->click();
  // Compared exactly: the plotted value is the full double of the scaled reading, not one rounded
  // to the shown decimals.
  EXPECT_EQ(window_->Chart()->RowValue(1), 16448 * -0.07669 + 195.6037);
}

TEST_F(ChannelSelection, CheckBoxSwitchesBarsAndLineAndReplots) {
  chooser_.Choose({Kiss("a.kss", 5)});
  OpenKissFiles();
  auto* b = Find<QCheckBox>("Check1");
  b->click();
  EXPECT_FALSE(window_->Chart()->ShowsBars());
  EXPECT_EQ(window_->Chart()->RowCount(), 5);
  // The row count and values stay as they were; only the drawing style changes.
  EXPECT_EQ(window_->Chart()->RowValue(5), 5);
  b->click();
  EXPECT_TRUE(window_->Chart()->ShowsBars());
  EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "5V Current (mA)") << "the caption stays";
}

// A double-click on the chart shows all rows; its first click shows no
// record.
TEST_F(ChannelSelection, DoubleClickOnTheChartKeepsTheRecordOnShow) {
  window_->show();
  chooser_.Choose({Kiss("d.kss", 100)});
  OpenKissFiles();
  // Record 7 is put on show first, and the zoom to rows 41..60 is what the double-click must undo.
  Find<QScrollBar>("HScroll1")->setValue(7);
  ChannelChart* chart = window_->Chart();
  chart->ShowRows(41, 60);
  QCustomPlot* plot = chart->PlotWidget();
  // Row 50 lies inside the zoomed view; the height is the plot's middle.
  const QPointF at(plot->xAxis->coordToPixel(50), plot->axisRect()->center().y());
  const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, plot->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(plot, &event);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  // The condition never holds, so this just runs events past the double-click interval, by when a
  // pending single click would have fired.
  WaitUntil([] { return false; }, QApplication::doubleClickInterval() + 100);
  EXPECT_EQ(Text("Text2"), "#7 / 100");
  // The marker stays on record 7, not on row 50 under the pointer.
  EXPECT_EQ(chart->MarkedRecord(), 7);
  EXPECT_EQ(chart->FirstRowInView(), 1);
  EXPECT_EQ(chart->LastRowInView(), 100);
}

TEST_F(ChannelSelection, CheckBoxBeforeAnyLoadPlotsNothing) {
  // Before any load the box has nothing to replot: no rows and no caption.
  Find<QCheckBox>("Check1")->click();
  EXPECT_EQ(window_->Chart()->RowCount(), 0);
  EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "");
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

TEST(ChannelChart, TooltipGivesTheChannelsUnit) {
  RecordStore store;
  for (int i = 1; i <= 10; ++i) {
    TelemetryRecord r{};
    // Battery raw readings 7001..7010, one per row, so row r reads 7000 + r.
    SetRaw(r.Value, 0, static_cast<std::uint32_t>(7000 + i));
    SetRaw(r.Value, 13, 100);
    r.RxTime = "2019-02-13 10:20:30";
    store.Append(r);
  }
  ChannelChart chart;
  chart.resize(657, 313);
  chart.show();
  QApplication::processEvents();
  // The row's pixel column at the plot's middle height, mapped from the plot widget into the
  // chart's coordinates, which ToolTipAt takes.
  const auto tip = [&](int row) {
    const double x = chart.PlotWidget()->xAxis->coordToPixel(row);
    const QPoint point(static_cast<int>(std::lround(x)), chart.PlotWidget()->axisRect()->center().y());
    return chart.ToolTipAt(chart.PlotWidget()->mapTo(&chart, point));
  };
  chart.Plot(store, 0, true);
  // Row 3 holds raw 7003, shown as 7.003 with the channel's unit after it.
  EXPECT_EQ(tip(3), "Record #3\nRX Time: 2019-02-13 10:20:30\nValue: 7.003 V");
  chart.Plot(store, 13, false);
  EXPECT_EQ(tip(5), "Record #5\nRX Time: 2019-02-13 10:20:30\nValue: -149 dBm");
  chart.Plot(store, 17, true);  // Delayed Commands: no unit
  EXPECT_EQ(tip(5), "Record #5\nRX Time: 2019-02-13 10:20:30\nValue: 0");

  // The times are read from the store; once it is emptied for a new load,
  // shorter and of another day, none of the new records' times is shown as
  // an old row's until the next plot.
  store.Reset();
  for (int i = 1; i <= 3; ++i) {
    TelemetryRecord r{};
    r.RxTime = "2020-01-01 00:00:00";
    store.Append(r);
  }
  // Row 8 lies past the three new records; like row 2 it keeps its old value, now 0 from the last
  // plot, but with no time.
  EXPECT_EQ(tip(2), "Record #2\nRX Time: \nValue: 0");
  EXPECT_EQ(tip(8), "Record #8\nRX Time: \nValue: 0");
  chart.Plot(store, 17, true);
  EXPECT_EQ(tip(2), "Record #2\nRX Time: 2020-01-01 00:00:00\nValue: 0");
}

TEST(ChannelChart, ManyRowsKeepEveryValueInRecordOrder) {
  RecordStore store;
  for (int i = 1; i <= 5000; ++i) {
    TelemetryRecord r{};
    SetRaw(r.Value, 2, static_cast<std::uint32_t>(i));
    char time[32];  // a second apart from 10:00:00 on
    // Hours run from 10 by i / 3600, so i = 3600 reads 11:00:00.
    std::snprintf(time, sizeof time, "2019-02-13 %02d:%02d:%02d", 10 + i / 3600, i / 60 % 60, i % 60);
    r.RxTime = time;
    store.Append(r);
  }
  ChannelChart chart;
  chart.resize(657, 313);
  for (bool bars : {true, false}) {
    chart.Plot(store, 2, bars);
    EXPECT_EQ(chart.RowCount(), 5000);
    EXPECT_EQ(chart.ShowsBars(), bars);
    EXPECT_EQ(chart.RowValue(1), 1);
    EXPECT_EQ(chart.RowValue(5000), 5000);
    // 5000 rows at step 5000 / 40 = 125 give 40 labels, in both styles.
    EXPECT_EQ(chart.LabelledRows().size(), 40u);  // one every 125 rows
  }
  // Received in one second, the rows have one label: the others would
  // repeat it.
  RecordStore one_second;
  for (int i = 1; i <= 5000; ++i) {
    TelemetryRecord r{};
    r.RxTime = "2019-02-13 10:20:30";
    one_second.Append(r);
  }
  chart.Plot(one_second, 2, true);
  // Every row has the same time, so only row 1 carries a label.
  EXPECT_EQ(chart.LabelledRows(), std::vector<int>{1});
  EXPECT_EQ(chart.LabelOfRow(1), "10:20:30");
}

// A replot of the same channel reads only the rows that came since; a
// reset of the records, another channel, or rows plotted from elsewhere in
// between make it read them all again.
TEST(ChannelChart, AReplotOfMoreRowsMatchesAPlotOfThemAll) {
  // Channel 2 reads base + i, channel 0 reads 7000 + base + i % 7, at minutes and seconds taken
  // from i on the given date.
  const auto append = [](RecordStore& store, int from, int to, std::uint32_t base, const char* date) {
    for (int i = from; i <= to; ++i) {
      TelemetryRecord r{};
      SetRaw(r.Value, 2, base + static_cast<std::uint32_t>(i));
      SetRaw(r.Value, 0, 7000 + base + static_cast<std::uint32_t>(i % 7));
      char time[32];
      std::snprintf(time, sizeof time, "%s 10:%02d:%02d", date, i / 60 % 60, i % 60);
      r.RxTime = time;
      store.Append(r);
    }
  };
  const auto same_rows = [](const ChannelChart& a, const ChannelChart& b) {
    if (a.RowCount() != b.RowCount()) return ::testing::AssertionFailure() << a.RowCount() << " rows vs " << b.RowCount();
    for (int row = 1; row <= a.RowCount(); ++row) {
      if (a.RowValue(row) != b.RowValue(row)) {
        return ::testing::AssertionFailure() << "row " << row << ": " << a.RowValue(row) << " vs " << b.RowValue(row);
      }
    }
    if (a.LabelledRows() != b.LabelledRows()) return ::testing::AssertionFailure() << "labelled rows differ";
    for (const int row : a.LabelledRows()) {
      if (a.LabelOfRow(row) != b.LabelOfRow(row)) {
        return ::testing::AssertionFailure() << "label of row " << row << ": " << a.LabelOfRow(row).toStdString();
      }
    }
    return ::testing::AssertionSuccess();
  };
  RecordStore store;
  ChannelChart growing;
  growing.resize(657, 313);
  append(store, 1, 100, 0, "2019-02-13");
  growing.Plot(store, 2, true);
  // The added rows fall on the next date, so the replot must redo labels across the two dates, not
  // only append values.
  append(store, 101, 250, 0, "2019-02-14");  // a new date among the new rows
  growing.Plot(store, 2, true);
  ChannelChart fresh;
  fresh.resize(657, 313);
  fresh.Plot(store, 2, true);
  // The grown chart must match one plotted once from all 250 rows, value by value and label by
  // label.
  EXPECT_TRUE(same_rows(growing, fresh));

  growing.Plot(store, 0, true);  // another channel
  fresh.Plot(store, 0, true);
  EXPECT_TRUE(same_rows(growing, fresh));
  // Row 3 on channel 0 is raw 7000 + 3 % 7 = 7003, shown as 7.003.
  EXPECT_EQ(growing.RowValue(3), 7.003);

  // The new load has the same 250 rows as the old, so an equal row count must not pass for the
  // same rows.
  store.Reset();  // a new load as long as the old one, other values
  append(store, 1, 250, 1000, "2019-03-01");
  growing.Plot(store, 0, true);
  fresh.Plot(store, 0, true);
  EXPECT_TRUE(same_rows(growing, fresh));
  growing.Plot(store, 2, true);
  // Base 1000 plus row 1 gives 1001: the values of the new load, not the old.
  EXPECT_EQ(growing.RowValue(1), 1001);

  // A plot from functions, three rows of row * 10, comes in between; the next store plot of
  // channel 2 must read all its rows again, so row 2 gives 1002.
  growing.Plot(3, [](int row) { return row * 10.0; }, [](int) { return std::string_view("2019-03-01 10:00:00"); }, false, true);
  growing.Plot(store, 2, true);
  EXPECT_EQ(growing.RowValue(2), 1002);
}

}  // namespace
}  // namespace korvel::testing
