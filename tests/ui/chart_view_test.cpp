// The chart as a tool for long histories: zoom, pan and reset, labels and
// value axis fitted to the rows in view, dense views, marker, click and
// tooltip.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QEventLoop>
#include <QHelpEvent>
#include <QTimer>
#include <QKeyEvent>
#include <QToolTip>
#include <cmath>
#include <functional>
#include <random>

#include "ui/channel_chart.h"
#include "ui/chart_axes.h"
#include "ui/chart_columns.h"

#include "qstring_print.h"

namespace korvel::testing {
namespace {

// `count` rows of value(i) (i from 1), received `seconds_apart` from
// 2019-02-13 10:00:00 on. The chart takes any values, not only those a
// beacon's readings give.
struct Rows {
  std::vector<double> values;
  std::vector<std::string> times;
};

Rows MakeRows(int count, const std::function<double(int)>& value, int seconds_apart = 1) {
  Rows rows;
  for (int i = 1; i <= count; ++i) {
    rows.values.push_back(value(i));
    const long long t = 1550052000LL + static_cast<long long>(i - 1) * seconds_apart;  // 2019-02-13 10:00:00
    rows.times.push_back(QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss").toStdString());
  }
  return rows;
}

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chart_.resize(657, 313);
    chart_.show();
    QApplication::processEvents();
  }
  void PlotRows(int count, const std::function<double(int)>& value, bool bars = true, int seconds_apart = 1) {
    rows_ = MakeRows(count, value, seconds_apart);
    Replot(bars);
  }
  void Replot(bool bars) {
    chart_.Plot(
        static_cast<int>(rows_.values.size()), [this](int row) { return rows_.values[static_cast<std::size_t>(row - 1)]; },
        [this](int row) { return std::string_view(rows_.times[static_cast<std::size_t>(row - 1)]); }, false, bars);
    QApplication::processEvents();
  }
  // The centre of the pixel column where row `row` sits, halfway up.
  QPoint PointOfRow(int row) {
    const double x = chart_.PlotWidget()->xAxis->coordToPixel(row);
    return chart_.PlotWidget()->mapTo(&chart_, QPoint(static_cast<int>(std::lround(x)), chart_.PlotArea().center().y()));
  }
  // Runs the event loop past the double-click interval: a click counts
  // once no double-click can follow it.
  static void Settle() {
    QEventLoop loop;
    QTimer::singleShot(QApplication::doubleClickInterval() + 50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  QImage Picture() {
    chart_.PlotWidget()->replot();
    return chart_.PlotWidget()->grab().toImage();
  }
  void Mouse(QEvent::Type type, QPoint point, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWidget* plot = chart_.PlotWidget();
    const QPoint local = plot->mapFrom(&chart_, point);
    QMouseEvent event(type, QPointF(local), QPointF(plot->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(plot, &event);
  }
  void Wheel(QPoint point, int delta) {
    QWidget* plot = chart_.PlotWidget();
    const QPoint local = plot->mapFrom(&chart_, point);
    QWheelEvent event(QPointF(local), QPointF(plot->mapToGlobal(local)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &event);
  }

  Rows rows_;
  ChannelChart chart_;
};

TEST_F(ChartTest, WheelZoomsAroundThePointerAndEveryResetShowsAllRows) {
  PlotRows(10000, [](int i) { return i % 97; });
  ASSERT_EQ(chart_.FirstRowInView(), 1);
  ASSERT_EQ(chart_.LastRowInView(), 10000);
  const QPoint at = PointOfRow(7000);
  const double key = chart_.PlotWidget()->xAxis->pixelToCoord(chart_.PlotWidget()->mapFrom(&chart_, at).x());
  Wheel(at, 3 * 120);  // three notches in
  const QCPRange range = chart_.PlotWidget()->xAxis->range();
  EXPECT_NEAR(range.size(), 10000 * std::pow(0.8, 3), 1e-6);
  EXPECT_NEAR(chart_.PlotWidget()->xAxis->coordToPixel(key), chart_.PlotWidget()->mapFrom(&chart_, at).x(), 0.5)
      << "the row under the pointer stays there";
  EXPECT_GT(chart_.FirstRowInView(), 1);
  EXPECT_LT(chart_.LastRowInView(), 10000);
  EXPECT_LE(chart_.FirstRowInView(), 7000);
  EXPECT_GE(chart_.LastRowInView(), 7000);

  // Each way back to all rows: double-click, Home, ShowAll.
  const std::function<void()> resets[] = {
      [&] { Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton); },
      [&] {
        QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
        QApplication::sendEvent(&chart_, &home);
      },
      [&] { chart_.ShowAll(); }};
  for (const auto& reset : resets) {
    chart_.ZoomAt(5000, 0.01);
    ASSERT_LT(chart_.LastRowInView() - chart_.FirstRowInView(), 200);
    reset();
    EXPECT_EQ(chart_.FirstRowInView(), 1);
    EXPECT_EQ(chart_.LastRowInView(), 10000);
  }
}

TEST_F(ChartTest, ZoomAndPanStayWithinTheRows) {
  PlotRows(1000, [](int i) { return i; });
  chart_.ZoomAt(1000, 1e-9);  // deep zoom at the end: five rows, the last one in view
  EXPECT_EQ(chart_.LastRowInView(), 1000);
  EXPECT_EQ(chart_.LastRowInView() - chart_.FirstRowInView() + 1, 5);
  chart_.PanBy(-5000);
  EXPECT_EQ(chart_.FirstRowInView(), 1);
  EXPECT_EQ(chart_.LastRowInView(), 5);
  chart_.ZoomAt(3, 1e9);
  EXPECT_EQ(chart_.FirstRowInView(), 1);
  EXPECT_EQ(chart_.LastRowInView(), 1000);

  // Dragging pans by the pixels moved; a drag is no click.
  chart_.ZoomAt(500, 0.1);
  std::vector<int> clicks;
  QObject::connect(&chart_, &ChannelChart::RecordClicked, [&](int record) { clicks.push_back(record); });
  const int first = chart_.FirstRowInView();
  const QPoint from = PointOfRow(500);
  const QPoint to = from + QPoint(100, 0);
  Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  EXPECT_LT(chart_.FirstRowInView(), first) << "dragging right shows earlier rows";
  EXPECT_TRUE(clicks.empty());
}

TEST_F(ChartTest, ClickAsksForTheRecordUnderThePointer) {
  PlotRows(100, [](int i) { return i; });
  chart_.ZoomAt(40, 0.3);
  std::vector<int> clicks;
  QObject::connect(&chart_, &ChannelChart::RecordClicked, [&](int record) { clicks.push_back(record); });
  for (int row : {chart_.FirstRowInView(), 40, chart_.LastRowInView()}) {
    const QPoint point = PointOfRow(row);
    EXPECT_EQ(chart_.RecordAt(point), row);
    Mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    Settle();
    EXPECT_EQ(clicks, std::vector<int>{row});
    clicks.clear();
  }
  // Outside the plot (the labels below it, the value axis) asks for nothing.
  const QPoint below(PointOfRow(40).x(), chart_.PlotArea().bottom() + 5);
  const QPoint left(chart_.PlotArea().left() - 5, chart_.PlotArea().center().y());
  for (const QPoint& point : {below, left}) {
    EXPECT_EQ(chart_.RecordAt(point), 0);
    Mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
  }
  Settle();
  EXPECT_TRUE(clicks.empty());
}

TEST_F(ChartTest, DoubleClickShowsAllRowsAndNoRecord) {
  PlotRows(1000, [](int i) { return i; });
  std::vector<int> clicks;
  QObject::connect(&chart_, &ChannelChart::RecordClicked, [&](int record) { clicks.push_back(record); });
  chart_.ZoomAt(500, 0.1);
  ASSERT_GT(chart_.FirstRowInView(), 1);
  // What a double-click delivers: press, release, double-click, release.
  const QPoint at = PointOfRow(480);
  Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(chart_.FirstRowInView(), 1);
  EXPECT_EQ(chart_.LastRowInView(), 1000);
  Settle();
  EXPECT_TRUE(clicks.empty()) << "the click of a double-click shows no record";

  // A click alone shows its record once no double-click can follow; a
  // second press that is no double-click (the pointer moved) lets the
  // first count at once.
  chart_.ZoomAt(500, 0.1);
  for (int row : {480, 520}) {
    Mouse(QEvent::MouseButtonPress, PointOfRow(row), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, PointOfRow(row), Qt::LeftButton, Qt::NoButton);
  }
  EXPECT_EQ(clicks, std::vector<int>{480});
  Settle();
  EXPECT_EQ(clicks, (std::vector<int>{480, 520}));
}

TEST_F(ChartTest, TooltipNamesRecordTimeAndValueOfTheRowUnderThePointer) {
  PlotRows(50, [](int i) { return i * 0.25 - 3; });
  EXPECT_EQ(chart_.ToolTipAt(PointOfRow(17)), "Record #17\nRX Time: 2019-02-13 10:00:16\nValue: 1.25");
  EXPECT_EQ(chart_.ToolTipAt(QPoint(chart_.PlotArea().left() - 5, 20)), "") << "outside the plot";

  QWidget* plot = chart_.PlotWidget();
  const QPoint local = plot->mapFrom(&chart_, PointOfRow(3));
  QHelpEvent help(QEvent::ToolTip, local, plot->mapToGlobal(local));
  QApplication::sendEvent(plot, &help);
  EXPECT_EQ(QToolTip::text(), "Record #3\nRX Time: 2019-02-13 10:00:02\nValue: -2.25");
}

TEST_F(ChartTest, LabelRuleAppliesToTheRowsInView) {
  PlotRows(100000, [](int i) { return i % 1000; }, true, 1);
  // Views of 30 (automatic), 41, 60, 1000 and 4000 rows.
  for (int rows : {30, 41, 60, 1000, 4000}) {
    chart_.ShowRows(20001 - rows / 2, 20000 - rows / 2 + rows);  // within one date
    const int first = chart_.FirstRowInView();
    const int last = chart_.LastRowInView();
    ASSERT_EQ(last - first + 1, rows);
    const std::vector<int> labelled = chart_.LabelledRows();
    ASSERT_GE(labelled.size(), 2u) << rows;
    EXPECT_GE(labelled.front(), first);
    EXPECT_LE(labelled.back(), last);
    const int step = LabelStep(rows);
    if (step > 0) {
      EXPECT_EQ(labelled[1] - labelled[0], step) << rows;
      EXPECT_LT(labelled.front() - first, step) << "the first label within k rows of the view's start";
      EXPECT_GT(labelled.back() + step, last);
    } else {
      EXPECT_LE(labelled.size(), 40u);
    }
    // From the reception time: row r was received r - 1 seconds after 10:00:00.
    const int row = labelled[1];
    const QString expected = QDateTime::fromSecsSinceEpoch(1550052000LL + row - 1, Qt::UTC).toString("hh:mm:ss");
    EXPECT_EQ(chart_.LabelOfRow(row), expected) << rows;
  }
}

TEST_F(ChartTest, LabelsCarryTheDateWhenTheViewHoldsMoreThanOneDate) {
  // An hour apart: 10:00 on the 13th to the evening of the 17th.
  PlotRows(100, [](int i) { return i; }, true, 3600);
  EXPECT_TRUE(chart_.LabelsShowDates());
  EXPECT_EQ(chart_.LabelOfRow(1), "2019-02-13 10:00:00");
  EXPECT_EQ(chart_.LabelOfRow(25), "2019-02-14 10:00:00") << "the same time of day, another date";

  // Rows 3 to 12: 12:00 to 21:00 of one day.
  chart_.ShowRows(3, 12);
  ASSERT_EQ(chart_.FirstRowInView(), 3);
  ASSERT_EQ(chart_.LastRowInView(), 12);
  EXPECT_FALSE(chart_.LabelsShowDates());
  for (int row : chart_.LabelledRows()) EXPECT_EQ(chart_.LabelOfRow(row).size(), 8) << row;
  // Rows 12 to 16 pass midnight: 21:00 to 01:00.
  chart_.PanBy(9);
  ASSERT_EQ(chart_.FirstRowInView(), 12);
  EXPECT_TRUE(chart_.LabelsShowDates());
  EXPECT_EQ(chart_.LabelOfRow(15), "2019-02-14 00:00:00");
}

TEST_F(ChartTest, TheDateOfTheViewShowsWhileTheLabelsOmitIt) {
  // An hour apart: 10:00 on the 13th to the evening of the 17th.
  PlotRows(100, [](int i) { return i; }, true, 3600);
  ASSERT_TRUE(chart_.LabelsShowDates());
  EXPECT_EQ(chart_.DateTitle(), "") << "the labels carry the dates";
  chart_.ShowRows(3, 12);  // 12:00 to 21:00 on the 13th
  ASSERT_FALSE(chart_.LabelsShowDates());
  EXPECT_EQ(chart_.DateTitle(), "2019-02-13");
  chart_.PanBy(9);  // 21:00 to 06:00: two dates
  ASSERT_TRUE(chart_.LabelsShowDates());
  EXPECT_EQ(chart_.DateTitle(), "");
  chart_.PanBy(5);  // 02:00 to 11:00 on the 14th
  ASSERT_FALSE(chart_.LabelsShowDates());
  EXPECT_EQ(chart_.DateTitle(), "2019-02-14");
  EXPECT_EQ(chart_.PlotWidget()->xAxis->label(), "2019-02-14") << "drawn as the record axis's title";
}

TEST_F(ChartTest, PlotAreaStaysWhenTheLabelsGainOrLoseTheDate) {
  PlotRows(100, [](int i) { return i % 10; }, true, 3600);
  Picture();
  ASSERT_TRUE(chart_.LabelsShowDates());
  const QRect with_dates = chart_.PlotArea();
  chart_.ShowRows(3, 12);
  Picture();
  ASSERT_FALSE(chart_.LabelsShowDates());
  const QRect times_only = chart_.PlotArea();
  EXPECT_EQ(times_only.top(), with_dates.top());
  EXPECT_EQ(times_only.bottom(), with_dates.bottom());
  PlotRows(0, [](int i) { return i; });
  Picture();
  EXPECT_EQ(chart_.PlotArea().bottom(), with_dates.bottom()) << "nor without rows";

  // Below the plot there is room for the longest labels, and for the times
  // with the date's line below them.
  const QCPAxis* x = chart_.PlotWidget()->xAxis;
  const QFontMetrics labels(x->tickLabelFont());
  const int below = chart_.PlotWidget()->height() - 1 - with_dates.bottom() - x->tickLabelPadding();
  EXPECT_GE(below, labels.horizontalAdvance("2019-02-13 10:00:00"));
  EXPECT_GE(below, labels.horizontalAdvance("10:00:00") + x->labelPadding() + QFontMetrics(x->labelFont()).height());
}

TEST_F(ChartTest, NoLabelRepeatsItsNeighbour) {
  // Ten records a second.
  rows_ = {};
  for (int i = 1; i <= 2000; ++i) {
    rows_.values.push_back(i);
    rows_.times.push_back(
        QDateTime::fromSecsSinceEpoch(1550052000LL + (i - 1) / 10, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss").toStdString());
  }
  Replot(true);
  for (int rows : {12, 30, 100, 400}) {
    chart_.ShowRows(1001, 1000 + rows);
    const std::vector<int> labelled = chart_.LabelledRows();
    ASSERT_GE(labelled.size(), 2u) << rows;
    for (std::size_t k = 1; k < labelled.size(); ++k) {
      EXPECT_NE(chart_.LabelOfRow(labelled[k]), chart_.LabelOfRow(labelled[k - 1])) << rows << " row " << labelled[k];
    }
    EXPECT_EQ(chart_.LabelOfRow(labelled.front()).size(), 8) << rows;
  }
}

// WCAG's contrast of two colours: 1 (the same lightness) to 21.
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a) + 0.05;
  const double lb = luminance(b) + 0.05;
  return std::max(la, lb) / std::min(la, lb);
}

TEST(ChartMarker, StandsOutFromTheDataOfBothStylesAndFromTheBackground) {
  const QColor marker = ChannelChart::kMarkerColour;
  for (const QColor& other : {QColor(Qt::white), ColumnSeries::kSpanColour, ColumnSeries::kFillColour}) {
    EXPECT_GE(Contrast(marker, other), 2.0) << other.name().toStdString();
  }
  for (const QColor& data : {ColumnSeries::kSpanColour, ColumnSeries::kFillColour}) {
    const int apart = std::abs(marker.hslHue() - data.hslHue());
    EXPECT_GE(std::min(apart, 360 - apart), 90) << data.name().toStdString();
  }
}

TEST_F(ChartTest, MarkerHidesNoDataAndStaysInSight) {
  const auto is_data = [](QRgb pixel) {
    const QColor c(pixel);
    return c == ColumnSeries::kSpanColour || c == ColumnSeries::kFillColour;
  };
  struct Case {
    int rows;
    int record;
    std::function<double(int)> value;
  };
  const Case cases[] = {
      {200, 100, [](int i) { return i == 100 ? 100.0 : 10.0; }},        // a one-record spike under the marker
      {10000, 5000, [](int i) { return i == 5000 ? 100.0 : 10.0; }},    // the same, a column of many rows
      {100000, 1, [](int i) { return i == 1 ? 100.0 : 10.0; }},         // the first record, by the value axis
      {200, 1, [](int i) { return i == 1 ? 100.0 : 10.0; }},
      {200, 100, [](int) { return 100.0; }},                            // data up to the top
      {100000, 100000, [](int i) { return i % 2 ? 100.0 : 0.0; }},      // the last record
  };
  for (bool bars : {false, true}) {
    for (const Case& c : cases) {
      PlotRows(c.rows, c.value, bars);
      chart_.ShowRecord(0);
      const QImage unmarked = Picture();
      chart_.ShowRecord(c.record);
      const QImage marked = Picture();
      ASSERT_EQ(marked.size(), unmarked.size());
      int hidden = 0;
      for (int y = 0; y < marked.height(); ++y) {
        for (int x = 0; x < marked.width(); ++x) {
          hidden += is_data(unmarked.pixel(x, y)) && marked.pixel(x, y) != unmarked.pixel(x, y);
        }
      }
      EXPECT_EQ(hidden, 0) << "bars " << bars << ", " << c.rows << " rows, record " << c.record;
      // Near the record's place, the marker shows.
      const int at = static_cast<int>(std::lround(chart_.PlotWidget()->xAxis->coordToPixel(c.record)));
      int shown = 0;
      for (int y = 0; y < marked.height(); ++y) {
        for (int x = std::max(0, at - 8); x <= std::min(marked.width() - 1, at + 8); ++x) {
          shown += QColor(marked.pixel(x, y)) == ChannelChart::kMarkerColour;
        }
      }
      EXPECT_GE(shown, 30) << "bars " << bars << ", " << c.rows << " rows, record " << c.record;
    }
  }
}

TEST_F(ChartTest, DenseViewsDrawEachColumnsSpan) {
  // Ten thousand rows alternating 5 and 10: drawn over one another, bars
  // of 10 hide every 5 and the column looks like a plain bar of 10.
  PlotRows(10000, [](int i) { return i % 2 == 0 ? 10.0 : 5.0; });
  QImage picture = Picture();
  const std::vector<ColumnSpan>& columns = chart_.DrawnColumns();
  ASSERT_EQ(static_cast<int>(columns.size()), chart_.PlotArea().width());
  for (const ColumnSpan& column : columns) {
    ASSERT_FALSE(column.empty);
    EXPECT_EQ(column.low, 5);
    EXPECT_EQ(column.high, 10);
  }
  QCPAxis* y = chart_.PlotWidget()->yAxis;
  const int x = chart_.PlotWidget()->axisRect()->center().x();
  EXPECT_EQ(QColor(picture.pixel(x, static_cast<int>(y->coordToPixel(7.5)))), ColumnSeries::kSpanColour);
  EXPECT_EQ(QColor(picture.pixel(x, static_cast<int>(y->coordToPixel(2.5)))), ColumnSeries::kFillColour);

  // As a line, one spike among 100,000 flat rows keeps its full height.
  PlotRows(100000, [](int i) { return i == 61234 ? 80.0 : (i == 61235 ? -80.0 : 0.0); }, false);
  picture = Picture();
  const std::vector<ColumnSpan>& spans = chart_.DrawnColumns();
  ASSERT_FALSE(spans.empty());
  const auto spike = std::find_if(spans.begin(), spans.end(), [](const ColumnSpan& s) { return s.high == 80; });
  ASSERT_NE(spike, spans.end());
  EXPECT_EQ(spike->low, -80) << "both rows fall in one column";
  const int spike_x = chart_.PlotWidget()->axisRect()->left() + static_cast<int>(spike - spans.begin());
  for (double value : {75.0, -75.0}) {
    EXPECT_EQ(QColor(picture.pixel(spike_x, static_cast<int>(y->coordToPixel(value)))), ColumnSeries::kSpanColour)
        << value;
  }
  // Zoomed in to fewer rows than columns, the rows are drawn one by one.
  chart_.ZoomAt(61234, 0.001);
  Picture();
  EXPECT_TRUE(chart_.DrawnColumns().empty());
}

TEST_F(ChartTest, MarkerShowsTheRecordOnShow) {
  PlotRows(200, [](int i) { return -(i % 7); }, false);
  chart_.ShowRecord(120);
  EXPECT_EQ(chart_.MarkedRecord(), 120);
  const QImage picture = chart_.PlotWidget()->grab().toImage();
  const int x = static_cast<int>(chart_.PlotWidget()->xAxis->coordToPixel(120));
  int red = 0;
  for (int y = chart_.PlotArea().top(); y <= chart_.PlotArea().bottom(); ++y) {
    red += QColor(picture.pixel(x, y)) == ChannelChart::kMarkerColour;
  }
  EXPECT_GT(red, chart_.PlotArea().height() / 2) << "a line across the plot";
  // A zoomed view follows the record on show, keeping its span.
  chart_.ShowRows(11, 30);
  chart_.ShowRecord(150);
  EXPECT_EQ(chart_.LastRowInView() - chart_.FirstRowInView(), 19);
  EXPECT_LE(chart_.FirstRowInView(), 150);
  EXPECT_GE(chart_.LastRowInView(), 150);
  chart_.ShowRecord(200);
  EXPECT_EQ(chart_.FirstRowInView(), 181) << "not past the last row";
  EXPECT_EQ(chart_.LastRowInView(), 200);
  chart_.ShowRecord(120);

  // Zoomed away from it, the marker is not drawn; a new plot keeps it.
  chart_.ZoomAt(20, 0.05);
  const QImage away = Picture();
  for (int y = chart_.PlotArea().top(); y <= chart_.PlotArea().bottom(); ++y) {
    for (int x2 = chart_.PlotArea().left(); x2 <= chart_.PlotArea().right(); x2 += 3) {
      ASSERT_NE(QColor(away.pixel(x2, y)), ChannelChart::kMarkerColour) << x2 << "," << y;
    }
  }
  Replot(true);
  EXPECT_EQ(chart_.MarkedRecord(), 120);

  // Marked before the rows are there (the window shows a record, then
  // plots): the plot draws the marker where that record is.
  PlotRows(100, [](int i) { return i; });
  chart_.ShowRecord(150);
  PlotRows(200, [](int i) { return i; });
  const QImage later = Picture();
  const int x150 = static_cast<int>(chart_.PlotWidget()->xAxis->coordToPixel(150));
  EXPECT_EQ(QColor(later.pixel(x150, chart_.PlotArea().top() + 2)), ChannelChart::kMarkerColour);
  // The band is as wide as a row (here about three pixels), centred on it.
  int band = 0;
  for (int x = x150 - 4; x <= x150 + 4; ++x) band += QColor(later.pixel(x, chart_.PlotArea().top() + 2)) == ChannelChart::kMarkerColour;
  EXPECT_EQ(band, 3);
}

TEST_F(ChartTest, ValueAxisSuitsTheChannel) {
  struct Case {
    const char* name;
    std::function<double(int)> value;
    bool bars;
    QStringList labels;  // empty: only the checks below
  };
  const Case cases[] = {
      // A state 0 to 3: whole steps, no 0.5.
      {"whole", [](int i) { return double(i % 4); }, false, {}},
      // A constant shows its value once, also a large one.
      {"constant line", [](int) { return 1549900000.0; }, false, {"1549900000"}},
      {"constant bars", [](int) { return 1549900000.0; }, true, {"0", "1549900000"}},
      {"constant fraction", [](int) { return 7.125; }, false, {"7.125"}},
      // Large numbers a little apart: labels still differ.
      {"close large", [](int i) { return 1549900000.0 + (i % 3) * 0.5; }, false, {}},
  };
  for (const Case& c : cases) {
    PlotRows(300, c.value, c.bars);
    Picture();
    const AxisTicks ticks = chart_.ValueTicks();
    ASSERT_FALSE(ticks.ticks.isEmpty()) << c.name;
    QStringList labels(ticks.labels.begin(), ticks.labels.end());
    if (!c.labels.isEmpty()) {
      EXPECT_EQ(labels, c.labels) << c.name;
    }
    labels.removeDuplicates();
    EXPECT_EQ(labels.size(), ticks.labels.size()) << c.name << ": a label repeats";
    if (std::string(c.name) == "whole") {
      for (double tick : ticks.ticks) {
        EXPECT_EQ(tick, std::floor(tick)) << c.name;
      }
      EXPECT_GE(ticks.ticks.size(), 2);
    }
  }
}

TEST(ValueAxisTicks, StepsAndLabels) {
  const QLocale c(QLocale::C);
  struct Case {
    double lower, upper;
    ValueKind kind;
    std::vector<double> ticks;
    QStringList labels;
  };
  const Case cases[] = {
      {-0.2, 3.2, ValueKind::kWhole, {0, 1, 2, 3}, {"0", "1", "2", "3"}},
      {-0.2, 3.2, ValueKind::kReal, {0, 0.5, 1, 1.5, 2, 2.5, 3}, {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}},
      {0.5, 1.6, ValueKind::kWhole, {1}, {"1"}},
      {1549900000, 1549900002, ValueKind::kReal, {1549900000, 1549900000.5, 1549900001, 1549900001.5, 1549900002},
       {"1549900000.0", "1549900000.5", "1549900001.0", "1549900001.5", "1549900002.0"}},
      // Seconds: whole days as dates, hours with the date above the time.
      {1549843200, 1550188800, ValueKind::kSeconds, {1549843200, 1549929600, 1550016000, 1550102400, 1550188800},
       {"2019-02-11", "2019-02-12", "2019-02-13", "2019-02-14", "2019-02-15"}},
      {1549843200, 1549843200 + 3 * 3600, ValueKind::kSeconds, {1549843200, 1549843200 + 3600, 1549843200 + 7200,
       1549843200 + 10800}, {"2019-02-11\n00:00", "2019-02-11\n01:00", "2019-02-11\n02:00", "2019-02-11\n03:00"}},
      // Years: 1970 to 2019 on about three ticks, the years divisible by 20.
      {0, 1549843200, ValueKind::kSeconds, {315532800, 946684800}, {"1980", "2000"}},
  };
  for (const Case& t : cases) {
    const AxisTicks made = ValueAxisTicks(t.lower, t.upper, t.kind == ValueKind::kSeconds ? 3 : 5, t.kind, c);
    EXPECT_EQ(std::vector<double>(made.ticks.begin(), made.ticks.end()), t.ticks) << t.lower << " " << t.upper;
    EXPECT_EQ(QStringList(made.labels.begin(), made.labels.end()), t.labels) << t.lower << " " << t.upper;
  }
  EXPECT_EQ(ValueAxisTicks(0, 1, 5, ValueKind::kSeconds, c, {1549900000}).labels,
            QVector<QString>{"2019-02-11\n15:46:40"});
  EXPECT_EQ(ValueText(1549900000, ValueKind::kSeconds, c), "1549900000 (2019-02-11 15:46:40)");
  // Values computed a hair off their decimal, and values of many digits.
  EXPECT_EQ(ValueText(17.94999999999999, ValueKind::kReal, c), "17.95");
  EXPECT_EQ(ValueText(-112.00999999999999, ValueKind::kReal, c), "-112.01");
  EXPECT_EQ(ValueText(68828.52272863, ValueKind::kReal, c), "68828.52272863");
  EXPECT_EQ(ValueText(-314134.664, ValueKind::kReal, c), "-314134.664");
}

TEST(SpansPerColumn, EachColumnHoldsItsRowsExtremesInOrder) {
  // Rows 1..12 over keys 0.5..12.5 on 4 columns: three rows a column.
  const std::vector<double> values = {3, -1, 2, 9, 9, 9, 0, 0, 0, 4, 8, 6};
  const std::vector<ColumnSpan> spans = SpansPerColumn(values, 1, 12, 0.5, 12.5, 4);
  ASSERT_EQ(spans.size(), 4u);
  const double expected[4][4] = {{-1, 3, 3, 2}, {9, 9, 9, 9}, {0, 0, 0, 0}, {4, 8, 4, 6}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_FALSE(spans[c].empty);
    EXPECT_EQ(spans[c].low, expected[c][0]) << c;
    EXPECT_EQ(spans[c].high, expected[c][1]) << c;
    EXPECT_EQ(spans[c].first, expected[c][2]) << c;
    EXPECT_EQ(spans[c].last, expected[c][3]) << c;
  }
  // A view of rows 4..6 only: the other rows count nowhere.
  const std::vector<ColumnSpan> part = SpansPerColumn(values, 4, 6, 3.5, 6.5, 3);
  for (const ColumnSpan& span : part) EXPECT_EQ(span.high, 9);
}

// The extremes of any run of rows match a plain scan, NaN counting nowhere,
// also after the rows grew, shrank or changed at their end; and the
// columns drawn from them are those of the plain scan.
TEST(RowExtremes, AnyRunMatchesAPlainScanThroughGrowingAndShrinking) {
  std::mt19937 random(20261214);
  std::vector<double> values;
  RowExtremes extremes;
  const auto check = [&](const char* step) {
    std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
    for (int run = 0; run < 300; ++run) {
      std::size_t first = index(random);
      std::size_t last = index(random);
      if (run % 3 == 0) last = first + std::min<std::size_t>(values.size() - 1 - first, run % 70);
      if (first > last) std::swap(first, last);
      double low = INFINITY;
      double high = -INFINITY;
      for (std::size_t i = first; i <= last; ++i) {
        if (values[i] < low) low = values[i];
        if (values[i] > high) high = values[i];
      }
      const auto [got_low, got_high] = extremes.Range(values, first, last);
      ASSERT_TRUE(got_low == low && got_high == high)
          << step << ": rows " << first << ".." << last << " gave " << got_low << ".." << got_high << ", not " << low
          << ".." << high;
    }
    const auto rows = static_cast<int>(values.size());
    for (const auto& [from, to] : {std::pair{1, rows}, std::pair{rows / 3, rows / 3 + 5000}, std::pair{7, 40}}) {
      const auto plain = SpansPerColumn(values, from, to, from - 0.5, to + 0.5, 333);
      const auto fast = SpansPerColumn(values, from, to, from - 0.5, to + 0.5, 333, &extremes);
      ASSERT_EQ(plain.size(), fast.size());
      for (std::size_t c = 0; c < plain.size(); ++c) {
        ASSERT_TRUE(plain[c].empty == fast[c].empty && (plain[c].empty || (plain[c].low == fast[c].low &&
                                                                           plain[c].high == fast[c].high)))
            << step << ": column " << c;
      }
    }
  };
  std::normal_distribution<double> value(0, 1000);
  const auto grow_to = [&](std::size_t size) {
    while (values.size() < size) {
      // Runs without numbers, some longer than a block of blocks.
      const bool gap = values.size() % 4096 >= 3000 && values.size() % 4096 < 4090;
      values.push_back(gap || values.size() % 17 == 0 ? NAN : value(random));
    }
  };
  grow_to(100000);
  extremes.Update(values, 0);
  check("all new");
  const std::size_t kept = values.size();
  grow_to(kept + 20);
  extremes.Update(values, kept);
  check("20 rows more");
  values.resize(40000);
  extremes.Update(values, values.size());
  check("shrunk");
  values[39990] = 1e9;
  values[39999] = -1e9;
  extremes.Update(values, 39990);
  check("end rewritten");
  values.assign(5, 1.0);
  extremes.Update(values, 0);
  check("a few rows");
}

// Rows growing by one past 32, 1024 or 32768, as a live reception's do: the
// level of blocks that the growth adds holds its rows' extremes.
TEST(RowExtremes, GrowingPastAPowerOfTheFanKeepsTheNewLevelWhole) {
  for (const std::size_t before : {std::size_t{32}, std::size_t{1024}, std::size_t{32768}}) {
    std::vector<double> values(before, 5.0);
    RowExtremes extremes;
    extremes.Update(values, 0);
    values.push_back(7.0);
    extremes.Update(values, before);
    const auto [low, high] = extremes.Range(values, 0, values.size() - 1);
    EXPECT_EQ(low, 5.0) << before << " rows grown by one";
    EXPECT_EQ(high, 7.0) << before << " rows grown by one";
  }
}

// The same rows give the same value axis whether plotted at once or as a
// live reception adds one more.
TEST_F(ChartTest, ValueAxisOfRowsGrownByOneIsThatOfAFreshPlot) {
  PlotRows(1024, [](int i) { return 100.0 + i % 7; }, false);
  rows_ = MakeRows(1025, [](int i) { return 100.0 + i % 7; });
  chart_.Plot(
      1025, [this](int row) { return rows_.values[static_cast<std::size_t>(row - 1)]; },
      [this](int row) { return std::string_view(rows_.times[static_cast<std::size_t>(row - 1)]); }, false, false, {},
      1024);
  QApplication::processEvents();
  const QCPRange grown = chart_.ValueRange();
  Replot(false);
  const QCPRange fresh = chart_.ValueRange();
  EXPECT_EQ(grown.lower, fresh.lower);
  EXPECT_EQ(grown.upper, fresh.upper);
}

}  // namespace
}  // namespace korvel::testing
