/*
 * Holds the key range shared by every pane and turns channel choices, row order, limits, refreshes
 * and record shows into it. Each change of view goes through SetView or ShowAll, which clamp it
 * with Parts::Clamped or FullView. ApplyView then prepares the index, sets each pane's key axis,
 * fits the panes to the rows in view and queues a replot. ViewMoved restarts a zero-interval
 * single-shot timer, so ViewChanged fires once per turn of the event loop. Parts, owned through
 * parts_, holds the state that the pointer and key handling share.
 */
#include "ui/history_charts.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/history_chart_parts.h"

namespace korvel {

namespace {

// One colour per pane, top to bottom: apart from each other and from the
// yellow and red of the limit bands.
const QColor kPaneColours[HistoryCharts::kMaxPanes] = {
    QColor(0, 0, 160),  QColor(0, 120, 60),  QColor(130, 40, 160),
    QColor(0, 110, 140), QColor(90, 70, 30), QColor(60, 60, 60)};

}  // namespace

QCPRange HistoryCharts::Parts::FullView() const {
  // With no rows the view is {0, 1}, so the axes still have a valid range.
  const int rows = index.RowCount(order);
  if (rows == 0) return {0, 1};
  const double first = index.KeyOfRow(order, 0);
  const double last = index.KeyOfRow(order, rows - 1);
  // Record order adds half a key on each side, so rows 1..100 give 0.5..100.5.
  if (order == RowOrder::kRecord) return {first - 0.5, last + 0.5};
  // In time order the margin is the larger of 1% of the span and 30 s. A 10000 s span gets 100 s;
  // a 60 s span gets 30 s.
  const double edge = std::max((last - first) * kTimeEdgeShare, kTimeEdgeSeconds);
  return {first - edge, last + edge};
}

QCPRange HistoryCharts::Parts::Clamped(double lower, double upper) const {
  const QCPRange full = FullView();
  const double fewest = order == RowOrder::kRecord ? kFewestRecordsInView : kFewestSecondsInView;
  double span = upper - lower;
  // A non-finite bound falls back to showing all.
  if (!std::isfinite(span) || !std::isfinite(lower)) return full;
  // The span stays between the fewest keys (or the whole range, if that is smaller) and the whole
  // range. Keeping span at most full.size also keeps the lower clamp's bounds in order. Example:
  // full 0.5..100.5 and a request of 40..42 in record order give span 5, so 40..45.
  span = std::clamp(span, std::min(fewest, full.size()), full.size());
  lower = std::clamp(lower, full.lower, full.upper - span);
  return {lower, lower + span};
}

int HistoryCharts::Parts::NearestRow(double key) const {
  const int rows = index.RowCount(order);
  if (rows == 0) return -1;
  // A key past the last row gives the last row, because after is clamped.
  const int after = std::min(index.FirstRowFrom(order, key), rows - 1);
  if (after == 0) return 0;
  const double to_after = std::abs(index.KeyOfRow(order, after) - key);
  const double to_before = std::abs(key - index.KeyOfRow(order, after - 1));
  // A tie goes to the earlier row. Example: keys 10 and 20 with key 15 give the row at 10.
  return to_before <= to_after ? after - 1 : after;
}

int HistoryCharts::Parts::PaneAt(const QPoint& point) const {
  for (std::size_t pane = 0; pane < panes.size(); ++pane) {
    // The outer rect includes the pane's margins; the first pane that contains the point wins.
    if (panes[pane]->Rect()->outerRect().contains(point)) return static_cast<int>(pane);
  }
  return -1;
}

HistoryCharts::HistoryCharts(const RecordStore& records, const HistoryIndex& index, QWidget* parent)
    : QWidget(parent), parts_(std::make_unique<Parts>(records, index)) {
  Parts& p = *parts_;
  auto* layout = new QVBoxLayout(this);
  // A pixel of frame around the charts, to show the keyboard focus.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(2);
  p.hint = new QLabel(tr("No channel chosen: tick channels in the list, or drag a column's header here."), this);
  p.hint->setObjectName("chartsHint");
  p.hint->setAlignment(Qt::AlignCenter);
  p.hint->setWordWrap(true);
  p.plot = new QCustomPlot(this);
  p.plot->setObjectName("historyPlot");
  // The plot takes no focus, so keys reach this widget (StrongFocus) while the event filter routes
  // the plot's pointer events here.
  p.plot->setFocusPolicy(Qt::NoFocus);
  p.plot->setMouseTracking(true);
  p.plot->installEventFilter(this);
  p.plot->setNoAntialiasingOnDrag(true);
  p.plot->setNotAntialiasedElements(QCP::aeAll);
  p.plot->setBackground(palette().window());
  // The default axis rect goes; SetChannels adds one rect per pane.
  p.plot->plotLayout()->clear();
  p.plot->plotLayout()->setRowSpacing(2);
  // The bands go behind the grid; the overlay (cross-hair, marker,
  // selection) repaints alone when only it changes.
  p.plot->addLayer("bands", p.plot->layer("grid"), QCustomPlot::limBelow);
  p.plot->layer("overlay")->setMode(QCPLayer::lmBuffered);
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  p.plot->setLocale(locale);
  p.untimed = new QLabel(this);
  p.untimed->setObjectName("untimedNote");
  p.untimed->setVisible(false);
  layout->addWidget(p.hint, 1);
  layout->addWidget(p.plot, 1);
  layout->addWidget(p.untimed);
  p.plot->setVisible(false);

  p.key_ticker.reset(new ValueTicker);
  p.key_ticker->SetKind(ValueKind::kWhole);
  p.margins = new QCPMarginGroup(p.plot);
  connect(p.plot, &QCustomPlot::afterLayout, this, [this] {
    for (auto& pane : parts_->panes) pane->ElideTitle();
    // About one key tick per 130 px, at least two. Example: an 800 px axis rect gives 6.
    if (QCPAxis* key = parts_->KeyAxis()) parts_->key_ticker->setTickCount(std::max(2, key->axisRect()->width() / 130));
  });

  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  setMinimumSize(200, 120);
  p.click_timer = new QTimer(this);
  p.click_timer->setSingleShot(true);
  connect(p.click_timer, &QTimer::timeout, this, &HistoryCharts::EmitPendingClick);
  p.changed = new QTimer(this);
  p.changed->setSingleShot(true);
  p.changed->setInterval(0);
  connect(p.changed, &QTimer::timeout, this, &HistoryCharts::ViewChanged);
  UpdateUntimedNote();
}

HistoryCharts::~HistoryCharts() {
  // The panes leave the plot before the plot (a child widget) goes.
  parts_->panes.clear();
}

void HistoryCharts::SetChannels(const std::vector<int>& channels) {
  Parts& p = *parts_;
  p.channels.clear();
  for (int channel : channels) {
    // Channels out of range and repeats are dropped, and the list stops at kMaxPanes, in the order
    // given.
    if (channel < 0 || channel >= kChannelCount) continue;
    if (std::find(p.channels.begin(), p.channels.end(), channel) != p.channels.end()) continue;
    if (static_cast<int>(p.channels.size()) == kMaxPanes) break;
    p.channels.push_back(channel);
  }
  // A channel still chosen keeps its pane: its colour and its value axis
  // (locked, or a range of the user's).
  std::vector<std::unique_ptr<HistoryPane>> old = std::move(p.panes);
  p.panes.clear();
  std::vector<QColor> used;
  for (int channel : p.channels) {
    // A matched pane is moved out of old and leaves a null there, which the pane && test then
    // skips.
    auto kept = std::find_if(old.begin(), old.end(), [&](const auto& pane) { return pane && pane->Channel() == channel; });
    if (kept == old.end()) {
      // A null placeholder is filled in the next loop, once every kept pane's colour is in used,
      // so a new pane takes a colour no kept pane has.
      p.panes.emplace_back();
      continue;
    }
    // Taking the rect out of the layout lets it be added again at its new row.
    p.plot->plotLayout()->take((*kept)->Rect());
    used.push_back((*kept)->Colour());
    p.panes.push_back(std::move(*kept));
  }
  // Clearing old destroys the panes of channels no longer chosen.
  old.clear();
  p.plot->plotLayout()->simplify();
  for (std::size_t i = 0; i < p.channels.size(); ++i) {
    if (!p.panes[i]) {
      // The first colour of the table that is not yet in used.
      const QColor* colour = std::find_if(std::begin(kPaneColours), std::end(kPaneColours), [&](const QColor& c) {
        return std::find(used.begin(), used.end(), c) == used.end();
      });
      used.push_back(*colour);
      p.panes[i] = std::make_unique<HistoryPane>(p.plot, p.records, p.index, p.columns, p.channels[i], *colour);
      p.panes[i]->SetTextLocale(p.text_locale);
    }
    HistoryPane* pane = p.panes[i].get();
    p.plot->plotLayout()->addElement(static_cast<int>(i), 0, pane->Rect());
    // The margin group lines up the left and right edges of all the panes, so their key axes
    // match.
    pane->Rect()->setMarginGroup(QCP::msLeft | QCP::msRight, p.margins);
    pane->Rect()->setMinimumMargins(QMargins(4, 4, 12, 2));
    pane->KeyAxis()->setTicker(p.key_ticker);
    // Only the bottom pane labels the shared key axis.
    pane->KeyAxis()->setTickLabels(i + 1 == p.channels.size());
    pane->SetOrder(p.order);
    pane->SetLimits(p.limits.channels[static_cast<std::size_t>(p.channels[i])]);
    pane->SetOverlay(&p.overlay);
  }
  p.hint->setVisible(p.panes.empty());
  p.plot->setVisible(!p.panes.empty());
  ApplyView();
  p.changed->start();
}

const std::vector<int>& HistoryCharts::Channels() const { return parts_->channels; }

void HistoryCharts::SetOrder(RowOrder order) {
  Parts& p = *parts_;
  if (order == p.order) return;
  p.order = order;
  p.key_ticker->SetKind(order == RowOrder::kTime ? ValueKind::kSeconds : ValueKind::kWhole);
  for (auto& pane : p.panes) pane->SetOrder(order);
  // Keys mean something else in the other order, so the selection and the cross-hair go, and the
  // view shows everything.
  p.overlay.selection.reset();
  p.overlay.crosshair_key.reset();
  p.overlay.crosshair_row = -1;
  UpdateUntimedNote();
  UpdateMarker();
  ShowAll();
}

RowOrder HistoryCharts::Order() const { return parts_->order; }

void HistoryCharts::SetLimits(const Limits& limits) {
  Parts& p = *parts_;
  p.limits = limits;
  for (auto& pane : p.panes) pane->SetLimits(limits.channels[static_cast<std::size_t>(pane->Channel())]);
  p.plot->replot(QCustomPlot::rpQueuedReplot);
}

void HistoryCharts::Refresh() {
  Parts& p = *parts_;
  const int rows = p.index.RowCount(p.order);
  p.columns.Forget();  // a reset and a reload may bring as many rows
  // A cross-hair row past the new row count is cleared.
  if (p.overlay.crosshair_row >= rows) {
    p.overlay.crosshair_row = -1;
    p.overlay.crosshair_key.reset();
  }
  if (rows == 0) p.overlay.selection.reset();
  // A new set of records (a load, a reception) is shown whole, as the main
  // chart shows it: a zoom into the old one means nothing there.
  if (rows < p.rows) p.showing_all = true;
  p.rows = rows;
  UpdateUntimedNote();
  UpdateMarker();
  if (p.showing_all) {
    p.view = p.FullView();
  } else {
    // A zoomed view keeps its place, clamped to the new full range.
    p.view = p.Clamped(p.view.lower, p.view.upper);
  }
  ApplyView();
  p.changed->start();
}

void HistoryCharts::ShowRecord(int record) {
  Parts& p = *parts_;
  p.shown_record = record;
  UpdateMarker();
  if (p.overlay.marker_key && !p.view.contains(*p.overlay.marker_key)) {
    if (p.showing_all) {
      // Rows came since the view was set: it goes on showing all of them.
      ShowAll();
      return;
    }
    // A zoomed view follows the record on show: the same span, centred
    // (on whole rows by record number, as before).
    const double span = p.view.size();
    double lower = *p.overlay.marker_key - span / 2;
    // Example: marker 42 and span 20 give lower 32, which becomes 32.5, so the view is 32.5..52.5
    // and its edges fall between records.
    if (p.order == RowOrder::kRecord) lower = std::floor(lower) + 0.5;
    SetView(lower, lower + span);
    return;
  }
  p.plot->layer("overlay")->replot();
}

void HistoryCharts::UpdateMarker() {
  Parts& p = *parts_;
  p.overlay.marker_key.reset();
  // Only record numbers from 1 to the index's Published count get a marker.
  if (p.shown_record < 1 || p.shown_record > p.index.Published()) return;
  const int row = p.index.RowOfRecord(p.order, p.shown_record);
  if (row >= 0 && row < p.index.RowCount(p.order)) p.overlay.marker_key = p.index.KeyOfRow(p.order, row);
}

void HistoryCharts::UpdateUntimedNote() {
  Parts& p = *parts_;
  const int untimed = p.order == RowOrder::kTime ? p.index.UntimedCount() : 0;
  p.untimed->setVisible(untimed > 0);
  if (untimed > 0) {
    p.untimed->setText(untimed == 1 ? tr("1 record without a reception time not shown")
                                    : tr("%1 records without a reception time not shown").arg(locale().toString(untimed)));
  }
}

int HistoryCharts::FirstRowInView() const {
  const Parts& p = *parts_;
  // The keys of the selection when there is one, otherwise those of the view; the arrow keys start
  // the cross-hair from here.
  const QCPRange keys = p.overlay.selection.value_or(p.view);
  return p.index.RowCount(p.order) == 0 ? 0 : RowsBetween(p.index, p.order, keys.lower, keys.upper).first;
}

int HistoryCharts::LastRowInView() const {
  const Parts& p = *parts_;
  const QCPRange keys = p.overlay.selection.value_or(p.view);
  return p.index.RowCount(p.order) == 0 ? -1 : RowsBetween(p.index, p.order, keys.lower, keys.upper).last;
}

void HistoryCharts::ShowRows(int first, int last) {
  const Parts& p = *parts_;
  const int rows = p.index.RowCount(p.order);
  first = std::max(first, 0);
  last = std::min(last, rows - 1);
  if (first > last) return;
  const double lower = p.index.KeyOfRow(p.order, first);
  const double upper = p.index.KeyOfRow(p.order, last);
  if (p.order == RowOrder::kRecord) {
    SetView(lower - 0.5, upper + 0.5);
  } else {
    // Time order pads the rows to at least kFewestSecondsInView. Example: rows at 100 s and 104 s
    // give room 3, so 97..107.
    const double room = std::max(kFewestSecondsInView - (upper - lower), 0.0) / 2;
    SetView(lower - room, upper + room);
  }
}

void HistoryCharts::ShowAll() {
  Parts& p = *parts_;
  p.view = p.FullView();
  p.showing_all = true;
  ApplyView();
  ViewMoved();
}

void HistoryCharts::ZoomAt(double key, double factor) {
  const Parts& p = *parts_;
  if (!(factor > 0) || p.index.RowCount(p.order) == 0) return;
  key = std::clamp(key, p.view.lower, p.view.upper);
  // Example: view 0..100, key 25 and factor 0.8 give share 0.25 and size 80, so lower is 25 - 20 =
  // 5 and the view 5..85.
  const double share = (key - p.view.lower) / p.view.size();
  // Clamping the span alone applies the fewest-keys and full-range limits to the zoom; SetView
  // then clamps where the view lies.
  const QCPRange zoomed = p.Clamped(0, p.view.size() * factor);
  // The key under the pointer keeps its place on the screen.
  const double lower = key - share * zoomed.size();
  SetView(lower, lower + zoomed.size());
}

void HistoryCharts::PanBy(double keys) { SetView(parts_->view.lower + keys, parts_->view.upper + keys); }

void HistoryCharts::SetView(double lower, double upper) {
  Parts& p = *parts_;
  p.view = p.Clamped(lower, upper);
  const QCPRange full = p.FullView();
  // showing_all is set when the clamped view covers the full range, so Refresh keeps showing
  // everything as rows arrive.
  p.showing_all = p.view.lower <= full.lower && p.view.upper >= full.upper;
  ApplyView();
  ViewMoved();
}

void HistoryCharts::ApplyView() {
  Parts& p = *parts_;
  // The index is prepared for the order and channels before its rows are read and before the panes
  // fit.
  p.index.Prepare(p.order, p.channels);
  const RowRange rows = p.index.RowCount(p.order) == 0 ? RowRange{}
                                                        : RowsBetween(p.index, p.order, p.view.lower, p.view.upper);
  for (auto& pane : p.panes) {
    pane->KeyAxis()->setRange(p.view);
    pane->Fit(rows.first, rows.last);
  }
  p.plot->replot(QCustomPlot::rpQueuedReplot);
}

void HistoryCharts::ViewMoved() { parts_->changed->start(); }

void HistoryCharts::LockValueAxis(int pane, bool locked) {
  Parts& p = *parts_;
  if (pane < 0 || pane >= PaneCount()) return;
  p.panes[static_cast<std::size_t>(pane)]->SetLocked(locked);
  // Unlocking refits the value axis to the rows in view; FitValueAxis does just this.
  if (!locked) ApplyView();
}

bool HistoryCharts::SetValueRange(int pane, double low, double high) {
  Parts& p = *parts_;
  if (pane < 0 || pane >= PaneCount()) return false;
  // False when the pane index is out of range or the pane refuses the range.
  if (!p.panes[static_cast<std::size_t>(pane)]->SetRange(low, high)) return false;
  p.plot->replot(QCustomPlot::rpQueuedReplot);
  return true;
}

void HistoryCharts::FitValueAxis(int pane) { LockValueAxis(pane, false); }

std::optional<int> HistoryCharts::CrosshairRow() const {
  const int row = parts_->overlay.crosshair_row;
  return row >= 0 ? std::optional<int>(row) : std::nullopt;
}

QCustomPlot* HistoryCharts::PlotWidget() const { return parts_->plot; }

int HistoryCharts::PaneCount() const { return static_cast<int>(parts_->panes.size()); }

void HistoryCharts::SetTextLocale(const TextLocale* locale) {
  parts_->text_locale = locale;
  for (const auto& pane : parts_->panes) pane->SetTextLocale(locale);
}

// at() throws for a pane index out of range.
const HistoryPane& HistoryCharts::Pane(int pane) const { return *parts_->panes.at(static_cast<std::size_t>(pane)); }

void HistoryCharts::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width changes the pixel columns, so ViewChanged fires.
  ViewMoved();
}

void HistoryCharts::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Highlight));
  // The frame sits in the one-pixel layout margin and is drawn only while the widget has focus;
  // the focus handlers below repaint it.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void HistoryCharts::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void HistoryCharts::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

}  // namespace korvel

#include "moc_history_charts.cpp"
