// The chart's value axis: ticks that suit the channel's numbers, and labels
// that never repeat.
#pragma once

#include <qcustomplot.h>

#include <optional>

namespace korvel {

enum class ValueKind {
  kReal,     // any numbers
  kWhole,    // every value a whole number: whole steps
  kSeconds,  // seconds since 1970: dates and times
};

struct AxisTicks {
  QVector<double> ticks;
  QVector<QString> labels;
};

// About `wanted` ticks over [lower, upper] at a round step (1, 2 or 5 times
// a power of ten; whole numbers at least 1; seconds at whole minutes, hours
// or days), each label distinct. With `only`, that one tick and no other:
// a constant shows its value once.
AxisTicks ValueAxisTicks(double lower, double upper, int wanted, ValueKind kind, const QLocale& locale,
                         const QVector<double>& only = {});

// A value's full text for labels and the tooltip: the shortest text that
// reads back as the same number; seconds also as the date and time (UTC).
QString ValueText(double value, ValueKind kind, const QLocale& locale);

class ValueTicker : public QCPAxisTicker {
 public:
  void SetKind(ValueKind kind) { kind_ = kind; }
  ValueKind Kind() const { return kind_; }
  // Fixed ticks (a constant view), or none for round steps.
  void SetOnly(QVector<double> only) { only_ = std::move(only); }

  void generate(const QCPRange& range, const QLocale& locale, QChar format, int precision, QVector<double>& ticks,
                QVector<double>* sub_ticks, QVector<QString>* labels) override;

 private:
  ValueKind kind_ = ValueKind::kReal;
  QVector<double> only_;
};

}  // namespace korvel
