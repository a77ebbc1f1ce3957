// The statistics of the rows in view, a line per channel: count, minimum
// and maximum with the reception time of the record holding them, mean,
// standard deviation, last value and how many values were out of limits.
#pragma once

#include <QWidget>

#include "decode/record_store.h"
#include "decode/text_format.h"
#include "history/history_index.h"

class QLabel;
class QTableWidget;

namespace korvel {

class HistoryStatistics : public QWidget {
  Q_OBJECT
 public:
  enum Column { kCount, kMinimum, kMinimumAt, kMaximum, kMaximumAt, kMean, kDeviation, kLast, kOutOfLimits, kColumns };

  HistoryStatistics(const RecordStore& records, const TextLocale& locale, QWidget* parent = nullptr);

  // `range` says which rows these are ("records 1 to 500").
  void Show(const RangeStatistics& statistics, const QString& range);
  // What a cell shows, for the tests.
  QString Text(int channel, Column column) const;

 private:
  QString ValueText(int channel, double value) const;
  QString WhereText(int record) const;

  const RecordStore& records_;
  const TextLocale& locale_;
  QLabel* range_ = nullptr;
  QTableWidget* table_ = nullptr;
};

}  // namespace korvel
