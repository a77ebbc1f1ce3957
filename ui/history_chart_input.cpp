// The history charts' pointer and keys: wheel zoom, drag pan, Shift+drag
// selects a range, a click shows a record, a double-click shows all, the
// cross-hair follows the pointer or the arrow keys, a right-click offers a
// pane's value axis, a table column's header dropped adds its channel.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QToolTip>
#include <cmath>

#include "ui/history_chart_parts.h"
#include "ui/history_pane_range.h"

namespace korvel {

namespace {

// One wheel notch (120 eighths of a degree) zooms in or out by this, as the
// main window's chart does; +/- step by it too.
constexpr double kWheelZoom = 0.8;
// A Shift+drag narrower than this is a click, not a range.
constexpr int kNarrowestBand = 3;

std::optional<int> DroppedChannel(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(kChannelMimeType)) return std::nullopt;
  bool number = false;
  const int channel = QString::fromLatin1(data->data(kChannelMimeType)).trimmed().toInt(&number);
  if (!number || channel < 0 || channel >= kChannelCount) return std::nullopt;
  return channel;
}

}  // namespace

bool HistoryCharts::eventFilter(QObject* watched, QEvent* event) {
  Parts& p = *parts_;
  if (watched != p.plot) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ToolTip:
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Leave:
      break;
    default:
      // Among them the plot's children leaving while a pane goes.
      return false;
  }
  QCPAxis* key_axis = p.KeyAxis();
  switch (event->type()) {
    case QEvent::ToolTip: {
      // The full title of a pane whose title is elided.
      const auto* help = static_cast<QHelpEvent*>(event);
      for (const auto& pane : p.panes) {
        if (pane->TitleArea().contains(help->pos()) && pane->ShownTitle() != pane->Title()) {
          QToolTip::showText(help->globalPos(), pane->Title(), p.plot);
          return true;
        }
      }
      QToolTip::hideText();
      return true;
    }
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      const double notches = wheel->angleDelta().y() / 120.0;
      if (key_axis && notches != 0) ZoomAt(key_axis->pixelToCoord(wheel->position().x()), std::pow(kWheelZoom, notches));
      return true;
    }
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint point = mouse->position().toPoint();
      setFocus(Qt::MouseFocusReason);
      if (mouse->button() == Qt::RightButton) {
        const int pane = p.PaneAt(point);
        if (pane >= 0) ShowPaneMenu(pane, mouse->globalPosition().toPoint());
        return true;
      }
      if (mouse->button() != Qt::LeftButton || !key_axis) return false;
      // A second press that is no double-click: the click before counts now.
      if (p.click_timer->isActive()) EmitPendingClick();
      p.press_point = point;
      p.press_view = p.view;
      p.drag = (mouse->modifiers() & Qt::ShiftModifier) ? Parts::Drag::kBand : Parts::Drag::kPress;
      p.band_start = key_axis->pixelToCoord(point.x());
      return true;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint point = mouse->position().toPoint();
      if (!key_axis) return false;
      const double key = key_axis->pixelToCoord(point.x());
      if (p.drag == Parts::Drag::kBand) {
        p.overlay.selection = QCPRange(std::min(p.band_start, key), std::max(p.band_start, key));
      } else if (p.drag != Parts::Drag::kNone) {
        const QPoint moved = point - p.press_point;
        if (p.drag == Parts::Drag::kPress && moved.manhattanLength() < QApplication::startDragDistance()) return true;
        p.drag = Parts::Drag::kPan;
        const double keys_per_pixel = p.press_view.size() / std::max(1, key_axis->axisRect()->width());
        SetView(p.press_view.lower - moved.x() * keys_per_pixel, p.press_view.upper - moved.x() * keys_per_pixel);
      }
      // The cross-hair at the pointer, with the values of the nearest row.
      const bool inside = p.PaneAt(point) >= 0;
      p.overlay.crosshair_key = inside ? std::optional<double>(key) : std::nullopt;
      p.overlay.crosshair_row = inside ? p.NearestRow(key) : -1;
      p.plot->layer("overlay")->replot();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || p.drag == Parts::Drag::kNone || !key_axis) return false;
      const Parts::Drag drag = p.drag;
      p.drag = Parts::Drag::kNone;
      const int width = std::abs(mouse->position().toPoint().x() - p.press_point.x());
      if (drag == Parts::Drag::kBand && width >= kNarrowestBand) {
        ViewMoved();  // the selection is the range the statistics count
        return true;
      }
      if (drag == Parts::Drag::kPan) return true;
      // A click: it clears a selection and, once no double-click follows,
      // shows the nearest record.
      if (p.overlay.selection) {
        p.overlay.selection.reset();
        p.plot->layer("overlay")->replot();
        ViewMoved();
      }
      const int row = p.NearestRow(key_axis->pixelToCoord(mouse->position().x()));
      if (row >= 0) {
        p.pending_click = p.index.RecordOfRow(p.order, row);
        p.click_timer->start(QApplication::doubleClickInterval());
      }
      return true;
    }
    case QEvent::MouseButtonDblClick:
      p.click_timer->stop();
      p.pending_click = 0;
      p.drag = Parts::Drag::kNone;
      p.overlay.selection.reset();
      ShowAll();
      return true;
    case QEvent::Leave:
      p.overlay.crosshair_key.reset();
      p.plot->layer("overlay")->replot();
      return false;
    default:
      return false;
  }
}

