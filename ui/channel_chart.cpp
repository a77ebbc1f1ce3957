#include "ui/channel_chart.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "decode/channel_table.h"
#include "ui/byte_text.h"

namespace korvel {

namespace {

constexpr int kAutomaticRows = 40;
// The fewest rows a zoom shows: a bar or two either side of the pointer.
constexpr double kFewestRowsInView = 5;
// Room right of the plot for the "B" box over the chart's lower-right
// corner, so that it covers neither the plot nor the last label.
constexpr int kRightRoom = 44;
// One wheel notch (120 eighths of a degree) zooms in or out by this.
constexpr double kWheelZoom = 0.8;
const QColor kSeriesColour(0, 0, 160);
// The marker's band: as wide as a row, within these pixels.
constexpr int kNarrowestBand = 3;
constexpr int kWidestBand = 9;
// The marker's pointer above the plot: this many pixels high.
constexpr int kPointerHeight = 6;

// The one place the chart reads a record's channel value.
double ChartValue(const TelemetryRecord& record, int channel) {
  return record.Value[static_cast<std::size_t>(channel)];
}

std::string_view DatePart(std::string_view time) { return time.substr(0, 10); }

// A reception time's widest text as the labels write it: date and time in
// the font's widest digit.
QString WidestTime(const QFontMetrics& metrics) {
  QChar widest = u'0';
  for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
    if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest)) widest = QChar(digit);
  }
  return QString("0000-00-00 00:00:00").replace(u'0', widest);
}

}  // namespace

// The record on show, drawn on a layer below the data: a band across the
// plot as wide as the record's row (kNarrowestBand to kWidestBand pixels),
// kept inside the plot clear of the value axis, and a pointer in the margin
// above the plot. The data covers the band where it lies over it; nothing
// covers the pointer.
class RecordMarker : public QCPLayerable {
 public:
  RecordMarker(QCustomPlot* plot, QCPAxis* key_axis) : QCPLayerable(plot), key_axis_(key_axis) {}
  void SetRecord(int record) { record_ = record; }

 protected:
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
    applyAntialiasingHint(painter, false, QCP::aeItems);
  }
  void draw(QCPPainter* painter) override {
    const QCPRange range = key_axis_->range();
    if (record_ < range.lower || record_ > range.upper || range.size() <= 0) return;
    const QRect area = key_axis_->axisRect()->rect();
    const int width = std::clamp(static_cast<int>(std::lround(area.width() / range.size())), kNarrowestBand,
                                 kWidestBand);
    // The value axis's line is the plot's leftmost column.
    const int left = std::clamp(static_cast<int>(std::lround(key_axis_->coordToPixel(record_) - width / 2.0)),
                                area.left() + 1, std::max(area.left() + 1, area.right() + 1 - width));
    painter->fillRect(QRect(left, area.top(), width, area.height()), ChannelChart::kMarkerColour);
    const int tip = left + width / 2;
    const int height = std::min(kPointerHeight, area.top() - 1);
    if (height <= 0) return;
    const QPoint pointer[] = {{tip - height, area.top() - 1 - height}, {tip + height, area.top() - 1 - height},
                              {tip, area.top() - 1}};
    painter->setPen(QPen(ChannelChart::kMarkerColour, 1));
    painter->setBrush(ChannelChart::kMarkerColour);
    painter->drawPolygon(pointer, 3);
  }

 private:
  QCPAxis* key_axis_;
  int record_ = 0;
};

const QColor ChannelChart::kMarkerColour(255, 140, 0);

int LabelStep(int rows) {
  if (rows <= kAutomaticRows) return 0;
  // Round half to even, as the rows / 40 quotient is rounded.
  return static_cast<int>(std::nearbyint(static_cast<double>(rows) / kAutomaticRows));
}

std::string RowLabel(const std::string& rx_time) {
  if (rx_time.size() < 12) return {};
  return rx_time.substr(11, 8);
}

