// Dense views: when a chart shows more rows than its plot has pixel
// columns, each column is drawn as the span of its rows' values instead of
// drawing the rows over one another, so no extreme hides behind its
// neighbours.
#pragma once

#include <qcustomplot.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace korvel {

// The lowest and highest value of any run of rows, a NaN (a row without a
// number) counting nowhere: from the extremes of blocks of 32 rows, of 32
// such blocks, and so on, so that a run of ten million rows costs a few
// hundred steps, as one of a hundred thousand does.
class RowExtremes {
 public:
  // `values` changed from index `unchanged` on (grown, shrunk or
  // rewritten); the blocks over the indexes before it stay.
  void Update(const std::vector<double>& values, std::size_t unchanged);
  // {low, high} of values[first..last] (indexes, inclusive; within the
  // values of the last Update); low > high when none has a number.
  std::pair<double, double> Range(const std::vector<double>& values, std::size_t first, std::size_t last) const;

 private:
  static constexpr std::size_t kFan = 32;
  // levels_[k]: blocks of kFan^(k+1) rows, the last one perhaps partial.
  struct Level {
    std::vector<double> lows;
    std::vector<double> highs;
  };
  std::vector<Level> levels_;
};

struct ColumnSpan {
  double low = 0;
  double high = 0;
  double first = 0;  // the column's first and last row, to join a line
  double last = 0;
  bool empty = true;
};

// Rows first..last (1-based; row r sits at key r) of `values`, seen through
// the key range [lower, upper] on `columns` pixel columns.
// `extremes`, when given, is up to date with `values`.
std::vector<ColumnSpan> SpansPerColumn(const std::vector<double>& values, int first, int last, double lower,
                                       double upper, int columns, const RowExtremes* extremes = nullptr);

// Draws SpansPerColumn of the rows in view: as bars, each column filled
// from zero to its row nearest zero and marked darker across its span; as a
// line, each column's span joined to the column before it.
class ColumnSeries : public QCPAbstractPlottable {
 public:
  ColumnSeries(QCPAxis* key_axis, QCPAxis* value_axis);

  // The rows stay the caller's: it keeps `values` alive and unchanged while
  // the series is shown (a million rows are not copied again).
  // `extremes`, if given, is kept up to date with them likewise.
  void SetRows(const std::vector<double>* values, bool bars, const RowExtremes* extremes = nullptr);
  // What the last draw computed, one entry per pixel column.
  const std::vector<ColumnSpan>& LastSpans() const { return spans_; }

  double selectTest(const QPointF&, bool, QVariant*) const override { return -1; }
  QCPRange getKeyRange(bool& found, QCP::SignDomain domain = QCP::sdBoth) const override;
  QCPRange getValueRange(bool& found, QCP::SignDomain domain = QCP::sdBoth,
                         const QCPRange& key_range = QCPRange()) const override;

  static const QColor kSpanColour;
  static const QColor kFillColour;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter*, const QRectF&) const override {}

 private:
  const std::vector<double>* values_ = nullptr;
  const RowExtremes* extremes_ = nullptr;
  bool bars_ = true;
  std::vector<ColumnSpan> spans_;
};

}  // namespace korvel
