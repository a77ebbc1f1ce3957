// The history chart of the selected channel: one row per record, as bars or
// as a wide line, with the rows' reception times as category labels. The
// wheel zooms the record axis around the pointer, dragging pans, a
// double-click or Home shows all records again; a click asks for the record
// under the pointer (once no double-click can follow it) and a marker shows
// the record on show: a band behind the data and a pointer above the plot.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/record_store.h"
#include "ui/chart_axes.h"
#include "ui/chart_columns.h"

class QCustomPlot;
class QCPBars;
class QCPGraph;
class QCPLayer;
class QKeyEvent;
class QTimer;

namespace korvel {

class RecordMarker;

// The category axis: up to 40 rows the chart spaces its labels itself
// (result 0); above, one label every k rows, k = rows / 40 rounded half to
// even. Applied to the rows in view; a label equal to the one before it is
// left out (many records received in one second). The labels are times, or
// dates and times while the view holds more than one date; below them, in a
// margin that fits either, the date of times alone.
int LabelStep(int rows);

// Characters 12 to 19 of a reception time: the time of day of
// "2019-02-13 10:20:30"; empty for a shorter text.
std::string RowLabel(const std::string& rx_time);

class ChannelChart : public QWidget {
  Q_OBJECT
 public:
  // The record on show: orange, apart from the blues of the data in hue and
  // from both them and the white plot in lightness.
  static const QColor kMarkerColour;
  explicit ChannelChart(QWidget* parent = nullptr);

  // Plots Value(channel) of records 1..RecordCount(): bars, or a wide line.
  // The view stays where it was when the number of rows is the same (a
  // channel switch); otherwise it shows all rows. The same channel of the
  // same records, more of them since, reads only the new ones: a live
  // reception or a load of many files replots ten million rows in the time
  // its new rows take.
  void Plot(const RecordStore& records, int channel, bool bars);
  // The same for rows given one by one, row 1..rows: their values and
  // reception times; `seconds` when the values are seconds since 1970;
  // `unit` follows the value in the tooltip. Rows 1..`unchanged_rows` are
  // those of the plot before, not read again.
  void Plot(int rows, const std::function<double(int)>& value_of,
            const std::function<std::string_view(int)>& rx_time_of, bool seconds, bool bars,
            std::string_view unit = {}, int unchanged_rows = 0);

  // Marks `record` (1..RowCount()) as the one on show; 0 marks none. A
  // zoomed view that does not hold the record pans to it.
  void ShowRecord(int record);

  // The view of the record axis. `factor` below 1 zooms in; the key (row
  // position) `at` stays where it is on the screen.
  void ZoomAt(double at, double factor);
  void PanBy(double rows);  // positive: towards later records
  void ShowRows(int first, int last);
  void ShowAll();

  // Home shows all rows again while the chart has the focus.
  static bool TakesKey(const QKeyEvent& key);

  // What the chart holds, for tests and the report.
  int RowCount() const { return rows_; }
  bool ShowsBars() const { return bars_; }
  double RowValue(int row) const;              // row 1..RowCount()
  std::vector<int> LabelledRows() const;       // rows that carry a label
  QString LabelOfRow(int row) const;           // empty where none is shown
  int FirstRowInView() const;                  // 0 when there are no rows
  int LastRowInView() const;
  bool LabelsShowDates() const { return labels_with_date_; }
  // The record axis's title: the date of the rows in view while the labels
  // show times alone, else empty.
  QString DateTitle() const;
  int MarkedRecord() const { return marked_; }
  // The record under a point of the chart, 0 outside the plotted rows.
  int RecordAt(const QPoint& point) const;
  // The hover text there: record number, reception time, value and unit.
  QString ToolTipAt(const QPoint& point) const;
  // Per pixel column, as the last drawing made them; empty unless the
  // rows in view outnumber the columns.
  const std::vector<ColumnSpan>& DrawnColumns() const { return dense_series_->LastSpans(); }
  AxisTicks ValueTicks() const;
  QCPRange ValueRange() const;
  QRect PlotArea() const;  // the axis rectangle, in the chart's coordinates
  QRect XLabelArea() const;  // where the record axis draws its labels
  QCustomPlot* PlotWidget() const { return plot_; }

 signals:
  // A click on the plot: the window shows that record.
  void RecordClicked(int record);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetView(double lower, double upper);
  void UpdateView();  // series, labels and value axis for the rows in view
  void UpdateLabels(int first, int last);
  void UpdateValueAxis(int first, int last);
  void UpdateSeries(int first, int last);
  void FixMargins();
  void EmitPendingClick();
  int AxisPixels() const;
  QString RowTime(int row) const;
  // Row 1..rows_'s reception time; empty when it is no longer to be had.
  std::string_view TimeOfRow(int row) const;
  // Both Plot()s: a store's rows (`time_records`) keep their times in it,
  // other rows have them copied.
  void PlotRows(int rows, const std::function<double(int)>& value_of,
                const std::function<std::string_view(int)>& rx_time_of, const RecordStore* time_records, bool seconds,
                bool bars, std::string_view unit, int unchanged_rows);

  QCustomPlot* plot_;
  QCPBars* bar_series_;
  QCPGraph* line_series_;
  ColumnSeries* dense_series_;  // more rows in view than pixel columns
  RecordMarker* marker_;
  QCPLayer* marker_layer_;
  QSharedPointer<ValueTicker> value_ticker_;
  int rows_ = 0;
  bool bars_ = true;
  bool labels_with_date_ = false;
  int marked_ = 0;
  QString unit_;
  // One value per row; the reception times of rows given one by one, no
  // heap block of its own each (a chart may hold a million rows). A
  // store's rows are read for their times where they lie.
  std::vector<double> values_;
  RowExtremes extremes_;  // over values_: the value axis and dense columns of any view
  std::vector<FixedText<19>> times_;
  const RecordStore* time_records_ = nullptr;
  std::uint64_t time_resets_ = 0;
  // Rows whose date (the first ten characters) differs from the row
  // before: a view holds more than one date when one of them lies inside.
  std::vector<int> date_changes_;
  bool whole_ = true;  // every value so far a whole number
  // What Plot(records, ...) plotted last: the rows of the same records and
  // channel are kept when more come.
  const RecordStore* plotted_records_ = nullptr;
  std::uint64_t plotted_resets_ = 0;
  int plotted_channel_ = -1;
  // Dragging: where the press was and the view then.
  bool pressed_ = false;
  bool panning_ = false;
  QPoint press_point_;
  double press_lower_ = 0;
  // A click waits for the double-click interval: the click of a
  // double-click shows no record.
  QTimer* click_timer_;
  int pending_click_ = 0;
};

}  // namespace korvel
