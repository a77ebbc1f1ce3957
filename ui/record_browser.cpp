// The record browser: HScroll1 picks the record on show; ShowRecord makes
// its view, which the value boxes and the label row then show.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "export/tlm_report.h"
#include "ui/main_window.h"

namespace korvel {

void MainWindow::ScrollChanged() {
  const int count = state_.decoding.records.RecordCount();
  if (count == 0) {
    // No record 0: the bar rests at 1, disabled, and nothing of an earlier
    // load is left to pass for a record of this one.
    const QSignalBlocker blocker(record_scroll_);
    record_scroll_->setRange(1, 1);
    record_scroll_->setEnabled(false);
    ShowNoRecord();
    return;
  }
  record_scroll_->setEnabled(true);
  // A smaller maximum moves the position to it, which runs this again.
  record_scroll_->setMaximum(count);
  record_counter_->setText(QString("#%1 / %2").arg(record_scroll_->value()).arg(record_scroll_->maximum()));
  ShowRecord();
}

bool MainWindow::StepRecords(const QKeyEvent& key) {
  if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;  // Shift+Left selects
  const int count = state_.decoding.records.RecordCount();
  const int position = record_scroll_->value();
  const int page = std::max(1, count / 10);
  int target = 0;
  switch (key.key()) {
    case Qt::Key_Left: target = position - 1; break;
    case Qt::Key_Right: target = position + 1; break;
    case Qt::Key_PageUp: target = position - page; break;
    case Qt::Key_PageDown: target = position + page; break;
    case Qt::Key_Home: target = 1; break;
    case Qt::Key_End: target = count; break;
    default: return false;
  }
  if (count > 0 && !load_running_) record_scroll_->setValue(std::clamp(target, 1, count));
  return true;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (!StepRecords(*event)) QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The record keys act wherever the focus is: before a value box moves its
  // cursor, a button the group's check or the scroll bar by its own steps.
  if (event->type() == QEvent::KeyPress && StepRecords(static_cast<const QKeyEvent&>(*event))) return true;
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::ShowNoRecord() {
  shown_ = ViewOfRecord(nullptr, state_.locale);
  ShowView();
  record_counter_->clear();
}

void MainWindow::ShowRecord() {
  const RecordStore& records = state_.decoding.records;
  const int position = record_scroll_->value();
  if (position < 1 || position > records.RecordCount()) return;  // nothing to show
  shown_ = ViewOfRecord(&records.At(position), state_.locale);
  ShowView();
}

}  // namespace korvel
