/*
 * Builds one channel's pane: an axis rectangle on the shared plot that holds the channel's series,
 * a bands layerable drawn behind the data, and an overlay layerable drawn above it. PaneLayerable
 * clips both layerables to the rectangle and maps keys and values to pixels through the
 * rectangle's bottom and left axes. The overlay reads an OverlayState that it does not own,
 * through a pointer, and asks its pane for the cross-hair's text. Fit sets the value axis from the
 * index's span of the rows in view, unless SetRange or SetLocked has locked the axis.
 */
#include "ui/history_pane.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "decode/beacon.h"
#include "decode/channel_table.h"
#include "ui/byte_text.h"

namespace korvel {

namespace {

// Added on each side of the span: a span of 10..20 gets a margin of 0.5, so the axis runs
// 9.5..20.5.
constexpr double kMargin = 0.05;  // of the span in view, above and below
const QColor kCrosshairColour(90, 90, 90);
const QColor kSelectionColour(60, 120, 220, 50);
const QColor kMarkerColour(255, 140, 0);  // as the main window's chart marks it

// Date channels tick as seconds, raw channels as whole numbers, and every other conversion as real
// values.
ValueKind KindOf(int channel) {
  const korvel::Channel& info = ChannelTable[static_cast<std::size_t>(channel)];
  if (info.form == DisplayForm::kDate) return ValueKind::kSeconds;
  return info.conversion == Conversion::kRaw ? ValueKind::kWhole : ValueKind::kReal;
}

}  // namespace

// Layerables drawn inside one axis rectangle only. Not in the unnamed
// namespace: the pane's own classes, named in its header, derive from it.
class PaneLayerable : public QCPLayerable {
 public:
  PaneLayerable(QCustomPlot* plot, QCPAxisRect* rect) : QCPLayerable(plot), rect_(rect) {}

 protected:
  QRect clipRect() const override { return rect_->rect(); }
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
    applyAntialiasingHint(painter, false, QCP::aeItems);
  }
  double X(double key) const { return rect_->axis(QCPAxis::atBottom)->coordToPixel(key); }
  double Y(double value) const { return rect_->axis(QCPAxis::atLeft)->coordToPixel(value); }

  QCPAxisRect* rect_;
};

// Yellow, then red, outside the channel's bounds: behind the data and the
// grid, so both stay readable over them.
class PaneBands : public PaneLayerable {
 public:
  using PaneLayerable::PaneLayerable;
  void SetLimits(const ChannelLimits& limits) { limits_ = limits; }

 protected:
  // Screen y grows downward, so each band is drawn only when its bound's pixel lies above its
  // other edge; a floor at or above the bound draws nothing.
  void draw(QCPPainter* painter) override {
    const QRect area = rect_->rect();
    const auto below = [&](std::optional<double> bound, std::optional<double> floor, const QColor& colour) {
      if (!bound) return;
      const double top = Y(*bound);
      const double bottom = floor ? Y(*floor) : area.bottom() + 1;
      if (bottom > top) painter->fillRect(QRectF(area.left(), top, area.width(), bottom - top), colour);
    };
    const auto above = [&](std::optional<double> bound, std::optional<double> ceiling, const QColor& colour) {
      if (!bound) return;
      const double bottom = Y(*bound);
      const double top = ceiling ? Y(*ceiling) : area.top();
      if (bottom > top) painter->fillRect(QRectF(area.left(), top, area.width(), bottom - top), colour);
    };
    // With red_low 5 and yellow_low 10, red covers every value under 5 and yellow covers 5..10;
    // the yellow band stops at the red bound, so the two never overlap.
    below(limits_.red_low, std::nullopt, HistoryPane::kRedBand);
    below(limits_.yellow_low, limits_.red_low, HistoryPane::kYellowBand);
    above(limits_.red_high, std::nullopt, HistoryPane::kRedBand);
    above(limits_.yellow_high, limits_.red_high, HistoryPane::kYellowBand);
  }

 private:
  ChannelLimits limits_;
};

// The cross-hair with this pane's value, the record on show and the
// selected range: on a buffered layer of their own, so that moving the
// pointer repaints them alone.
class PaneOverlay : public PaneLayerable {
 public:
  PaneOverlay(QCustomPlot* plot, QCPAxisRect* rect, const HistoryPane& pane)
      : PaneLayerable(plot, rect), pane_(pane) {}
  void SetState(const OverlayState* state) { state_ = state; }