ChannelChart::ChannelChart(QWidget* parent)
    : QWidget(parent), plot_(new QCustomPlot(this)), value_ticker_(new ValueTicker), click_timer_(new QTimer(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(plot_);
  plot_->setObjectName("MSChart1Plot");
  plot_->setNoAntialiasingOnDrag(true);
  plot_->setNotAntialiasedElements(QCP::aeAll);
  plot_->setBackground(QColor(240, 240, 240));
  plot_->axisRect()->setBackground(Qt::white);
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  plot_->setLocale(locale);
  // The chart takes the focus on a click (for Home), not by Tab.
  setFocusPolicy(Qt::ClickFocus);
  plot_->setFocusPolicy(Qt::NoFocus);
  plot_->installEventFilter(this);

  bar_series_ = new QCPBars(plot_->xAxis, plot_->yAxis);
  bar_series_->setPen(QPen(kSeriesColour, 1));
  bar_series_->setBrush(ColumnSeries::kFillColour);
  bar_series_->setWidth(0.8);
  line_series_ = plot_->addGraph();
  line_series_->setPen(QPen(kSeriesColour, 2));
  line_series_->setVisible(false);
  dense_series_ = new ColumnSeries(plot_->xAxis, plot_->yAxis);
  dense_series_->setVisible(false);

  // The marker has a layer of its own below the data: moving it redraws
  // nothing else, and it hides no data.
  plot_->addLayer("marker", plot_->layer("main"), QCustomPlot::limBelow);
  marker_layer_ = plot_->layer("marker");
  marker_layer_->setMode(QCPLayer::lmBuffered);
  marker_ = new RecordMarker(plot_, plot_->xAxis);
  marker_->setLayer(marker_layer_);
  marker_->setVisible(false);

  // The frame around the chart has a bold caption font; the axes do not.
  QFont axis_font("MS Sans Serif");
  axis_font.setPointSizeF(8.25);
  plot_->setFont(axis_font);
  plot_->xAxis->setTickLabelFont(axis_font);
  plot_->yAxis->setTickLabelFont(axis_font);
  plot_->xAxis->setLabelFont(axis_font);
  plot_->xAxis->setTicker(QSharedPointer<QCPAxisTickerText>(new QCPAxisTickerText));
  plot_->xAxis->setTickLabelRotation(-90);
  plot_->yAxis->setTicker(value_ticker_);
  plot_->xAxis->setRange(0.5, 1.5);
  plot_->yAxis->setRange(0, 1);
  FixMargins();

  click_timer_->setSingleShot(true);
  connect(click_timer_, &QTimer::timeout, this, &ChannelChart::EmitPendingClick);
}

void ChannelChart::FixMargins() {
  // Fixed above and below the plot, so that the plot keeps its place
  // whatever the labels: room below for the longest labels (date and time,
  // upright) and for times alone with the date's title below them; above,
  // for the marker's pointer and half the top value label.
  const QCPAxis* x = plot_->xAxis;
  const QFontMetrics labels(x->tickLabelFont());
  const auto upright = [&](const QString& text) {
    return labels.boundingRect(0, 0, 0, 0, Qt::TextDontClip, text).width();
  };
  const int ticks = x->offset() + std::max(x->tickLengthOut(), x->subTickLengthOut()) + x->tickLabelPadding();
  const int dated = ticks + upright(WidestTime(labels));
  const int timed =
      ticks + upright(WidestTime(labels).mid(11)) + x->labelPadding() + QFontMetrics(x->labelFont()).height();
  const int bottom = std::max(dated, timed) + x->padding();
  const int top = std::max(kPointerHeight + 2, QFontMetrics(plot_->yAxis->tickLabelFont()).height() / 2 + 2);
  plot_->axisRect()->setAutoMargins(QCP::msLeft);
  plot_->axisRect()->setMargins(QMargins(0, top, kRightRoom, bottom));
}

void ChannelChart::Plot(const RecordStore& records, int channel, bool bars) {
  const bool seconds = channel >= 0 && channel < kChannelCount &&
                       ChannelTable[static_cast<std::size_t>(channel)].form == DisplayForm::kDate;
  const std::string_view unit =
      channel >= 0 && channel < kChannelCount ? ChannelTable[static_cast<std::size_t>(channel)].unit : "";
  const int rows = records.RecordCount();
  const bool same = &records == plotted_records_ && records.Resets() == plotted_resets_ && channel == plotted_channel_;
  PlotRows(
      rows, [&](int row) { return ChartValue(records.At(row), channel); },
      [&](int row) { return records.At(row).RxTime.view(); }, &records, seconds, bars, unit,
      same ? std::min(rows_, rows) : 0);
  plotted_records_ = &records;
  plotted_resets_ = records.Resets();
  plotted_channel_ = channel;
}

void ChannelChart::Plot(int rows, const std::function<double(int)>& value_of,
                        const std::function<std::string_view(int)>& rx_time_of, bool seconds, bool bars,
                        std::string_view unit, int unchanged_rows) {
  PlotRows(rows, value_of, rx_time_of, nullptr, seconds, bars, unit, unchanged_rows);
}

void ChannelChart::PlotRows(int rows, const std::function<double(int)>& value_of,
                            const std::function<std::string_view(int)>& rx_time_of, const RecordStore* time_records,
                            bool seconds, bool bars, std::string_view unit, int unchanged_rows) {
  const bool same_rows = rows == rows_ && rows > 0;
  // Rows kept have their times where the plot before had them.
  const int kept = time_records == time_records_ ? std::clamp(unchanged_rows, 0, std::min(rows_, rows)) : 0;
  plotted_records_ = nullptr;  // rows given one by one are no records' rows
  rows_ = rows;
  bars_ = bars;
  unit_ = FromBytes(unit);
  if (pending_click_ > rows_) pending_click_ = 0;
  const auto count = static_cast<std::size_t>(rows_);
  values_.resize(count);
  // A store's rows keep their times where they are: ten million copies
  // would take 200 MB. Rows given one by one have theirs copied.
  time_records_ = time_records;
  time_resets_ = time_records != nullptr ? time_records->Resets() : 0;
  if (time_records != nullptr) {
    times_.clear();
    times_.shrink_to_fit();
  } else {
    times_.resize(count);
  }
  if (kept == 0) whole_ = true;
  date_changes_.erase(std::upper_bound(date_changes_.begin(), date_changes_.end(), kept), date_changes_.end());
  std::string_view date_before = kept >= 1 ? DatePart(rx_time_of(kept)) : std::string_view();
  for (int row = kept + 1; row <= rows_; ++row) {
    const double value = value_of(row);
    const auto i = static_cast<std::size_t>(row - 1);
    values_[i] = value;
    whole_ = whole_ && value == std::floor(value);
    const std::string_view time = rx_time_of(row);
    if (time_records == nullptr) times_[i] = time;
    const std::string_view date = DatePart(time);
    if (row > 1 && date != date_before) date_changes_.push_back(row);
    date_before = date;
  }
  extremes_.Update(values_, static_cast<std::size_t>(kept));
  value_ticker_->SetKind(seconds ? ValueKind::kSeconds : (whole_ ? ValueKind::kWhole : ValueKind::kReal));
  dense_series_->SetRows(&values_, bars_, &extremes_);
  marker_->setVisible(marked_ >= 1 && marked_ <= rows_);

  if (same_rows) {
    UpdateView();
  } else {
    SetView(0.5, std::max(rows_, 1) + 0.5);
  }
  plot_->replot();
}

std::string_view ChannelChart::TimeOfRow(int row) const {
  if (row < 1 || row > rows_) return {};
  if (time_records_ == nullptr) return times_[static_cast<std::size_t>(row - 1)].view();
  // A store emptied for a new load holds other records now: no times until
  // the next plot.
  if (time_records_->Resets() != time_resets_ || row > time_records_->RecordCount()) return {};
  return time_records_->At(row).RxTime.view();
}

void ChannelChart::ShowRecord(int record) {
  marked_ = record;
  const bool shown = record >= 1 && record <= rows_;
  marker_->setVisible(shown);
  // Also while out of range: a later plot with more rows shows it there.
  marker_->SetRecord(record);
  if (shown) {
    if (record < FirstRowInView() || record > LastRowInView()) {
      // A zoomed view follows the record on show (keys, Go to): the same
      // span, centred on it.
      const double span = plot_->xAxis->range().size();
      const double lower = std::floor(record - span / 2) + 0.5;  // whole rows, as before
      SetView(lower, lower + span);
      plot_->replot();
      return;
    }
  }
  marker_layer_->replot();
}

void ChannelChart::ZoomAt(double at, double factor) {
  if (rows_ == 0 || !(factor > 0)) return;
  const QCPRange range = plot_->xAxis->range();
  at = std::clamp(at, range.lower, range.upper);
  const double span = std::clamp(range.size() * factor, std::min(kFewestRowsInView, double(rows_)), double(rows_));
  // The key under the pointer keeps its place on the screen.
  const double share = (at - range.lower) / range.size();
  const double lower = at - share * span;
  SetView(lower, lower + span);
  plot_->replot();
}

void ChannelChart::PanBy(double rows) {
  const QCPRange range = plot_->xAxis->range();
  SetView(range.lower + rows, range.upper + rows);
  plot_->replot();
}

void ChannelChart::ShowRows(int first, int last) {
  SetView(first - 0.5, last + 0.5);
  plot_->replot();
}

void ChannelChart::ShowAll() {
  SetView(0.5, std::max(rows_, 1) + 0.5);
  plot_->replot();
}

void ChannelChart::SetView(double lower, double upper) {
  const double first = 0.5;
  const double last = std::max(rows_, 1) + 0.5;
  const double span = std::min(upper - lower, last - first);
  lower = std::clamp(lower, first, last - span);
  plot_->xAxis->setRange(lower, lower + span);
  UpdateView();
}

int ChannelChart::FirstRowInView() const {
  if (rows_ == 0) return 0;
  return std::clamp(static_cast<int>(std::ceil(plot_->xAxis->range().lower - 1e-9)), 1, rows_);
}

int ChannelChart::LastRowInView() const {
  if (rows_ == 0) return 0;
  return std::clamp(static_cast<int>(std::floor(plot_->xAxis->range().upper + 1e-9)), 1, rows_);
}

int ChannelChart::AxisPixels() const {
  const QMargins margins = plot_->axisRect()->margins();
  return std::max(1, plot_->width() - margins.left() - margins.right());
}

void ChannelChart::UpdateView() {
  const int first = FirstRowInView();
  const int last = LastRowInView();
  // More than one date in view: some row inside differs from the row before.
  const auto change = std::upper_bound(date_changes_.begin(), date_changes_.end(), first);
  labels_with_date_ = change != date_changes_.end() && *change <= last;
  UpdateSeries(first, last);
  UpdateValueAxis(first, last);
  UpdateLabels(first, last);
  // Times alone: the title gives their date.
  QString title;
  if (rows_ > 0 && !labels_with_date_) {
    const std::string_view date = DatePart(TimeOfRow(first));
    if (date.size() == 10) title = FromBytes(date);
  }
  plot_->xAxis->setLabel(title);
}

void ChannelChart::UpdateSeries(int first, int last) {
  const bool dense = rows_ > 0 && last - first + 1 > AxisPixels();
  QCPAbstractPlottable* shown = dense ? static_cast<QCPAbstractPlottable*>(dense_series_)
                                      : bars_ ? static_cast<QCPAbstractPlottable*>(bar_series_)
                                              : static_cast<QCPAbstractPlottable*>(line_series_);
  dense_series_->SetRows(&values_, bars_, &extremes_);
  QVector<double> keys;
  QVector<double> values;
  if (!dense && rows_ > 0) {
    // The rows in view and one either side, so that a line leaves the view
    // towards its neighbours.
    const int from = std::max(1, first - 1);
    const int to = std::min(rows_, last + 1);
    keys.reserve(to - from + 1);
    values.reserve(to - from + 1);
    for (int row = from; row <= to; ++row) {
      keys.append(row);
      values.append(values_[static_cast<std::size_t>(row - 1)]);
    }
  }
  if (shown == bar_series_) {
    bar_series_->setData(keys, values, true);
  } else {
    bar_series_->data()->clear();
  }
  if (shown == line_series_) {
    line_series_->setData(keys, values, true);
  } else {
    line_series_->data()->clear();
  }
  bar_series_->setVisible(shown == bar_series_);
  line_series_->setVisible(shown == line_series_);
  dense_series_->setVisible(shown == dense_series_);
}

void ChannelChart::UpdateValueAxis(int first, int last) {
  double low = INFINITY;
  double high = -INFINITY;
  first = std::max(first, 1);
  last = std::min(last, rows_);
  if (first <= last) {
    std::tie(low, high) = extremes_.Range(values_, static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - 1));
  }
  QVector<double> only;
  QCPRange range(0, 1);
  if (low > high) {
    // No rows, or none with a number.
  } else if (low == high) {
    // A constant shows its value once; bars still stand on zero.
    const double value = low;
    if (bars_) {
      only = value == 0 ? QVector<double>{0} : QVector<double>{0, value};
      range = QCPRange(std::min(0.0, value), std::max(0.0, value));
      if (value == 0) range = QCPRange(0, 1);
      const double margin = range.size() * 0.05;
      range = QCPRange(range.lower - (range.lower == 0 ? 0 : margin), range.upper + (range.upper == 0 ? 0 : margin));
    } else {
      only = {value};
      double room = std::abs(value) * 0.01;
      if (value_ticker_->Kind() != ValueKind::kReal || room == 0) room = std::max(room, 1.0);
      range = QCPRange(value - room, value + room);
    }
  } else {
    range = QCPRange(low, high);
    if (bars_) range.expand(0);  // bars stand on zero
    const double margin = range.size() * 0.05;
    range = QCPRange(range.lower - (bars_ && range.lower == 0 ? 0 : margin),
                     range.upper + (bars_ && range.upper == 0 ? 0 : margin));
  }
  value_ticker_->SetOnly(only);
  value_ticker_->setTickCount(std::max(2, plot_->axisRect()->height() / 45));
  plot_->yAxis->setRange(range);
}

