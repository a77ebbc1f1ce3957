// The history chart of the selected channel: one row per record, as bars or
// as a wide line, with the rows' reception times as category labels.
#pragma once

#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "decode/record_store.h"

class QCustomPlot;
class QCPBars;
class QCPGraph;

namespace korvel {

// The category axis: up to 40 rows the chart spaces its labels itself
// (result 0); above, one label every k rows, k = rows / 40 rounded half to
// even.
int LabelStep(int rows);

// Characters 12 to 19 of a reception time: the time of day of
// "2019-02-13 10:20:30"; empty for a shorter text.
std::string RowLabel(const std::string& rx_time);

class ChannelChart : public QWidget {
  Q_OBJECT
 public:
  explicit ChannelChart(QWidget* parent = nullptr);

  // Plots Value(channel) of records 1..RecordCount(): bars, or a wide line.
  void Plot(const RecordStore& records, int channel, bool bars);

  // What the chart holds, for tests and the report.
  int RowCount() const { return rows_; }
  bool ShowsBars() const { return bars_; }
  double RowValue(int row) const;              // row 1..RowCount()
  std::vector<int> LabelledRows() const;       // rows that carry a label
  QString LabelOfRow(int row) const;           // empty where none is shown

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateLabels();

  QCustomPlot* plot_;
  QCPBars* bar_series_;
  QCPGraph* dense_bar_series_;  // bars too many for the width, as impulses
  QCPGraph* line_series_;
  int rows_ = 0;
  bool bars_ = true;
  // One per row: eight bytes, no string of its own (a chart may hold a
  // million rows); shorter labels end in NULs.
  using RowLabelText = std::array<char, 8>;
  std::vector<RowLabelText> labels_;
};

}  // namespace korvel
