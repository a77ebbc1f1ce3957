/*
 * Tests the history charts widget. Records are appended to a RecordStore and a HistoryIndex, the
 * charts are refreshed and redrawn, and the tests then check the drawing data each pane keeps, its
 * axis ranges, pixels of the rendered image and the signals it emits. Mouse, wheel, key and drag
 * events go straight to the plot or the widget through QApplication::sendEvent, so no real input
 * is needed. The fixture builds the store, the index and the charts in that order, because the
 * charts read both. Two free tests cover reading a value range from text and the dialog that asks
 * for one.
 */
#include "ui/history_charts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <qcustomplot.h>
#include <random>
#include <string>

#include "history/history_index.h"
#include "support/readings.h"
#include "test_folder.h"
#include "ui/history_chart_series.h"
#include "ui/history_pane.h"
#include "ui/history_pane_range.h"

#include "qstring_print.h"

namespace korvel::testing {
namespace {

// Channel 1 (battery current) and 18 (resets) read their raw numbers as
// they are: a record's values are what the test wrote.
constexpr int kCurrent = 1;
constexpr int kResets = 18;
// The colour the first pane's series is drawn in; the separate-lines test counts pixels that equal
// it exactly.
const QColor kFirstPaneColour(0, 0, 160);

// One record to load: its reception time as text and the raw battery current written into it.
struct Row {
  std::string time;
  std::uint32_t current;
};

// Formats seconds of the day as a reception time on the given day of the month; for example 37230
// gives 10:20:30 (37230 / 3600 = 10, 37230 / 60 % 60 = 20, 37230 % 60 = 30).
std::string TimeOf(int seconds_of_day, int day = 13) {
  char text[32];
  std::snprintf(text, sizeof text, "2019-02-%02d %02d:%02d:%02d", day, seconds_of_day / 3600,
                seconds_of_day / 60 % 60, seconds_of_day % 60);
  return text;
}

// `count` records every ten seconds from `start` (seconds of the day).
std::vector<Row> Pass(int start, int count, std::uint32_t first_value = 100) {
  std::vector<Row> rows;
  // Values rise by one per record, so Pass(0, 3) gives 00:00:00, 00:00:10 and 00:00:20 with
  // currents 100, 101 and 102.
  for (int i = 0; i < count; ++i) rows.push_back({TimeOf(start + 10 * i), first_value + static_cast<std::uint32_t>(i)});
  return rows;
}

class HistoryChartsTest : public ::testing::Test {
 protected:
  // store_ and index_ are declared before charts_, so both exist when the charts take them. The
  // fixed size and show() give the plot real pixels, which the pixel checks and the
  // one-column-per-pixel check depend on.
  HistoryChartsTest() : charts_(store_, index_) {
    charts_.resize(800, 500);
    charts_.show();
    // The lambdas count or collect what the charts emit, so tests can check how often the view was
    // reported changed and which records or channels came through.
    QObject::connect(&charts_, &HistoryCharts::ViewChanged, [this] { ++view_changes_; });
    QObject::connect(&charts_, &HistoryCharts::RecordClicked, [this](int record) { clicked_.push_back(record); });
    QObject::connect(&charts_, &HistoryCharts::ChannelDropped, [this](int channel) { dropped_.push_back(channel); });
  }