void ChannelChart::UpdateLabels(int first, int last) {
  const int rows = rows_ > 0 ? last - first + 1 : 0;
  int step = LabelStep(rows);
  if (step == 0 && rows > 0) {
    // Automatic: as many labels as fit side by side (they stand upright).
    const int label_px = QFontMetrics(plot_->xAxis->tickLabelFont()).height() + 4;
    const int fitting = std::max(1, AxisPixels() / label_px);
    step = (rows + fitting - 1) / fitting;
  }
  QVector<double> positions;
  QVector<QString> texts;
  if (step > 0) {
    // Labels stay on the same rows while the view pans: rows 1, 1 + k, ...
    for (int row = first + ((1 - first) % step + step) % step; row <= last; row += step) {
      const std::string_view time = TimeOfRow(row);
      QString text = FromBytes(labels_with_date_ ? time : (time.size() < 12 ? std::string_view() : time.substr(11, 8)));
      // Many records in one second: a label equal to the one before says nothing new.
      if (!texts.isEmpty() && texts.back() == text) continue;
      positions.append(row);
      texts.append(std::move(text));
    }
  }
  auto ticker = qSharedPointerCast<QCPAxisTickerText>(plot_->xAxis->ticker());
  ticker->setTicks(positions, texts);
}

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateView();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

