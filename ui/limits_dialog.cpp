/*
 * A window-modal dialog edits four bounds for each channel in a table of text cells. Open fills
 * the cells from the given limits in the locale's number form and shows the dialog without
 * blocking. On OK, CellLimits parses and checks every cell, and the owner's apply callback writes
 * the result. Any complaint from either step shows in red, and the dialog stays open until the
 * callback answers with none.
 */
#include "ui/limits_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "ui/history_table_model.h"

namespace korvel {

namespace {

// Column names in Column order, used in complaints.
const char* const kColumnNames[] = {"red low", "yellow low", "yellow high", "red high"};

// Any column past kYellowHigh, kColumns included, maps to red_high.
std::optional<double>& Bound(ChannelLimits& limits, int column) {
  switch (column) {
    case LimitsDialog::kRedLow: return limits.red_low;
    case LimitsDialog::kYellowLow: return limits.yellow_low;
    case LimitsDialog::kYellowHigh: return limits.yellow_high;
    default: return limits.red_high;
  }
}

// A number as the user types it: the locale's separator or a point, a sign,
// an exponent; nothing else around it but blanks.
std::optional<double> ParseNumber(const QString& text, char separator) {
  // Replaces the locale's separator with a point, so with ',' as the separator " 1,5e3 " becomes
  // "1.5e3" and gives 1500; a typed point still works. A leading '+' is skipped because from_chars
  // refuses it. Trailing text, a value out of range, infinity and NaN all give nothing.
  std::string bytes = text.trimmed().toStdString();
  for (char& c : bytes) {
    if (c == separator) c = '.';
  }
  double value = 0;
  const char* begin = bytes.data();
  if (!bytes.empty() && bytes.front() == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, bytes.data() + bytes.size(), value);
  if (error != std::errc() || end != bytes.data() + bytes.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

LimitsDialog::LimitsDialog(const TextLocale& locale, std::function<QString(const Limits&)> apply, QWidget* parent)
    : QDialog(parent), locale_(locale), apply_(std::move(apply)) {
  setObjectName("LimitsDialog");
  setWindowTitle("Limits");
  // Window-modal: only the parent window is blocked while the dialog is open.
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel("Values below a low bound or above a high one are out of limits; "
                          "leave a cell empty for no bound.", this);
  hint->setWordWrap(true);
  table_ = new QTableWidget(kChannelCount, kColumns, this);
  table_->setObjectName("LimitsTable");
  table_->setHorizontalHeaderLabels({"Red low", "Yellow low", "Yellow high", "Red high"});
  for (int channel = 0; channel < kChannelCount; ++channel) {
    auto* header = new QTableWidgetItem(HistoryTableModel::ChannelHeader(channel));
    header->setToolTip(header->text());
    table_->setVerticalHeaderItem(channel, header);
    for (int column = 0; column < kColumns; ++column) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(channel, column, item);
    }
  }
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Row heights are fixed to the font height plus 6, so the height computed below holds for every
  // row.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  message_ = new QLabel(this);
  message_->setObjectName("LimitsMessage");
  message_->setWordWrap(true);
  QPalette red = message_->palette();
  red.setColor(QPalette::WindowText, QColor(192, 0, 0));
  message_->setPalette(red);
  message_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &LimitsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(hint);
  layout->addWidget(table_, 1);
  layout->addWidget(message_);
  layout->addWidget(buttons);
  // Every row shows without scrolling where the screen allows; on a small
  // screen the table scrolls and the buttons stay in sight.
  const int rows_height = table_->verticalHeader()->defaultSectionSize() * (kChannelCount + 1) + 8;
  // Rows are counted with one more for the header. With 20-px rows and 21 channels that is 20 × 22
  // + 8 = 448, plus 110 for the hint, message and buttons, giving 558. The width is at least 560,
  // and the size is then bounded by nine tenths of the parent's screen.
  QSize size(std::max(560, sizeHint().width()), rows_height + 110);
  if (const QScreen* screen = parent != nullptr ? parent->screen() : this->screen()) {
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  }
  resize(size);
}

void LimitsDialog::Open(const Limits& limits) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    // A bound that is absent leaves its cell empty, and a present one shows in the locale's form.
    // Leftover text from the last opening is always overwritten.
    ChannelLimits bounds = limits.channels[static_cast<std::size_t>(channel)];
    for (int column = 0; column < kColumns; ++column) {
      const std::optional<double>& bound = Bound(bounds, column);
      table_->item(channel, column)->setText(bound ? FromLocaleText(NumberText(*bound, locale_)) : QString());
    }
  }
  message_->clear();
  message_->hide();
  // open() returns at once and shows the dialog window-modal; the cells and focus are set after
  // it.
  open();
  table_->setFocus();
  table_->setCurrentCell(0, 0);
}

QString LimitsDialog::Message() const { return message_->text(); }

// Cells are checked row by row and left to right, and the first wrong one stops the check and
// becomes the current cell. Empty cells are skipped, so a bound is compared with the last filled
// one before it. For example, yellow low 5 and then red high 3 gives a complaint naming yellow
// low. Equal bounds are accepted because the test is strictly below.
std::optional<Limits> LimitsDialog::CellLimits(QString& complaint) const {
  Limits limits;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const QString name = FromBytes(ChannelTable[static_cast<std::size_t>(channel)].caption);
    ChannelLimits& bounds = limits.channels[static_cast<std::size_t>(channel)];
    int previous = -1;  // the last column with a bound
    for (int column = 0; column < kColumns; ++column) {
      const QString text = table_->item(channel, column)->text().trimmed();
      if (text.isEmpty()) continue;
      const std::optional<double> value = ParseNumber(text, locale_.DecimalSeparator());
      if (!value) {
        complaint = QString("%1, %2: \"%3\" is not a number").arg(name, kColumnNames[column], text);
        table_->setCurrentCell(channel, column);
        return std::nullopt;
      }
      if (previous >= 0 && *value < *Bound(bounds, previous)) {
        complaint = QString("%1, %2: %3 is below the %4 bound %5; the bounds must not decrease from red low to red high")
                        .arg(name, kColumnNames[column], text, kColumnNames[previous],
                             table_->item(channel, previous)->text().trimmed());
        table_->setCurrentCell(channel, column);
        return std::nullopt;
      }
      Bound(bounds, column) = *value;
      previous = column;
    }
  }
  return limits;
}

void LimitsDialog::accept() {
  QString complaint;
  const std::optional<Limits> limits = CellLimits(complaint);
  // The apply callback runs only when every cell parsed and the bounds are in order, so bad cells
  // never reach limits.ini.
  if (limits) complaint = apply_(*limits);
  // An empty complaint means the limits were applied: the message is cleared and the dialog
  // closes.
  if (complaint.isEmpty()) {
    message_->clear();
    message_->hide();
    QDialog::accept();
    return;
  }
  // The dialog stays open with the complaint shown, and focus returns to the table where
  // CellLimits may have moved the current cell.
  message_->setText(complaint);
  message_->show();
  table_->setFocus();
}

}  // namespace korvel

#include "moc_limits_dialog.cpp"
