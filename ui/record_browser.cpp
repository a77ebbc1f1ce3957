// The record browser: HScroll1 picks the record on show; ShowRecord makes
// its view, which the value boxes and the label row then show.
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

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
