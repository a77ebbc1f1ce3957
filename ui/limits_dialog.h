// The limits of the 21 channels in a table: red low, yellow low, yellow
// high, red high; an empty cell for a bound a channel lacks, numbers in the
// locale's form (a point is taken too). OK checks every cell and names the
// first wrong one; the owner then writes and applies the limits.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "decode/text_format.h"
#include "history/limits.h"

class QLabel;
class QTableWidget;

namespace korvel {

class LimitsDialog : public QDialog {
  Q_OBJECT
 public:
  enum Column { kRedLow, kYellowLow, kYellowHigh, kRedHigh, kColumns };

  // `apply` takes the limits the cells hold and answers with a complaint
  // (the file could not be written), empty when they were applied.
  LimitsDialog(const TextLocale& locale, std::function<QString(const Limits&)> apply, QWidget* parent = nullptr);

  // The cells filled from `limits`, then shown.
  void Open(const Limits& limits);
  void accept() override;

  QTableWidget* Table() const { return table_; }
  QString Message() const;

  // The limits the cells hold, or none with `complaint` naming the cell
  // and what is wrong.
  std::optional<Limits> CellLimits(QString& complaint) const;

 private:
  const TextLocale& locale_;
  std::function<QString(const Limits&)> apply_;
  QTableWidget* table_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace korvel
