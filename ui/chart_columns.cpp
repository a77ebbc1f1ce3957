#include "ui/chart_columns.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace korvel {

const QColor ColumnSeries::kSpanColour(0, 0, 160);
const QColor ColumnSeries::kFillColour(64, 96, 200);

namespace {

// Into low and high, the extremes of lows[first, end) and highs[first, end).
void Widen(const double* lows, const double* highs, std::size_t first, std::size_t end, double& low, double& high) {
  for (std::size_t i = first; i < end; ++i) {
    low = lows[i] < low ? lows[i] : low;  // NaN counts nowhere
    high = highs[i] > high ? highs[i] : high;
  }
}

}  // namespace

void RowExtremes::Update(const std::vector<double>& values, std::size_t unchanged) {
  // Units of the level below: rows for the first level.
  const double* lows = values.data();
  const double* highs = values.data();
  std::size_t units = values.size();
  std::size_t from = std::min(unchanged, units);  // first unit changed
  std::size_t level = 0;
  for (; units > kFan; ++level) {
    if (levels_.size() == level) levels_.emplace_back();
    Level& l = levels_[level];
    // A level new since the last update has no block worth keeping.
    const std::size_t first_block = std::min(from / kFan, l.lows.size());
    const std::size_t blocks = (units + kFan - 1) / kFan;
    l.lows.resize(blocks);
    l.highs.resize(blocks);
    for (std::size_t block = first_block; block < blocks; ++block) {
      double low = INFINITY;
      double high = -INFINITY;
      Widen(lows, highs, block * kFan, std::min(units, (block + 1) * kFan), low, high);
      l.lows[block] = low;
      l.highs[block] = high;
    }
    lows = l.lows.data();
    highs = l.highs.data();
    units = blocks;
    from = first_block;
  }
  levels_.resize(level);
}

std::pair<double, double> RowExtremes::Range(const std::vector<double>& values, std::size_t first,
                                             std::size_t last) const {
  double low = INFINITY;
  double high = -INFINITY;
  if (first > last || last >= values.size()) return {low, high};
  const double* lows = values.data();
  const double* highs = values.data();
  std::size_t end = last + 1;  // units [first, end) of the level below
  for (const Level& level : levels_) {
    // The blocks of this level wholly within the run; the units either
    // side of them are taken one by one.
    const std::size_t inner_first = (first + kFan - 1) / kFan;
    const std::size_t inner_end = end / kFan;
    if (inner_first >= inner_end) break;
    Widen(lows, highs, first, inner_first * kFan, low, high);
    Widen(lows, highs, inner_end * kFan, end, low, high);
    lows = level.lows.data();
    highs = level.highs.data();
    first = inner_first;
    end = inner_end;
  }
  Widen(lows, highs, first, end, low, high);
  return {low, high};
}

std::vector<ColumnSpan> SpansPerColumn(const std::vector<double>& values, int first, int last, double lower,
                                       double upper, int columns, const RowExtremes* extremes) {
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
    double low = INFINITY;
    double high = -INFINITY;
    if (extremes != nullptr) {
      std::tie(low, high) = extremes->Range(values, static_cast<std::size_t>(row - 1), static_cast<std::size_t>(end - 1));
    } else {
      Widen(values.data(), values.data(), static_cast<std::size_t>(row - 1), static_cast<std::size_t>(end), low, high);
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

void ColumnSeries::SetRows(const std::vector<double>* values, bool bars, const RowExtremes* extremes) {
  values_ = values;
  extremes_ = extremes;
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
  spans_ = SpansPerColumn(*values_, first, last, keys.lower, keys.upper, area.width(), extremes_);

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