bool ChannelChart::TakesKey(const QKeyEvent& key) {
  return key.key() == Qt::Key_Home && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

void ChannelChart::keyPressEvent(QKeyEvent* event) {
  if (TakesKey(*event)) {
    ShowAll();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ChannelChart::eventFilter(QObject* watched, QEvent* event) {
  if (watched != plot_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ToolTip: {
      const auto* help = static_cast<QHelpEvent*>(event);
      const QString text = ToolTipAt(plot_->mapTo(this, help->pos()));
      if (text.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(help->globalPos(), text, plot_);
      }
      return true;  // never the chart's own tooltip
    }
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      const double notches = wheel->angleDelta().y() / 120.0;
      if (notches != 0) ZoomAt(plot_->xAxis->pixelToCoord(wheel->position().x()), std::pow(kWheelZoom, notches));
      return true;
    }
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      // A second press that is no double-click: the click before counts now.
      if (click_timer_->isActive()) EmitPendingClick();
      pressed_ = true;
      panning_ = false;
      press_point_ = mouse->position().toPoint();
      press_lower_ = plot_->xAxis->range().lower;
      return true;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (!pressed_ || !(mouse->buttons() & Qt::LeftButton)) return false;
      const QPoint moved = mouse->position().toPoint() - press_point_;
      if (!panning_ && moved.manhattanLength() < QApplication::startDragDistance()) return true;
      panning_ = true;
      const QCPRange range = plot_->xAxis->range();
      const double rows_per_pixel = range.size() / AxisPixels();
      SetView(press_lower_ - moved.x() * rows_per_pixel, press_lower_ - moved.x() * rows_per_pixel + range.size());
      plot_->replot(QCustomPlot::rpQueuedReplot);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !pressed_) return false;
      pressed_ = false;
      if (!panning_) {
        const int record = RecordAt(plot_->mapTo(this, mouse->position().toPoint()));
        if (record > 0) {
          pending_click_ = record;
          click_timer_->start(QApplication::doubleClickInterval());
        }
      }
      panning_ = false;
      return true;
    }
    case QEvent::MouseButtonDblClick:
      // Shows all rows, and the click before it shows no record.
      click_timer_->stop();
      pending_click_ = 0;
      ShowAll();
      return true;
    default:
      return false;
  }
}