  // `refresh`: as the window takes the rows; without it they have come but
  // the window has not taken them yet.
  void Load(const std::vector<Row>& rows, bool refresh = true) {
    // Each record goes into both the store and the index; a record in only one of them would put
    // the index's rows and the store's records out of step.
    for (const Row& row : rows) {
      TelemetryRecord record;
      record.RxTime = row.time;
      SetRaw(record.Value, kCurrent, row.current);
      SetRaw(record.Value, kResets, 7);  // every record the same
      store_.Append(record);
      index_.Record(record);
    }
    // With refresh false the rows exist in store and index, but the charts have not been told
    // about them.
    if (refresh) charts_.Refresh();
  }
  // An immediate replot makes the pane's Drawing() describe the current view before a test reads
  // it.
  void Draw() { charts_.PlotWidget()->replot(QCustomPlot::rpImmediateRefresh); }
  // Maps a row of the current order to its record through the index, then reads that record's
  // value of pane 0's channel; the dense test uses it as the reference for each column's low and
  // high.
  double Value(int row) const {
    return store_.At(index_.RecordOfRow(charts_.Order(), row)).Value[charts_.Pane(0).Channel()];
  }
  QCPRange KeyRange(int pane = 0) const { return charts_.Pane(pane).KeyAxis()->range(); }
  QCPRange ValueRange(int pane = 0) const { return charts_.Pane(pane).ValueAxis()->range(); }
  // Pixel of a key on the pane's key axis, taken halfway down that pane's rectangle so the point
  // lies inside the pane.
  QPoint PointOf(double key, int pane = 0) const {
    const HistoryPane& shown = charts_.Pane(pane);
    return QPoint(static_cast<int>(std::lround(shown.KeyAxis()->coordToPixel(key))), shown.Rect()->center().y());
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
    // On release no button is held any more; for press and move the button itself is held, as Qt
    // reports for a real mouse.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, charts_.PlotWidget()->mapToGlobal(at), button, held, modifiers);
    QApplication::sendEvent(charts_.PlotWidget(), &event);
  }

