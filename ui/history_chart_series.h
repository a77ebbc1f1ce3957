// What one pane of the history charts draws for the keys in view: the rows
// themselves as lines broken at the gaps between passes, or, when the rows
// outnumber the pixel columns, each column's min-to-max span from the
// index, so that a step costs the same at ten million rows as at ten
// thousand.
#pragma once

#include <qcustomplot.h>

#include <vector>

#include "decode/record_store.h"
#include "history/history_index.h"

namespace korvel {

// Rows farther apart than this in time belong to different passes: no line
// joins them. A pass lasts about ten minutes and beacons come every few
// seconds; the next pass is an hour or more later.
inline constexpr double kPassGapSeconds = 600;

struct HistoryPoint {
  double key = 0;
  double value = 0;
};

// The rows of one pixel column of a dense view, the same for every pane:
// their keys at either end, and whether a line joins the column to the one
// before it (no gap between them).
struct ColumnRows {
  int first_row = 0;
  int last_row = -1;  // first_row > last_row: no row falls in the column
  double first_key = 0;
  double last_key = 0;
  bool joined = false;
  bool Empty() const { return first_row > last_row; }
};

// One pane's column: its rows and the span of their values.
struct HistoryColumn {
  ColumnRows rows;
  double low = 0;
  double high = 0;
  bool empty = true;
};

struct PaneDrawing {
  bool dense = false;
  // Sparse: the rows in view and one either side, each run between two
  // gaps a segment of its own.
  std::vector<std::vector<HistoryPoint>> segments;
  // Dense: one entry per pixel column, left to right.
  std::vector<HistoryColumn> columns;
};

struct DrawRequest {
  RowOrder order = RowOrder::kRecord;
  int channel = 0;
  double lower = 0;  // the key range in view
  double upper = 0;
  int columns = 0;   // pixel columns of the plot
};

// Rows of `order` whose key lies in [lower, upper]; first > last when none.
struct RowRange {
  int first = 0;
  int last = -1;
  bool Empty() const { return first > last; }
};
RowRange RowsBetween(const HistoryIndex& index, RowOrder order, double lower, double upper);

// The rows of each pixel column, when the rows in view outnumber the
// columns; empty otherwise (the rows are drawn one by one).
std::vector<ColumnRows> ColumnsOfView(const HistoryIndex& index, RowOrder order, double lower, double upper,
                                      int columns);

// The panes share one key axis and one width: their columns are found once
// per view, not once per pane.
class ColumnLayout {
 public:
  const std::vector<ColumnRows>& For(const HistoryIndex& index, RowOrder order, double lower, double upper,
                                     int columns);
  void Forget() { rows_ = -1; }

 private:
  RowOrder order_ = RowOrder::kRecord;
  double lower_ = 0;
  double upper_ = 0;
  int columns_ = -1;
  int rows_ = -1;
  std::vector<ColumnRows> layout_;
};

// What a pane draws; `layout` (ColumnsOfView of the same view) when the
// caller has it.
PaneDrawing DrawRows(const RecordStore& records, const HistoryIndex& index, const DrawRequest& request,
                     const std::vector<ColumnRows>* layout = nullptr);

// Whether two neighbouring rows' keys belong to one run of the line.
inline bool Joins(RowOrder order, double key_before, double key_after) {
  return order == RowOrder::kRecord || key_after - key_before <= kPassGapSeconds;
}

// The plottable of a pane: computes its PaneDrawing for the axis range and
// width at each draw, then paints it.
class HistorySeries : public QCPAbstractPlottable {
 public:
  HistorySeries(QCPAxis* key_axis, QCPAxis* value_axis, const RecordStore& records, const HistoryIndex& index,
                ColumnLayout& layout);

  void SetSource(RowOrder order, int channel, const QColor& colour);
  const QColor& Colour() const { return colour_; }
  const PaneDrawing& LastDrawing() const { return drawing_; }

  double selectTest(const QPointF&, bool, QVariant*) const override { return -1; }
  QCPRange getKeyRange(bool& found, QCP::SignDomain domain = QCP::sdBoth) const override;
  QCPRange getValueRange(bool& found, QCP::SignDomain domain = QCP::sdBoth,
                         const QCPRange& key_range = QCPRange()) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter*, const QRectF&) const override {}

 private:
  void DrawSegments(QCPPainter* painter) const;
  void DrawColumns(QCPPainter* painter) const;

  const RecordStore& records_;
  const HistoryIndex& index_;
  ColumnLayout& layout_;
  RowOrder order_ = RowOrder::kRecord;
  int channel_ = 0;
  QColor colour_;
  PaneDrawing drawing_;
};

}  // namespace korvel
