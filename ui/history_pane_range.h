// "Set value range...": the low and high end of a pane's value axis, typed
// in the locale's number form.
#pragma once

#include <qcustomplot.h>

#include <QString>
#include <optional>

class QWidget;

namespace korvel {

// Low and high read from the two texts; a message instead when either is
// no number or low is not below high.
struct RangeAnswer {
  std::optional<QCPRange> range;
  QString problem;
};
RangeAnswer ReadValueRange(const QString& low, const QString& high, const QLocale& locale);

// Asks, starting from `current`; none when cancelled. The dialog stays open
// with the problem shown until the range is good or the user cancels.
std::optional<QCPRange> AskValueRange(QWidget* parent, const QString& title, const QCPRange& current);

}  // namespace korvel