  RecordStore store_;
  HistoryIndex index_{store_};
  HistoryCharts charts_;
  // Number of ViewChanged signals since a test last set it to zero.
  int view_changes_ = 0;
  // Record numbers that RecordClicked carried, in order.
  std::vector<int> clicked_;
  // Channels that ChannelDropped carried, in order.
  std::vector<int> dropped_;
};

// Two passes of six records three hours apart, in time order: the drawing must hold two separate
// segments, not one joined line.
TEST_F(HistoryChartsTest, PassesHoursApartAreSeparateLinesWithBackgroundBetween) {
  std::vector<Row> rows = Pass(10 * 3600, 6);
  const std::vector<Row> later = Pass(13 * 3600, 6, 200);
  rows.insert(rows.end(), later.begin(), later.end());
  Load(rows);
  charts_.SetOrder(RowOrder::kTime);
  charts_.SetChannels({kCurrent});
  Draw();

  const PaneDrawing& drawing = charts_.Pane(0).Drawing();
  ASSERT_FALSE(drawing.dense);
  ASSERT_EQ(drawing.segments.size(), 2u);
  for (std::size_t pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(drawing.segments[pass].size(), 6u);
    // A segment starts at the reception seconds of its pass's first row and ends with that pass's
    // last current.
    EXPECT_EQ(drawing.segments[pass].front().key, *RxSeconds(rows[pass * 6].time));
    EXPECT_EQ(drawing.segments[pass].back().value, rows[pass * 6 + 5].current);
  }

  // On the screen: the series' colour in a column of the first pass, none
  // in the column halfway between the passes.
  const QImage image = charts_.PlotWidget()->toPixmap().toImage();
  const QRect area = charts_.Pane(0).Rect()->rect();
  const auto coloured = [&](double key) {
    const int x = PointOf(key).x();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) count += QColor(image.pixel(x, y)) == kFirstPaneColour;
    return count;
  };
  // A key in the middle of the first pass (10:00:00 to 10:00:50), where the line must have
  // coloured pixels.
  const double first_pass = (*RxSeconds(rows[0].time) + *RxSeconds(rows[5].time)) / 2;
  EXPECT_GT(coloured(first_pass), 0);
  // 11:20:34 lies between the passes (the first ends at 10:00:50, the second starts at 13:00:00),
  // so no pixel of that column may have the series colour.
  EXPECT_EQ(coloured(*RxSeconds(TimeOf(11 * 3600 + 1234))), 0);
}

struct Shape {
  const char* name;
  std::vector<Row> rows;
  RowOrder order;
  int drawn_points;
  const char* untimed_note;  // empty when none is shown
};

// Edge cases of histories: records without a reception time, a single record, and values that are
// all equal.
TEST_F(HistoryChartsTest, ShapesOfHistories) {
  const Shape shapes[] = {
      {"untimed left out and counted",
       {{TimeOf(100), 1}, {"not a time", 2}, {TimeOf(110), 3}, {"", 4}, {TimeOf(120), 5}},
       RowOrder::kTime, 3, "2 records without a reception time not shown"},
      {"untimed kept by record number",
       {{TimeOf(100), 1}, {"not a time", 2}, {TimeOf(110), 3}},
       RowOrder::kRecord, 3, ""},
      {"one record", {{TimeOf(100), 42}}, RowOrder::kTime, 1, ""},
      {"one record by number", {{TimeOf(100), 42}}, RowOrder::kRecord, 1, ""},
      {"all equal", {{TimeOf(100), 9}, {TimeOf(110), 9}, {TimeOf(120), 9}}, RowOrder::kTime, 3, ""},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Store and index are emptied for each shape so the cases do not add up; the order is set
    // before loading so Refresh draws in that order.
    store_.Reset();
    index_.Reset();
    charts_.SetOrder(shape.order);
    Load(shape.rows);
    charts_.SetChannels({kCurrent});
    Draw();
    const PaneDrawing& drawing = charts_.Pane(0).Drawing();
    int points = 0;
    for (const auto& segment : drawing.segments) points += static_cast<int>(segment.size());
    EXPECT_EQ(points, shape.drawn_points);
    // The view spans exactly the drawn rows, from row 0 to drawn_points - 1.
    EXPECT_EQ(charts_.FirstRowInView(), 0);
    EXPECT_EQ(charts_.LastRowInView(), shape.drawn_points - 1);
    // Every value in view lies inside a value axis of some height.
    const QCPRange values = ValueRange();
    // The value axis must have some height even when one record or all-equal values leave no
    // spread of their own.
    EXPECT_GT(values.size(), 0);
    for (int row = 0; row < shape.drawn_points; ++row) {
      EXPECT_GT(Value(row), values.lower);
      EXPECT_LT(Value(row), values.upper);
    }
    EXPECT_GT(KeyRange().size(), 0);
    const auto* note = charts_.findChild<QLabel*>("untimedNote");
    // The note's text counts only while it is visible; a hidden note compares as empty.
    EXPECT_EQ(note->isVisible() ? note->text() : QString(), shape.untimed_note);
  }
}

TEST_F(HistoryChartsTest, DenseColumnsHoldTheSpanOfTheirRows) {
  std::vector<Row> rows;
  // A fixed seed keeps the random currents the same on every run.
  std::mt19937 random(7);
  // Three passes of 4,000 beacons a second apart, hours apart.
  for (int pass = 0; pass < 3; ++pass) {
    // i / 2 puts two beacons in each second, so each pass covers 2000 s; the passes start four
    // hours apart.
    for (int i = 0; i < 4000; ++i) rows.push_back({TimeOf(pass * 4 * 3600 + i / 2), static_cast<std::uint32_t>(random() % 5000)});
  }
  Load(rows);
  // A second channel makes two panes, so the drawing is checked with more than one pane present.
  charts_.SetChannels({kCurrent, kResets});
  for (RowOrder order : {RowOrder::kRecord, RowOrder::kTime}) {
    SCOPED_TRACE(order == RowOrder::kTime ? "time" : "record");
    charts_.SetOrder(order);
    for (double factor : {1.0, 0.3}) {
      // Zooms around the key of row 5000, which lies in the second pass. At factor 1.0 all three
      // passes stay in view; at 0.3 the span around that key is too short to reach the other
      // passes.
      charts_.ZoomAt(index_.KeyOfRow(order, 5000), factor);
      Draw();
      const PaneDrawing& drawing = charts_.Pane(0).Drawing();
      ASSERT_TRUE(drawing.dense);
      // In dense mode there is one column for each pixel of the pane's width.
      EXPECT_EQ(static_cast<int>(drawing.columns.size()), charts_.Pane(0).Rect()->width());
      // The non-empty columns must tile the rows in view without gap or overlap: each starts at
      // the row after the last row of the one before.
      int next_row = charts_.FirstRowInView();
      int gaps = 0;
      bool first_column = true;
      for (const HistoryColumn& column : drawing.columns) {
        if (column.empty) continue;
        ASSERT_EQ(column.rows.first_row, next_row);
        double low = INFINITY;
        double high = -INFINITY;
        for (int row = column.rows.first_row; row <= column.rows.last_row; ++row) {
          low = std::min(low, Value(row));
          high = std::max(high, Value(row));
        }
        // A column's low and high must be exactly the minimum and maximum of its rows' values.
        EXPECT_EQ(column.low, low);
        EXPECT_EQ(column.high, high);
        // A column that is not joined to the one before it starts a new line; the first column is
        // not counted.
        gaps += !first_column && !column.rows.joined;
        first_column = false;
        next_row = column.rows.last_row + 1;
      }
      // The last column ends at the last row in view.
      EXPECT_EQ(next_row, charts_.LastRowInView() + 1);
      // Only time breaks the line, and only between passes.
      EXPECT_EQ(gaps, order == RowOrder::kTime && factor == 1.0 ? 2 : 0);
    }
  }
}

// Three panes share one key range: zoom, pan, wheel and drag must move all of them alike.
TEST_F(HistoryChartsTest, EveryPaneShowsTheSameKeysThroughZoomPanAndWheel) {
  Load(Pass(0, 2000));
  charts_.SetChannels({kCurrent, kResets, 0});
  Draw();
  // Handles the signals left over from setup before the counter is zeroed, so only the steps below
  // are counted.
  QApplication::processEvents();
  view_changes_ = 0;
  const QCPRange all = KeyRange();
  charts_.ZoomAt(500, 0.25);
  EXPECT_NEAR(KeyRange().size(), all.size() * 0.25, 1e-6);
  // Zooming at key 500 keeps that key on the same pixel, and pane 1 puts it where pane 0 does.
  EXPECT_NEAR(charts_.Pane(1).KeyAxis()->coordToPixel(500), PointOf(500).x(), 0.5) << "the key stays put";
  charts_.PanBy(100);
  // A wheel step of 120 upward zooms in further, around the pointer at key 800.
  QWheelEvent wheel(PointOf(800), charts_.PlotWidget()->mapToGlobal(PointOf(800)), {}, {0, 120}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(charts_.PlotWidget(), &wheel);
  EXPECT_LT(KeyRange().size(), all.size() * 0.25);
  for (int pane = 1; pane < 3; ++pane) EXPECT_EQ(KeyRange(pane), KeyRange(0)) << pane;
  // A drag pans every pane alike.
  const QCPRange before = KeyRange();
  Mouse(QEvent::MouseButtonPress, PointOf(before.center()), Qt::LeftButton);
  Mouse(QEvent::MouseMove, PointOf(before.center()) + QPoint(100, 0), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, PointOf(before.center()) + QPoint(100, 0), Qt::LeftButton);
  // Dragging right by 100 pixels shows earlier keys while keeping the span's size.
  EXPECT_LT(KeyRange().lower, before.lower);
  EXPECT_NEAR(KeyRange().size(), before.size(), 1e-6);
  for (int pane = 1; pane < 3; ++pane) EXPECT_EQ(KeyRange(pane), KeyRange(0)) << pane;
  // The steps told once the event loop turns, not once each.
  QApplication::processEvents();
  // The many steps above are reported with a single ViewChanged once events are processed.
  EXPECT_EQ(view_changes_, 1);
  charts_.ShowAll();
  // ShowAll gives every pane, the bottom one included, the full range it had at first.
  EXPECT_EQ(KeyRange(2), all);
}

// A shift-drag in pane 1 selects rows by time. Records come every 10 s, so 1000 s to 1500 s are
// about rows 100 and 150.
TEST_F(HistoryChartsTest, RubberBandSelectsItsRowsUntilAClick) {
  Load(Pass(0, 300));
  charts_.SetOrder(RowOrder::kTime);
  charts_.SetChannels({kCurrent, kResets});
  Draw();
  QApplication::processEvents();
  view_changes_ = 0;
  const double start = *RxSeconds(TimeOf(0));
  const QPoint from = PointOf(start + 1000, 1);
  const QPoint to = PointOf(start + 1500, 1);
  Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::ShiftModifier);
  Mouse(QEvent::MouseMove, to, Qt::LeftButton, Qt::ShiftModifier);
  Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_EQ(view_changes_, 1);
  const QCPAxis* keys = charts_.Pane(1).KeyAxis();
  // The expected rows come from the keys at the exact pixels pressed and released, which is why
  // the check against 100 and 150 allows one row.
  const RowRange band = RowsBetween(index_, RowOrder::kTime, keys->pixelToCoord(from.x()), keys->pixelToCoord(to.x()));
  EXPECT_EQ(charts_.FirstRowInView(), band.first);
  EXPECT_EQ(charts_.LastRowInView(), band.last);
  EXPECT_NEAR(band.first, 100, 1);
  EXPECT_NEAR(band.last, 150, 1);
  // A zoom keeps the selection; a click clears it and shows the record.
  charts_.ZoomAt(start + 1200, 0.5);
  EXPECT_EQ(charts_.FirstRowInView(), band.first);
  const QPoint at = PointOf(start + 1230, 0);
  Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton);
  // After the click the rows in view follow the key range again.
  const RowRange view = RowsBetween(index_, RowOrder::kTime, KeyRange().lower, KeyRange().upper);
  EXPECT_EQ(charts_.FirstRowInView(), view.first);
  EXPECT_EQ(charts_.LastRowInView(), view.last);
  // RecordClicked comes only after the double-click interval has passed, so nothing has arrived
  // yet straight after the release.
  EXPECT_TRUE(clicked_.empty()) << "not before a double-click could follow";
  QElapsedTimer clock;
  clock.start();
  while (clicked_.empty() && clock.elapsed() < 3000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // Row 123 is the record at 1230 s; the signal carries record number 124, one above the row.
  EXPECT_EQ(clicked_, std::vector<int>{124}) << "the record at 1230 s, row 123";
}

TEST_F(HistoryChartsTest, LockedAndManualRangesSurvivePans) {
  Load(Pass(0, 1000));
  charts_.SetChannels({kCurrent, kResets, 0});
  // ShowRows(0, 99) makes the shown rows known, so the pan and the fit below have fixed values to
  // check.
  charts_.ShowRows(0, 99);
  // A low that is not below high is refused, both when it is larger (20 and 10) and when it is
  // equal (10 and 10).
  EXPECT_FALSE(charts_.SetValueRange(0, 20, 10));
  EXPECT_FALSE(charts_.SetValueRange(0, 10, 10));
  ASSERT_TRUE(charts_.SetValueRange(0, -5, 5));
  charts_.LockValueAxis(2, true);
  const QCPRange locked = ValueRange(2);
  const QCPRange fitted = ValueRange(1);
  // After the pan, the manual range of pane 0 and the locked range of pane 2 are kept.
  charts_.PanBy(500);
  EXPECT_EQ(ValueRange(0), QCPRange(-5, 5));
  EXPECT_EQ(ValueRange(2), locked);
  EXPECT_EQ(ValueRange(1), fitted) << "a constant fits the same anywhere";
  // Fitted again: the values of rows 500..599 (600..699 mA).
  charts_.FitValueAxis(0);
  EXPECT_LT(ValueRange(0).lower, 600);
  EXPECT_GT(ValueRange(0).lower, 550);
  EXPECT_GT(ValueRange(0).upper, 699);
  // Choosing channels keeps the panes of those still chosen as they were.
  ASSERT_TRUE(charts_.SetValueRange(2, 1, 2));
  // Channel 0 moves from pane 2 to pane 0 and keeps its range and its lock. The new channel 4
  // comes unlocked and in a colour that differs from both other panes.
  charts_.SetChannels({0, kCurrent, 4});
  EXPECT_EQ(ValueRange(0), QCPRange(1, 2));
  EXPECT_TRUE(charts_.Pane(0).Locked());
  EXPECT_FALSE(charts_.Pane(2).Locked());
  EXPECT_NE(charts_.Pane(2).Colour(), charts_.Pane(0).Colour());
  EXPECT_NE(charts_.Pane(2).Colour(), charts_.Pane(1).Colour());
}

TEST_F(HistoryChartsTest, LimitBandsLieBeyondTheBoundsBehindTheData) {
  Load(Pass(0, 100));  // 100..199 mA
  Limits limits;
  // With currents 100 to 199: above 180 is red, 150 to 180 yellow, below 110 yellow, and the rest
  // has no band.
  limits.channels[kCurrent].yellow_high = 150;
  limits.channels[kCurrent].red_high = 180;
  limits.channels[kCurrent].yellow_low = 110;
  charts_.SetLimits(limits);
  charts_.SetChannels({kCurrent, kResets});
  Draw();
  const QImage image = charts_.PlotWidget()->toPixmap().toImage();
  const HistoryPane& pane = charts_.Pane(0);
  // Left of the data's first row, clear of the line: only the bands.
  const int x = pane.Rect()->left() + 2;
  const auto colour_at = [&](int pane_index, double value) {
    const double y = charts_.Pane(pane_index).ValueAxis()->coordToPixel(value);
    return QColor(image.pixel(x, static_cast<int>(std::lround(y))));
  };
  // A band colour drawn with its alpha over white, which is what the pixel should show.
  const auto blend = [](const QColor& band) {
    const double alpha = band.alphaF();
    return QColor::fromRgbF(band.redF() * alpha + (1 - alpha), band.greenF() * alpha + (1 - alpha),
                            band.blueF() * alpha + (1 - alpha));
  };
  // Allows two steps per colour channel for rounding in the blend and in the rendering.
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
  };
  EXPECT_TRUE(near(colour_at(0, 190), blend(HistoryPane::kRedBand))) << colour_at(0, 190).name().toStdString();
  EXPECT_TRUE(near(colour_at(0, 165), blend(HistoryPane::kYellowBand))) << colour_at(0, 165).name().toStdString();
  EXPECT_TRUE(near(colour_at(0, 105), blend(HistoryPane::kYellowBand)));
  EXPECT_EQ(colour_at(0, 131), QColor(Qt::white)) << "inside the bounds";
  // Pane 1 shows resets, which have no limits, so its background at 7.5 stays white.
  EXPECT_EQ(colour_at(1, 7.5), QColor(Qt::white)) << "a channel without limits";
}

