/*
 * Turns one channel's rows in the key range in view into what a pane paints, and paints it.
 * ColumnsOfView splits the rows in view into one bucket per pixel column when they outnumber the
 * columns, and returns nothing when they do not. DrawRows then takes the dense path, where the
 * index gives each column's span of values, or the sparse path, where the rows are listed one by
 * one and split into segments wherever Joins finds a gap. ColumnLayout caches the buckets so that
 * panes sharing one key axis and width work them out once. HistorySeries::draw runs all this at
 * each repaint with its key axis's range and width, and keeps the result in drawing_.
 */
#include "ui/history_chart_series.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// Below this spacing of the rows on the screen each row also gets a dot,
// so that a lone row between two gaps shows.
constexpr double kDotSpacing = 6;

// The index maps the row of the order to a record number, and the store gives that record's value
// for the channel.
double ValueOfRow(const RecordStore& records, const HistoryIndex& index, RowOrder order, int channel, int row) {
  return records.At(index.RecordOfRow(order, row)).Value[channel];
}

// A column with no rows keeps the default empty flag of HistoryColumn, so the painter skips it.
void DrawDense(const HistoryIndex& index, const DrawRequest& request, const std::vector<ColumnRows>& layout,
               PaneDrawing& drawing) {
  drawing.dense = true;
  drawing.columns.resize(layout.size());
  for (std::size_t column = 0; column < layout.size(); ++column) {
    HistoryColumn& cell = drawing.columns[column];
    cell.rows = layout[column];
    if (cell.rows.Empty()) continue;
    // The span comes from the index for the whole row range, so a column costs the same however
    // many rows it holds.
    const ValueSpan span = index.Span(request.order, request.channel, cell.rows.first_row, cell.rows.last_row);
    cell.empty = span.empty;
    cell.low = span.low;
    cell.high = span.high;
  }
}

void DrawSparse(const RecordStore& records, const HistoryIndex& index, const DrawRequest& request, RowRange rows,
                PaneDrawing& drawing) {
  // One row either side, so that a line leaves the view towards them (also
  // when no row lies in view at all).
  const int from = std::max(0, rows.first - 1);
  // The rows in view plus one on each side, clamped to the first and last row of the order.
  const int to = std::min(index.RowCount(request.order) - 1, rows.last + 1);
  double key_before = 0;
  for (int row = from; row <= to; ++row) {
    const double key = index.KeyOfRow(request.order, row);
    // A new segment starts at the first row and wherever Joins finds a gap. Example in time order:
    // keys 100, 110 and 800 give {100, 110} and {800}, since 800 - 110 = 690 is more than 600. In
    // record order Joins always holds, so there is one segment. key_before is only read once a
    // segment exists, so its starting 0 is never compared.
    if (drawing.segments.empty() || !Joins(request.order, key_before, key)) drawing.segments.emplace_back();
    drawing.segments.back().push_back({key, ValueOfRow(records, index, request.order, request.channel, row)});
    key_before = key;
  }
}

}  // namespace

RowRange RowsBetween(const HistoryIndex& index, RowOrder order, double lower, double upper) {
  // The negated test also turns a NaN bound into the empty range {0, -1}.
  if (!(upper >= lower)) return {};
  // The last row is the one before the first row from the next double above upper, so a row whose
  // key equals upper is counted.
  return {index.FirstRowFrom(order, lower), index.FirstRowFrom(order, std::nextafter(upper, INFINITY)) - 1};
}

std::vector<ColumnRows> ColumnsOfView(const HistoryIndex& index, RowOrder order, double lower, double upper,
                                      int columns) {
  std::vector<ColumnRows> layout;
  if (columns <= 0 || !(upper > lower) || index.RowCount(order) == 0) return layout;
  const RowRange rows = RowsBetween(index, order, lower, upper);
  // Example: 800 rows in view and 1000 columns gives an empty layout, so the rows are drawn one by
  // one.
  if (rows.last - rows.first + 1 <= columns) return layout;
  layout.resize(static_cast<std::size_t>(columns));
  const double width = (upper - lower) / columns;
  int start = rows.first;
  const ColumnRows* before = nullptr;
  for (int column = 0; column < columns; ++column) {
    // Column c ends at the first row from lower + (c + 1) * width; the last column takes every
    // remaining row up to rows.last. Example: view 0..1000 across 500 columns gives width 2, so
    // column 0 holds the keys below 2.
    int end = column + 1 == columns ? rows.last + 1 : index.FirstRowFrom(order, lower + (column + 1) * width);
    // The clamp keeps the boundaries from going backwards or past the rows in view. When end
    // equals start, the cell keeps its default, empty values.
    end = std::clamp(end, start, rows.last + 1);
    ColumnRows& cell = layout[static_cast<std::size_t>(column)];
    if (end > start) {
      cell = {start, end - 1, index.KeyOfRow(order, start), index.KeyOfRow(order, end - 1), false};
      cell.joined = before != nullptr && !before->Empty() && Joins(order, before->last_key, cell.first_key);
    }
    // before also points at an empty cell, so a column without rows breaks the line between its
    // neighbours.
    before = &cell;
    start = end;
  }
  return layout;
}