void ChannelChart::EmitPendingClick() {
  click_timer_->stop();
  const int record = pending_click_;
  pending_click_ = 0;
  if (record > 0) emit RecordClicked(record);
}

int ChannelChart::RecordAt(const QPoint& point) const {
  if (rows_ == 0 || !PlotArea().contains(point)) return 0;
  const QPoint local = plot_->mapFrom(this, point);
  const double key = plot_->xAxis->pixelToCoord(local.x());
  return std::clamp(static_cast<int>(std::lround(key)), FirstRowInView(), LastRowInView());
}

QString ChannelChart::RowTime(int row) const { return FromBytes(TimeOfRow(row)); }

QString ChannelChart::ToolTipAt(const QPoint& point) const {
  const int record = RecordAt(point);
  if (record == 0) return {};
  QString value = ValueText(values_[static_cast<std::size_t>(record - 1)], value_ticker_->Kind(), plot_->locale());
  if (!unit_.isEmpty()) value += ' ' + unit_;
  return QString("Record #%1\nRX Time: %2\nValue: %3").arg(record).arg(RowTime(record), value);
}

QString ChannelChart::DateTitle() const { return plot_->xAxis->label(); }

double ChannelChart::RowValue(int row) const { return values_.at(static_cast<std::size_t>(row - 1)); }