TEST_F(HistoryChartsTest, MarkerFollowsTheRecordOnShow) {
  // Record 2 has no reception time; 200 timed records follow from 1000 s of the day.
  Load({{TimeOf(100), 1}, {"no time", 2}, {TimeOf(110), 3}});
  Load(Pass(1000, 200));
  charts_.SetChannels({kCurrent});
  charts_.ShowRows(0, 9);
  // Showing record 150 moves the view to row 149 and keeps its span of ten rows.
  charts_.ShowRecord(150);
  EXPECT_LE(charts_.FirstRowInView(), 149) << "the view goes to the record";
  EXPECT_GE(charts_.LastRowInView(), 149);
  EXPECT_EQ(charts_.LastRowInView() - charts_.FirstRowInView(), 9) << "and keeps its span";
  charts_.SetOrder(RowOrder::kTime);
  charts_.ShowRows(0, 9);
  // In time order the untimed record 2 has no row, so the view stays on rows 0 to 9.
  charts_.ShowRecord(2);  // no time: no marker, the view stays
  EXPECT_EQ(charts_.FirstRowInView(), 0);
  EXPECT_EQ(charts_.LastRowInView(), 9);
}

// German numbers use a decimal comma, so "1,5" is read and "1.5" is refused. Equal or reversed
// bounds, text, an empty field and "inf" are refused as well. A problem text is given exactly when
// no range is.
TEST(ReadValueRange, NumbersInTheLocaleWithLowBelowHigh) {
  const QLocale german(QLocale::German);
  struct Case {
    const char* low;
    const char* high;
    bool good;
  } cases[] = {{"1,5", "2", true}, {"-3", "-1", true}, {"2", "2", false}, {"3", "1", false},
               {"x", "1", false},  {"1", "", false},   {"1.5", "2", false}, {"inf", "1", false}};
  for (const Case& c : cases) {
    const RangeAnswer answer = ReadValueRange(c.low, c.high, german);
    EXPECT_EQ(answer.range.has_value(), c.good) << c.low << " " << c.high;
    EXPECT_EQ(answer.problem.isEmpty(), c.good) << c.low << " " << c.high;
  }
  EXPECT_EQ(ReadValueRange("1,5", "2", german).range->lower, 1.5);
}

