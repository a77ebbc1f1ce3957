/*
 * Turns a left press on a channel's header into a drag once the pointer has moved the platform's
 * start-drag distance, except for a press near a section edge, where the header resizes instead.
 * The press records the channel and point, a move past the threshold builds the mime data and runs
 * the drag, and every release clears the pending channel, so a later move cannot start a drag.
 */
#include "ui/channel_header_view.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

#include "ui/history_charts.h"
#include "ui/history_table_model.h"

namespace korvel {

ChannelHeaderView::ChannelHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSortIndicatorShown(true);
  setTextElideMode(Qt::ElideRight);
}

bool ChannelHeaderView::OnEdge(int x) const {
  // The margin is the style's resize grip, measured inward from both edges of the section under
  // the pointer.
  const int margin = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
  const int section = logicalIndexAt(x);
  if (section < 0) return false;
  const int left = sectionViewportPosition(section);
  const int right = left + sectionSize(section);
  return x - left <= margin || right - x <= margin;
}

void ChannelHeaderView::mousePressEvent(QMouseEvent* event) {
  pressed_channel_ = -1;
  const int x = event->position().toPoint().x();
  if (event->button() == Qt::LeftButton && !OnEdge(x)) {
    pressed_channel_ = HistoryTableModel::ChannelOfColumn(logicalIndexAt(x));
    press_ = event->position().toPoint();
  }
  // The press always reaches the base header as well, so a plain click without a drag still sorts.
  QHeaderView::mousePressEvent(event);
}

void ChannelHeaderView::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_channel_ < 0 || !(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance()) {
    QHeaderView::mouseMoveEvent(event);
    return;
  }
  const int channel = pressed_channel_;
  // Cleared before the drag runs: one press starts at most one drag.
  pressed_channel_ = -1;
  auto* data = new QMimeData;
  data->setData(kChannelMimeType, QByteArray::number(channel));
  // The text part is the channel's header title, so a drop on a plain text target receives its
  // name.
  data->setText(model() ? model()->headerData(channel + HistoryTableModel::kFirstChannelColumn, Qt::Horizontal).toString()
                        : QString());
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // exec runs its own event loop until the drop or cancel, so the code below runs only once the
  // drag is over.
  drag->exec(Qt::CopyAction);
  // The press ends with the drag: a release far outside any section makes
  // the header forget it without sorting.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-10000, -10000), QPointF(-10000, -10000), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QHeaderView::mouseReleaseEvent(&release);
}

void ChannelHeaderView::mouseReleaseEvent(QMouseEvent* event) {
  pressed_channel_ = -1;
  QHeaderView::mouseReleaseEvent(event);
}

}  // namespace korvel

#include "moc_channel_header_view.cpp"