const std::vector<ColumnRows>& ColumnLayout::For(const HistoryIndex& index, RowOrder order, double lower,
                                                  double upper, int columns) {
  const int rows = index.RowCount(order);
  // The layout is worked out again if order, range, width or row count changed. Forget sets rows_
  // to -1, which no real count matches. The returned reference is valid until the next recompute.
  if (order != order_ || lower != lower_ || upper != upper_ || columns != columns_ || rows != rows_) {
    layout_ = ColumnsOfView(index, order, lower, upper, columns);
    order_ = order;
    lower_ = lower;
    upper_ = upper;
    columns_ = columns;
    rows_ = rows;
  }
  return layout_;
}

PaneDrawing DrawRows(const RecordStore& records, const HistoryIndex& index, const DrawRequest& request,
                     const std::vector<ColumnRows>* layout) {
  PaneDrawing drawing;
  // No columns, an empty or NaN range, or no rows gives a drawing that is neither dense nor has
  // segments, so nothing is painted.
  if (request.columns <= 0 || !(request.upper > request.lower) || index.RowCount(request.order) == 0) {
    return drawing;
  }
  std::vector<ColumnRows> own;
  if (layout == nullptr) {
    own = ColumnsOfView(index, request.order, request.lower, request.upper, request.columns);
    layout = &own;
  }
  // An empty layout means the rows in view fit the columns, so they are drawn one by one.
  if (!layout->empty()) {
    DrawDense(index, request, *layout, drawing);
  } else {
    DrawSparse(records, index, request, RowsBetween(index, request.order, request.lower, request.upper), drawing);
  }
  return drawing;
}

HistorySeries::HistorySeries(QCPAxis* key_axis, QCPAxis* value_axis, const RecordStore& records,
                             const HistoryIndex& index, ColumnLayout& layout)
    : QCPAbstractPlottable(key_axis, value_axis), records_(records), index_(index), layout_(layout) {
  setSelectable(QCP::stNone);
}

void HistorySeries::SetSource(RowOrder order, int channel, const QColor& colour) {
  order_ = order;
  channel_ = channel;
  colour_ = colour;
  drawing_ = {};
}

QCPRange HistorySeries::getKeyRange(bool& found, QCP::SignDomain) const {
  // The charts set every range themselves.
  found = false;
  return {};
}

QCPRange HistorySeries::getValueRange(bool& found, QCP::SignDomain, const QCPRange&) const {
  found = false;
  return {};
}

void HistorySeries::draw(QCPPainter* painter) {
  if (!keyAxis() || !valueAxis()) return;
  const QCPRange keys = keyAxis()->range();
  // One column per pixel of the axis rect's width.
  const int columns = keyAxis()->axisRect()->width();
  drawing_ = DrawRows(records_, index_, {order_, channel_, keys.lower, keys.upper, columns},
                      &layout_.For(index_, order_, keys.lower, keys.upper, columns));
  if (drawing_.dense) {
    DrawColumns(painter);
  } else {
    DrawSegments(painter);
  }
}

void HistorySeries::DrawSegments(QCPPainter* painter) const {
  int points = 0;
  for (const auto& segment : drawing_.segments) points += static_cast<int>(segment.size());
  // Dots are drawn when there are at least 6 pixels per point. Example: 600 px and 80 points gives
  // 7.5, so dots; 200 points gives 3, so none.
  const bool dots = points > 0 && keyAxis()->axisRect()->width() / static_cast<double>(points) >= kDotSpacing;
  painter->setPen(QPen(colour_, 2));
  painter->setBrush(Qt::NoBrush);
  QPolygonF line;
  for (const auto& segment : drawing_.segments) {
    line.clear();
    for (const HistoryPoint& point : segment) {
      line.append(QPointF(keyAxis()->coordToPixel(point.key), valueAxis()->coordToPixel(point.value)));
    }
    if (line.size() > 1) painter->drawPolyline(line);
    // A lone point cannot make a polyline, so it always gets a 5x5 dot centred on it.
    if (dots || line.size() == 1) {
      for (const QPointF& point : line) painter->fillRect(QRectF(point.x() - 2, point.y() - 2, 5, 5), colour_);
    }
  }
}

void HistorySeries::DrawColumns(QCPPainter* painter) const {
  const QRect area = keyAxis()->axisRect()->rect();
  // Pixel rows of a value span, top down, two pixels at least (the line's
  // width).
  const auto fill = [&](int x, double a, double b) {
    const double ya = valueAxis()->coordToPixel(a);
    const double yb = valueAxis()->coordToPixel(b);
    const int top = static_cast<int>(std::floor(std::min(ya, yb)));
    // The +1 makes each fill at least two pixel rows high. Example: ya 10.3 and yb 10.7 give top
    // 10 and bottom 11.
    const int bottom = static_cast<int>(std::floor(std::max(ya, yb))) + 1;
    painter->fillRect(QRect(x, top, 1, bottom - top + 1), colour_);
  };
  // A joined column reaches to the span before it, so that the line runs
  // on without a step; this reads no record.
  const HistoryColumn* before = nullptr;
  for (std::size_t column = 0; column < drawing_.columns.size(); ++column) {
    const HistoryColumn& cell = drawing_.columns[column];
    // A column whose span is empty also resets before, so the next column does not reach back
    // across it.
    if (cell.empty) {
      before = nullptr;
      continue;
    }
    double low = cell.low;
    double high = cell.high;
    // Example: the span before is 5..7 and this one is 10..12; the fill becomes 7..12, so the line
    // climbs without a break.
    if (cell.rows.joined && before != nullptr) {
      low = std::min(low, before->high);
      high = std::max(high, before->low);
    }
    fill(area.left() + static_cast<int>(column), low, high);
    before = &cell;
  }
}

}  // namespace korvel