// The single-shot timer runs once AskValueRange's modal loop has started, so the dialog is open
// when the lambda looks for it.
TEST(AskValueRange, StaysOpenUntilLowIsBelowHigh) {
  // Answered from inside the dialog's own event loop: first a range that is
  // refused, then a good one.
  std::vector<QString> problems;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    const auto answer = [&](const char* low, const char* high) {
      dialog->findChild<QLineEdit*>("lowEdit")->setText(low);
      dialog->findChild<QLineEdit*>("highEdit")->setText(high);
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      problems.push_back(dialog->findChild<QLabel*>("rangeProblem")->text());
    };
    // A low above high must leave the dialog open with a problem shown; the good answer then
    // closes it and clears the problem text.
    answer("3", "1");
    EXPECT_TRUE(dialog->isVisible());
    answer("1", "3");
  });
  const std::optional<QCPRange> range = AskValueRange(nullptr, "Battery Voltage [V]", QCPRange(0, 1));
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(*range, QCPRange(1, 3));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_FALSE(problems[0].isEmpty());
  EXPECT_TRUE(problems[1].isEmpty());
}

TEST_F(HistoryChartsTest, ArrowKeysMoveTheCrosshairARowAndTheViewFollows) {
  Load(Pass(0, 100));
  charts_.SetChannels({kCurrent});
  // Rows 10 to 19 are in view, so the first Right puts the crosshair on row 10, the first row in
  // view.
  charts_.ShowRows(10, 19);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(&charts_, &right);
  EXPECT_EQ(charts_.CrosshairRow(), 10);
  // Ten more steps reach row 20, beyond the view, which then moves to include it.
  for (int i = 0; i < 10; ++i) QApplication::sendEvent(&charts_, &right);
  EXPECT_EQ(charts_.CrosshairRow(), 20);
  EXPECT_GE(charts_.LastRowInView(), 20) << "the view follows";
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QApplication::sendEvent(&charts_, &home);
  // Home puts row 99, the last one, back in view.
  EXPECT_EQ(charts_.LastRowInView(), 99);
  // Row 20 carries current 120 (100 + 20), and its label starts with that value and the unit.
  EXPECT_TRUE(charts_.Pane(0).ValueLabel(20).startsWith("120 mA")) << charts_.Pane(0).ValueLabel(20).toStdString();
}

