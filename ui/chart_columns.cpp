#include "ui/chart_columns.h"

#include <algorithm>
#include <cmath>

namespace korvel {

const QColor ColumnSeries::kSpanColour(0, 0, 160);
const QColor ColumnSeries::kFillColour(64, 96, 200);

std::vector<ColumnSpan> SpansPerColumn(const std::vector<double>& values, int first, int last, double lower,
                                       double upper, int columns) {
  std::vector<ColumnSpan> spans(static_cast<std::size_t>(std::max(columns, 0)));
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(values.size()));
  if (spans.empty() || first > last || !(upper > lower)) return spans;
  const double scale = columns / (upper - lower);
  const auto column_of = [&](int row) {
    return std::clamp(static_cast<int>(std::floor((row - lower) * scale)), 0, columns - 1);
  };
  // Each column takes a run of rows: find the run's end from the column's
  // right edge, then scan it without further arithmetic per row.
  for (int row = first; row <= last;) {
    const int column = column_of(row);
    int end = std::clamp(static_cast<int>(std::ceil(lower + (column + 1) / scale)), row, last);
    while (end > row && column_of(end) > column) --end;
    while (end < last && column_of(end + 1) == column) ++end;
    const double* value = values.data() + (row - 1);
    const double* stop = values.data() + end;
    double low = INFINITY;
    double high = -INFINITY;
    for (; value != stop; ++value) {
      low = *value < low ? *value : low;  // NaN, a row without a number, counts nowhere
      high = *value > high ? *value : high;
    }
    if (low <= high) {
      spans[static_cast<std::size_t>(column)] = {low, high, values[static_cast<std::size_t>(row - 1)],
                                                 values[static_cast<std::size_t>(end - 1)], false};
    }
    row = end + 1;
  }
  return spans;
}

ColumnSeries::ColumnSeries(QCPAxis* key_axis, QCPAxis* value_axis) : QCPAbstractPlottable(key_axis, value_axis) {
  setSelectable(QCP::stNone);
}

void ColumnSeries::SetRows(const std::vector<double>* values, bool bars) {
  values_ = values;
  bars_ = bars;
  spans_.clear();
}

QCPRange ColumnSeries::getKeyRange(bool& found, QCP::SignDomain) const {
  found = values_ != nullptr && !values_->empty();
  return found ? QCPRange(1, static_cast<double>(values_->size())) : QCPRange();
}

QCPRange ColumnSeries::getValueRange(bool& found, QCP::SignDomain, const QCPRange&) const {
  // The chart fits the value axis itself, from the rows in view.
  found = false;
  return QCPRange();
}

void ColumnSeries::draw(QCPPainter* painter) {
  spans_.clear();
  if (values_ == nullptr || values_->empty() || !keyAxis() || !valueAxis()) return;
  const QCPRange keys = keyAxis()->range();
  const int first = static_cast<int>(std::ceil(keys.lower));
  const int last = static_cast<int>(std::floor(keys.upper));
  const QRect area = keyAxis()->axisRect()->rect();
  spans_ = SpansPerColumn(*values_, first, last, keys.lower, keys.upper, area.width());

  // Pixel rows of a value span, top down, at least one pixel high.
  const auto fill = [&](int x, double a, double b, const QColor& colour, int extra) {
    const double ya = valueAxis()->coordToPixel(a);
    const double yb = valueAxis()->coordToPixel(b);
    const int top = static_cast<int>(std::floor(std::min(ya, yb)));
    const int bottom = static_cast<int>(std::floor(std::max(ya, yb))) + extra;
    painter->fillRect(QRect(x, top, 1, bottom - top + 1), colour);
  };
  bool joined = false;
  double previous = 0;
  for (std::size_t column = 0; column < spans_.size(); ++column) {
    const ColumnSpan& span = spans_[column];
    if (span.empty) {
      joined = false;
      continue;
    }
    const int x = area.left() + static_cast<int>(column);
    if (bars_) {
      // Every bar of the column covers zero to its row nearest zero.
      const double nearest = span.low > 0 ? span.low : (span.high < 0 ? span.high : 0.0);
      if (nearest != 0) fill(x, 0, nearest, kFillColour, 0);
      fill(x, span.low, span.high, kSpanColour, 0);
    } else {
      double low = span.low;
      double high = span.high;
      if (joined) {
        low = std::min(low, previous);
        high = std::max(high, previous);
      }
      fill(x, low, high, kSpanColour, 1);  // the line is two pixels wide
      previous = span.last;
      joined = true;
    }
  }
}

}  // namespace korvel