std::vector<int> ChannelChart::LabelledRows() const {
  std::vector<int> rows;
  const auto ticker = qSharedPointerCast<QCPAxisTickerText>(plot_->xAxis->ticker());
  for (auto it = ticker->ticks().constBegin(); it != ticker->ticks().constEnd(); ++it) {
    rows.push_back(static_cast<int>(it.key()));
  }
  return rows;
}

QString ChannelChart::LabelOfRow(int row) const {
  const auto ticker = qSharedPointerCast<QCPAxisTickerText>(plot_->xAxis->ticker());
  return ticker->ticks().value(row);
}

AxisTicks ChannelChart::ValueTicks() const {
  return {plot_->yAxis->tickVector(), plot_->yAxis->tickVectorLabels()};
}

QCPRange ChannelChart::ValueRange() const { return plot_->yAxis->range(); }

QRect ChannelChart::PlotArea() const {
  return QRect(plot_->mapTo(this, plot_->axisRect()->rect().topLeft()), plot_->axisRect()->rect().size());
}

QRect ChannelChart::XLabelArea() const {
  const QRect area = plot_->axisRect()->rect();
  const int half = QFontMetrics(plot_->xAxis->tickLabelFont()).height() / 2 + 1;
  QRect labels;
  for (int row : LabelledRows()) {
    const int x = static_cast<int>(plot_->xAxis->coordToPixel(row));
    labels |= QRect(x - half, area.bottom() + 1, 2 * half, plot_->height() - area.bottom() - 1);
  }
  return labels.translated(plot_->mapTo(this, QPoint(0, 0)));
}

}  // namespace korvel

#include "moc_channel_chart.cpp"