TEST_F(HistoryChartsTest, RefreshKeepsAllOrTheZoomedView) {
  Load(Pass(0, 100));
  charts_.SetChannels({kCurrent});
  EXPECT_EQ(charts_.LastRowInView(), 99);
  Load(Pass(1000, 100));
  // A view of all rows grows with new records: 200 records end at row 199.
  EXPECT_EQ(charts_.LastRowInView(), 199) << "all stays all";
  charts_.ShowRows(10, 19);
  Load(Pass(2000, 100));
  // A zoomed view keeps its rows when records are added.
  EXPECT_EQ(charts_.FirstRowInView(), 10);
  EXPECT_EQ(charts_.LastRowInView(), 19);
  store_.Reset();
  index_.Reset();
  charts_.Refresh();
  // With no records the view is empty: the first row lies after the last.
  EXPECT_GT(charts_.FirstRowInView(), charts_.LastRowInView());
  Load(Pass(0, 100));
  EXPECT_EQ(charts_.FirstRowInView(), 0) << "a new set of records is shown whole, not the old zoom";
  EXPECT_EQ(charts_.LastRowInView(), 99);

  // The main window shows the newest record before the charts took it in:
  // a view of all rows stays one, not a span around that record.
  Load(Pass(1000, 100), false);
  charts_.ShowRecord(200);
  EXPECT_EQ(charts_.FirstRowInView(), 0);
  EXPECT_EQ(charts_.LastRowInView(), 199);
  charts_.Refresh();
  EXPECT_EQ(charts_.LastRowInView(), 199);
}

