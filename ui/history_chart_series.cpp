#include "ui/history_chart_series.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// Below this spacing of the rows on the screen each row also gets a dot,
// so that a lone row between two gaps shows.
constexpr double kDotSpacing = 6;

double ValueOfRow(const RecordStore& records, const HistoryIndex& index, RowOrder order, int channel, int row) {
  return records.At(index.RecordOfRow(order, row)).Value[channel];
}

void DrawDense(const RecordStore& records, const HistoryIndex& index, const DrawRequest& request, RowRange rows,
               PaneDrawing& drawing) {
  drawing.dense = true;
  drawing.columns.resize(static_cast<std::size_t>(request.columns));
  const double width = (request.upper - request.lower) / request.columns;
  int start = rows.first;
  for (int column = 0; column < request.columns; ++column) {
    int end = column + 1 == request.columns ? rows.last + 1
                                            : index.FirstRowFrom(request.order, request.lower + (column + 1) * width);
    end = std::clamp(end, start, rows.last + 1);
    HistoryColumn& cell = drawing.columns[static_cast<std::size_t>(column)];
    if (end > start) {
      const ValueSpan span = index.Span(request.order, request.channel, start, end - 1);
      cell.empty = span.empty;
      cell.low = span.low;
      cell.high = span.high;
      cell.first_row = start;
      cell.last_row = end - 1;
      cell.first_value = ValueOfRow(records, index, request.order, request.channel, start);
      cell.last_value = ValueOfRow(records, index, request.order, request.channel, end - 1);
      cell.first_key = index.KeyOfRow(request.order, start);
      cell.last_key = index.KeyOfRow(request.order, end - 1);
      if (column > 0) {
        const HistoryColumn& before = drawing.columns[static_cast<std::size_t>(column - 1)];
        cell.joined = !before.empty && !cell.empty && Joins(request.order, before.last_key, cell.first_key);
      }
    }
    start = end;
  }
}

void DrawSparse(const RecordStore& records, const HistoryIndex& index, const DrawRequest& request, RowRange rows,
                PaneDrawing& drawing) {
  // One row either side, so that a line leaves the view towards them (also
  // when no row lies in view at all).
  const int from = std::max(0, rows.first - 1);
  const int to = std::min(index.RowCount(request.order) - 1, rows.last + 1);
  double key_before = 0;
  for (int row = from; row <= to; ++row) {
    const double key = index.KeyOfRow(request.order, row);
    if (drawing.segments.empty() || !Joins(request.order, key_before, key)) drawing.segments.emplace_back();
    drawing.segments.back().push_back({key, ValueOfRow(records, index, request.order, request.channel, row)});
    key_before = key;
  }
}

}  // namespace

RowRange RowsBetween(const HistoryIndex& index, RowOrder order, double lower, double upper) {
  if (!(upper >= lower)) return {};
  return {index.FirstRowFrom(order, lower), index.FirstRowFrom(order, std::nextafter(upper, INFINITY)) - 1};
}

PaneDrawing DrawRows(const RecordStore& records, const HistoryIndex& index, const DrawRequest& request) {
  PaneDrawing drawing;
  if (request.columns <= 0 || !(request.upper > request.lower) || index.RowCount(request.order) == 0) {
    return drawing;
  }
  const RowRange rows = RowsBetween(index, request.order, request.lower, request.upper);
  if (rows.last - rows.first + 1 > request.columns) {
    DrawDense(records, index, request, rows, drawing);
  } else {
    DrawSparse(records, index, request, rows, drawing);
  }
  return drawing;
}

HistorySeries::HistorySeries(QCPAxis* key_axis, QCPAxis* value_axis, const RecordStore& records,
                             const HistoryIndex& index)
    : QCPAbstractPlottable(key_axis, value_axis), records_(records), index_(index) {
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
  drawing_ = DrawRows(records_, index_, {order_, channel_, keys.lower, keys.upper, keyAxis()->axisRect()->width()});
  if (drawing_.dense) {
    DrawColumns(painter);
  } else {
    DrawSegments(painter);
  }
}

void HistorySeries::DrawSegments(QCPPainter* painter) const {
  int points = 0;
  for (const auto& segment : drawing_.segments) points += static_cast<int>(segment.size());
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
    const int bottom = static_cast<int>(std::floor(std::max(ya, yb))) + 1;
    painter->fillRect(QRect(x, top, 1, bottom - top + 1), colour_);
  };
  double before = 0;
  for (std::size_t column = 0; column < drawing_.columns.size(); ++column) {
    const HistoryColumn& cell = drawing_.columns[column];
    if (!cell.empty) {
      const double low = cell.joined ? std::min(cell.low, before) : cell.low;
      const double high = cell.joined ? std::max(cell.high, before) : cell.high;
      fill(area.left() + static_cast<int>(column), low, high);
      before = cell.last_value;
    }
  }
}

}  // namespace korvel