 protected:
  void draw(QCPPainter* painter) override {
    if (state_ == nullptr) return;
    const QRect area = rect_->rect();
    if (state_->selection) {
      const double left = X(state_->selection->lower);
      const double right = X(state_->selection->upper);
      // The band is at least one pixel wide, so a selection of a single key stays visible.
      painter->fillRect(QRectF(left, area.top(), std::max(1.0, right - left), area.height()), kSelectionColour);
    }
    if (state_->marker_key) {
      // A bar three pixels wide, centred on the key's rounded pixel column.
      painter->fillRect(QRectF(std::round(X(*state_->marker_key)) - 1, area.top(), 3, area.height()), kMarkerColour);
    }
    if (state_->crosshair_key) {
      // The key is rounded to a whole pixel column, so the one-pixel dashed line lands on one
      // column with antialiasing off.
      const double x = std::round(X(*state_->crosshair_key));
      painter->setPen(QPen(kCrosshairColour, 1, Qt::DashLine));
      painter->drawLine(QLineF(x, area.top(), x, area.bottom()));
      DrawLabel(painter, x, pane_.ValueLabel(state_->crosshair_row));
    }
  }

 private:
  void DrawLabel(QCPPainter* painter, double x, const QString& text) {
    if (text.isEmpty()) return;
    const QRect area = rect_->rect();
    const QFontMetrics metrics(painter->font());
    QRect box = metrics.boundingRect(text).adjusted(-3, -1, 3, 1);
    // Right of the line, or left of it near the right edge.
    const int left = x + 4 + box.width() <= area.right() ? static_cast<int>(x) + 4 : static_cast<int>(x) - 4 - box.width();
    box.moveTopLeft(QPoint(std::max(area.left() + 1, left), area.top() + 2));
    painter->fillRect(box, QColor(255, 255, 255, 220));
    painter->setPen(Qt::black);
    painter->drawText(box, Qt::AlignCenter, text);
  }

  const HistoryPane& pane_;
  const OverlayState* state_ = nullptr;
};

const QColor HistoryPane::kYellowBand(255, 220, 0, 70);
const QColor HistoryPane::kRedBand(230, 0, 0, 55);

HistoryPane::HistoryPane(QCustomPlot* plot, const RecordStore& records, const HistoryIndex& index,
                         ColumnLayout& layout, int channel, const QColor& colour)
    : plot_(plot),
      records_(records),
      index_(index),
      channel_(channel),
      rect_(new QCPAxisRect(plot)),
      ticker_(new ValueTicker) {
  const korvel::Channel& info = ChannelTable[static_cast<std::size_t>(channel)];
  title_ = FromBytes(info.caption);
  if (!info.unit.empty()) title_ += " [" + FromBytes(info.unit) + "]";
  // As the plot's own first rectangle has them: background under the
  // bands, grid over them, the axes above the data.
  rect_->setLayer("background");
  for (QCPAxis* axis : rect_->axes()) {
    axis->setLayer("axes");
    axis->grid()->setLayer("grid");
  }
  rect_->setBackground(Qt::white);
  // QCustomPlot's own drag and wheel zoom are turned off for this rectangle, so the plot moves
  // none of its ranges by itself.
  rect_->setRangeDrag(Qt::Orientations());
  rect_->setRangeZoom(Qt::Orientations());
  ticker_->SetKind(KindOf(channel));
  ValueAxis()->setTicker(ticker_);
  ValueAxis()->setLabel(title_);
  series_ = new HistorySeries(KeyAxis(), ValueAxis(), records, index, layout);
  series_->SetSource(order_, channel_, colour);
  bands_ = new PaneBands(plot, rect_);
  bands_->setLayer("bands");
  overlay_ = new PaneOverlay(plot, rect_, *this);
  overlay_->setLayer("overlay");
}

HistoryPane::~HistoryPane() {
  // The layerables point at the rectangle's axes: they go first.
  plot_->removePlottable(series_);
  delete bands_;
  delete overlay_;
  // QCPLayout::remove also deletes the rectangle together with its axes.
  plot_->plotLayout()->remove(rect_);
}