TEST_F(HistoryChartsTest, SavesWholeImagesOrNothing) {
  Load(Pass(0, 500));
  charts_.SetChannels({kCurrent, kResets});
  const std::filesystem::path folder = FreshTestFolder("history_charts_");
  const QString png = QString::fromStdString((folder / "charts.png").string());
  const QString svg = QString::fromStdString((folder / "charts.svg").string());
  ASSERT_TRUE(charts_.SavePng(png));
  const QImage image(png);
  // The PNG has the plot widget's size in pixels.
  EXPECT_EQ(image.size(), charts_.PlotWidget()->size());
  ASSERT_TRUE(charts_.SaveSvg(svg));
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // The SVG file is whole: it starts with the XML header and ends with the closing svg tag.
  EXPECT_TRUE(text.startsWith("<?xml")) << text.left(40).toStdString();
  EXPECT_TRUE(text.trimmed().endsWith("</svg>"));
  const QString missing = QString::fromStdString((folder / "no-such-folder/charts.png").string());
  // Saving into a folder that does not exist fails for both formats and creates no folder.
  EXPECT_FALSE(charts_.SavePng(missing));
  EXPECT_FALSE(charts_.SaveSvg(missing));
  EXPECT_FALSE(std::filesystem::exists(folder / "no-such-folder"));
  // Only the two saved images are left in the folder, with no temporary file beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2) << "no temporary left";
  std::filesystem::remove_all(folder);
}

