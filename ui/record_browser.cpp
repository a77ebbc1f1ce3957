// The record browser: HScroll1 picks the record on show; ShowRecord writes
// its texts into the value boxes and the label row.
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "ui/main_window.h"

namespace korvel {

void MainWindow::ScrollChanged() {
  const int count = state_.decoding.records.RecordCount();
  if (count == 0) {
    // No record 0: the bar rests at 1, disabled, and the texts stay.
    const QSignalBlocker blocker(hscroll1_);
    hscroll1_->setRange(1, 1);
    hscroll1_->setEnabled(false);
    return;
  }
  hscroll1_->setEnabled(true);
  // A smaller maximum moves the position to it, which runs this again.
  hscroll1_->setMaximum(count);
  text2_->setText(QString("#%1 / %2").arg(hscroll1_->value()).arg(hscroll1_->maximum()));
  ShowRecord();
}

void MainWindow::ShowRecord() {
  const RecordStore& records = state_.decoding.records;
  const int position = hscroll1_->value();
  if (position < 1 || position > records.RecordCount()) return;  // nothing to show
  const TelemetryRecord& record = records.At(position);
  for (int i = 0; i < kChannelCount; ++i) {
    const auto ch = static_cast<std::size_t>(i);
    text1_[ch]->setText(FromBytes(DisplayText(ChannelTable[ch], record.Value[ch], state_.locale)));
    text1_[ch]->setCursorPosition(0);
  }
  label1_->setText(FromBytes(record.Path));
  label4_->setText("OBC Time: " + FromBytes(record.ObcTime));
  label6_->setText(FromBytes(record.RxTime));
}

}  // namespace korvel
