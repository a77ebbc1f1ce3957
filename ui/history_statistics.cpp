/*
 * Fills a table that has one row per channel and one column per Column value. The constructor
 * creates every cell once, and Show only rewrites their texts. Show takes statistics already
 * computed for a range of rows, plus a text naming that range. Values are formatted through the
 * channel table's display form and the locale, and the records holding a minimum or maximum become
 * their reception time or "#n". Means and deviations are cut to six significant digits.
 */
#include "ui/history_statistics.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "decode/beacon.h"
#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "ui/history_table_model.h"

namespace korvel {

namespace {

// Means and deviations with more digits than the readings hold say nothing.
constexpr int kSignificantDigits = 6;

// Rounds to `digits` significant digits by scaling the leading digit to the 10^(digits-1) place:
// 1234.5678 with 6 digits has floor(log10) = 3, so scale = 10^2, round(123456.78) = 123457, and
// dividing gives 1234.57. Zero, infinities and NaN are returned unchanged because log10 of them
// gives no usable exponent.
double Rounded(double value, int digits) {
  if (value == 0 || !std::isfinite(value)) return value;
  const double scale = std::pow(10.0, digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(value)))));
  return std::round(value * scale) / scale;
}

}  // namespace

HistoryStatistics::HistoryStatistics(const RecordStore& records, const TextLocale& locale, QWidget* parent)
    : QWidget(parent), records_(records), locale_(locale) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  range_ = new QLabel(this);
  range_->setObjectName("HistoryStatisticsRange");
  range_->setTextFormat(Qt::PlainText);
  range_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // long texts never widen the window
  // Every cell gets an item right here, so Show and Text can call item() without checking for
  // null.
  table_ = new QTableWidget(kChannelCount, kColumns, this);
  table_->setObjectName("HistoryStatisticsTable");
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setHorizontalHeaderLabels({"Count", "Minimum", "at", "Maximum", "at", "Mean", "Std. deviation", "Last",
                                     "Out of limits"});
  for (int channel = 0; channel < kChannelCount; ++channel) {
    auto* header = new QTableWidgetItem(HistoryTableModel::ChannelHeader(channel));
    header->setToolTip(header->text());
    table_->setVerticalHeaderItem(channel, header);
    for (int column = 0; column < kColumns; ++column) {
      auto* item = new QTableWidgetItem;
      // The two "at" columns hold reception times and are left-aligned like text; every numeric
      // column is right-aligned.
      item->setTextAlignment(column == kMinimumAt || column == kMaximumAt ? Qt::AlignLeft | Qt::AlignVCenter
                                                                           : Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(channel, column, item);
    }
  }
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);  // all 21 in little room
  // Row headers are capped at the width of a long sample caption plus 12 pixels; longer captions
  // are elided on the right, and the whole text stays in the tooltip.
  table_->verticalHeader()->setMaximumWidth(fontMetrics().horizontalAdvance("Filesystem last Err [mA]") + 12);
  table_->verticalHeader()->setTextElideMode(Qt::ElideRight);
  layout->addWidget(range_);
  layout->addWidget(table_, 1);
}

QString HistoryStatistics::ValueText(int channel, double value) const {
  return FromLocaleText(DisplayText(ChannelTable[static_cast<std::size_t>(channel)], value, locale_));
}

QString HistoryStatistics::WhereText(int record) const {
  // Records are numbered from 1; outside 1..RecordCount the cell stays empty. A record with an
  // empty reception time shows as "#" and its number, such as "#42".
  if (record < 1 || record > records_.RecordCount()) return {};
  const std::string_view time = records_.At(record).RxTime.view();
  return time.empty() ? QString("#%1").arg(record) : FromBytes(time);
}

void HistoryStatistics::Show(const RangeStatistics& statistics, const QString& range) {
  range_->setText(range);
  range_->setToolTip(range);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const ChannelStatistics& s = statistics[static_cast<std::size_t>(channel)];
    // A channel without values in the range shows only its count of 0; every other cell is
    // emptied, so figures from the previous range do not linger.
    const bool any = s.count > 0;
    const auto set = [&](Column column, const QString& text) { table_->item(channel, column)->setText(text); };
    set(kCount, QString::number(s.count));
    set(kMinimum, any ? ValueText(channel, s.minimum) : QString());
    set(kMinimumAt, any ? WhereText(s.minimum_record) : QString());
    set(kMaximum, any ? ValueText(channel, s.maximum) : QString());
    set(kMaximumAt, any ? WhereText(s.maximum_record) : QString());
    // A mean of dates is a date; of numbers, rounded to what they can say.
    const bool date = ChannelTable[static_cast<std::size_t>(channel)].form == DisplayForm::kDate;
    set(kMean, !any ? QString()
                    : date ? ValueText(channel, s.mean)
                           : FromLocaleText(NumberText(Rounded(s.mean, kSignificantDigits), locale_)));
    set(kDeviation, any ? FromLocaleText(NumberText(Rounded(s.standard_deviation, kSignificantDigits), locale_))
                        : QString());
    set(kLast, any ? ValueText(channel, s.last) : QString());
    set(kOutOfLimits, any ? QString::number(s.out_of_limits) : QString());
  }
  // Columns take their widths again from the new texts on every call.
  table_->resizeColumnsToContents();
}

QString HistoryStatistics::Text(int channel, Column column) const { return table_->item(channel, column)->text(); }

}  // namespace korvel

#include "moc_history_statistics.cpp"