void HistoryCharts::EmitPendingClick() {
  Parts& p = *parts_;
  p.click_timer->stop();
  const int record = p.pending_click;
  p.pending_click = 0;
  if (record > 0) emit RecordClicked(record);
}

void HistoryCharts::keyPressEvent(QKeyEvent* event) {
  Parts& p = *parts_;
  const int modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier) return QWidget::keyPressEvent(event);
  const double centre = (p.view.lower + p.view.upper) / 2;
  switch (event->key()) {
    case Qt::Key_Home:
      ShowAll();
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      ZoomAt(centre, kWheelZoom);
      break;
    case Qt::Key_Minus:
      ZoomAt(centre, 1 / kWheelZoom);
      break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const int step = event->key() == Qt::Key_Right ? 1 : -1;
      const int row = p.overlay.crosshair_row >= 0
                          ? p.overlay.crosshair_row + step
                          : (step > 0 ? FirstRowInView() : LastRowInView());
      MoveCrosshair(row);
      break;
    }
    case Qt::Key_Escape:
      if (!p.overlay.selection) return QWidget::keyPressEvent(event);
      p.overlay.selection.reset();
      p.plot->layer("overlay")->replot();
      ViewMoved();
      break;
    default:
      return QWidget::keyPressEvent(event);
  }
  event->accept();
}

void HistoryCharts::MoveCrosshair(int row) {
  Parts& p = *parts_;
  const int rows = p.index.RowCount(p.order);
  if (rows == 0) return;
  row = std::clamp(row, 0, rows - 1);
  const double key = p.index.KeyOfRow(p.order, row);
  p.overlay.crosshair_row = row;
  p.overlay.crosshair_key = key;
  if (!p.view.contains(key)) {
    // The view follows the cross-hair by whole views' steps of half.
    const double shift = key < p.view.lower ? key - p.view.lower - p.view.size() / 2
                                            : key - p.view.upper + p.view.size() / 2;
    PanBy(shift);
    return;
  }
  p.plot->layer("overlay")->replot();
}

void HistoryCharts::ShowPaneMenu(int pane, const QPoint& global) {
  const HistoryPane& shown = Pane(pane);
  QMenu menu(this);
  QAction* lock = menu.addAction(tr("Lock value axis"));
  lock->setCheckable(true);
  lock->setChecked(shown.Locked());
  QAction* range = menu.addAction(tr("Set value range..."));
  QAction* fit = menu.addAction(tr("Fit to data"));
  QAction* chosen = menu.exec(global);
  if (chosen == lock) {
    LockValueAxis(pane, lock->isChecked());
  } else if (chosen == range) {
    const QCPRange now = shown.ValueAxis()->range();
    if (const std::optional<QCPRange> wanted = AskValueRange(this, shown.Title(), now)) {
      SetValueRange(pane, wanted->lower, wanted->upper);
    }
  } else if (chosen == fit) {
    FitValueAxis(pane);
  }
}

void HistoryCharts::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedChannel(event->mimeData())) event->acceptProposedAction();
}

void HistoryCharts::dropEvent(QDropEvent* event) {
  const std::optional<int> channel = DroppedChannel(event->mimeData());
  if (!channel) return;
  event->acceptProposedAction();
  emit ChannelDropped(*channel);
}

}  // namespace korvel