const PaneDrawing& HistoryPane::Drawing() const { return series_->LastDrawing(); }

void HistoryPane::SetOrder(RowOrder order) {
  order_ = order;
  series_->SetSource(order, channel_, series_->Colour());
}

void HistoryPane::SetLimits(const ChannelLimits& limits) {
  limits_ = limits;
  bands_->SetLimits(limits);
}

void HistoryPane::SetOverlay(const OverlayState* state) { overlay_->SetState(state); }

void HistoryPane::Fit(int first, int last) {
  if (locked_) return;
  // An empty view (first > last) leaves the span empty, so the axis gets 0..1 with no single tick.
  const ValueSpan span = first <= last ? index_.Span(order_, channel_, first, last) : ValueSpan{};
  QCPRange range(0, 1);
  QVector<double> only;
  if (span.empty || !std::isfinite(span.low) || !std::isfinite(span.high)) {
    // No rows in view: the axis keeps a plain range.
  } else if (span.low == span.high) {
    // A constant: its value once, in the middle of a range around it.
    const double value = span.low;
    // The room is 5% of the value, so 200 gives 190..210. For whole numbers, for seconds, and for
    // a zero value the room is at least 1: 3 gives 2..4, and 0 gives -1..1.
    double room = std::abs(value) * kMargin;
    if (ticker_->Kind() != ValueKind::kReal || room == 0) room = std::max(room, 1.0);
    range = QCPRange(value - room, value + room);
    only = {value};
  } else {
    const double margin = (span.high - span.low) * kMargin;
    range = QCPRange(span.low - margin, span.high + margin);
  }
  // Every fit sets the ticker's single value, and an empty one clears it, so a constant's tick
  // does not outlive the constant.
  ticker_->SetOnly(only);
  ValueAxis()->setRange(range);
}

bool HistoryPane::SetRange(double low, double high) {
  // On refusal nothing changes. On success the single tick is cleared and the pane locks, so Fit
  // returns at once until SetLocked(false).
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return false;
  ticker_->SetOnly({});
  ValueAxis()->setRange(low, high);
  locked_ = true;
  return true;
}

void HistoryPane::ElideTitle() {
  const QFontMetrics metrics(ValueAxis()->labelFont());
  // The label runs along the pane's height, so it is elided to that height less 4 px, but never
  // below 12 px.
  const QString shown = metrics.elidedText(title_, Qt::ElideRight, std::max(rect_->height() - 4, 12));
  if (shown != ValueAxis()->label()) ValueAxis()->setLabel(shown);
  // One tick per 30 px, and at least 2: a pane 200 px high asks for 6.
  ticker_->setTickCount(std::max(2, rect_->height() / 30));
}

QRect HistoryPane::TitleArea() const {
  const QRect outer = rect_->outerRect();
  // Spans from the outer rectangle's left edge to the axis rectangle's left edge, over the axis
  // rectangle's height: the margin that holds the value axis's ticks and label.
  return QRect(outer.left(), rect_->top(), rect_->left() - outer.left(), rect_->height());
}

QString HistoryPane::ValueLabel(int row) const {
  // A row outside the order gives an empty label, which DrawLabel skips.
  if (row < 0 || row >= index_.RowCount(order_)) return {};
  const int record = index_.RecordOfRow(order_, row);
  const double value = records_.At(record).Value[channel_];
  // With a text locale the value is formatted as DisplayText formats the channel; without one,
  // ValueText uses the ticker's kind and the plot's QLocale.
  QString text = text_locale_ != nullptr
                     ? FromLocaleText(DisplayText(ChannelTable[static_cast<std::size_t>(channel_)], value, *text_locale_))
                     : ValueText(value, ticker_->Kind(), plot_->locale());
  const std::string_view unit = ChannelTable[static_cast<std::size_t>(channel_)].unit;
  if (!unit.empty()) text += ' ' + FromBytes(unit);
  QString when = "#" + QString::number(record);
  // The time is added only for records the index has seconds for, giving a label such as "1.5 V
  // #42" followed by the UTC time to the second.
  if (const std::optional<std::int64_t> seconds = index_.Seconds(record)) {
    when += "  " + QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss");
  }
  return text + "   " + when;
}

}  // namespace korvel