TEST_F(HistoryChartsTest, DroppedColumnHeaderAddsItsChannel) {
  // Each case is the payload of a dragged column header and the channel expected from it, -1 where
  // the drag must be refused.
  const std::pair<QByteArray, int> cases[] = {{"7", 7}, {"20", 20}, {"21", -1}, {"-1", -1}, {"x", -1}};
  for (const auto& [bytes, channel] : cases) {
    QMimeData data;
    data.setData(kChannelMimeType, bytes);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&charts_, &enter);
    EXPECT_EQ(enter.isAccepted(), channel >= 0) << bytes.toStdString();
    // The drop is sent even for refused payloads; only 7 and 20 may come through as
    // ChannelDropped.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&charts_, &drop);
  }
  EXPECT_EQ(dropped_, (std::vector<int>{7, 20}));
  // Text alone is no channel.
  QMimeData text;
  text.setText("7");
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&charts_, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(HistoryChartsTest, ChannelsAreCutAtSixPanesWithTitlesAndUnits) {
  Load(Pass(0, 10));
  // The duplicate 1 and channel 99 are left out, and the list is cut at kMaxPanes panes, so {0, 1,
  // 1, 2, 3, 4, 5, 6, 99} becomes {0, 1, 2, 3, 4, 5}.
  charts_.SetChannels({0, 1, 1, 2, 3, 4, 5, 6, 99});
  EXPECT_EQ(charts_.Channels(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(charts_.PaneCount(), HistoryCharts::kMaxPanes);
  EXPECT_EQ(charts_.Pane(0).Title(), "Battery Voltage [V]");
  EXPECT_EQ(charts_.Pane(2).Title(), "3V3 Current [mA]");
  // Only the bottom pane labels the time.
  for (int pane = 0; pane < 6; ++pane) EXPECT_EQ(charts_.Pane(pane).KeyAxis()->tickLabels(), pane == 5) << pane;
  // Small panes elide their titles.
  charts_.resize(800, 300);
  charts_.show();
  Draw();
  EXPECT_NE(charts_.Pane(0).ShownTitle(), charts_.Pane(0).Title());
  EXPECT_TRUE(charts_.Pane(0).ShownTitle().endsWith(QChar(0x2026)));
  // With no channels there are no panes, and the hint label is shown instead.
  charts_.SetChannels({});
  EXPECT_EQ(charts_.PaneCount(), 0);
  EXPECT_TRUE(charts_.findChild<QLabel*>("chartsHint")->isVisible());
}

}  // namespace
}  // namespace korvel::testing
