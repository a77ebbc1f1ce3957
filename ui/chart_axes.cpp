/*
 * Builds the value axis's ticks and labels: 1, 2 or 5 times a power of ten for numbers, fixed
 * second steps up to twelve hours and whole days beyond for times, and whole years once a step
 * spans about 300 days. ValueAxisTicks chooses the step and labels each tick; ValueTicker hands
 * its result to QCustomPlot in place of the library's own ticks, with no sub-ticks. ValueText
 * gives the full text of a single value.
 */
#include "ui/chart_axes.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <cmath>

namespace korvel {

namespace {

constexpr double kDay = 86400;

// 1, 2 or 5 times a power of ten, nearest to `raw`.
double RoundStep(double raw) {
  // raw must be positive for the logarithm. For raw 0.037, power is 0.01 and mantissa 3.7, giving
  // 0.05; a mantissa of 7.5 or more rounds up to the next power.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double mantissa = raw / power;
  if (mantissa < 1.5) return power;
  if (mantissa < 3.5) return 2 * power;
  if (mantissa < 7.5) return 5 * power;
  return 10 * power;
}

double SecondsStep(double raw) {
  static constexpr std::array<double, 17> kSteps = {1,    2,    5,    10,    15,    30,    60,    120,  300,
                                                    600,  900,  1800, 3600,  7200,  10800, 21600, 43200};
  for (double step : kSteps) {
    if (step >= raw) return step;
  }
  // Past twelve hours the step is whole days and never less than one: raw 100000 s is 1.16 days,
  // rounded to 1, so the step is 86400.
  return std::max(1.0, RoundStep(raw / kDay)) * kDay;
}

std::optional<QDateTime> DateOf(double seconds) {
  // QDateTime's own range is wider; this keeps to four-digit years.
  if (!std::isfinite(seconds) || seconds < -62135596800.0 || seconds > 253402300799.0) return std::nullopt;
  // floor puts a fractional second, negative ones included, on the earlier whole second.
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)), Qt::UTC);
}

QString SecondsLabel(double seconds, double step, const QLocale& locale) {
  const std::optional<QDateTime> date = DateOf(seconds);
  // Outside the four-digit years a tick shows the bare count of seconds.
  if (!date) return locale.toString(seconds, 'f', 0);
  if (step >= kDay) return date->toString("yyyy-MM-dd");
  // Day steps show only the date; minute steps drop the seconds.
  return date->toString(step >= 60 ? "yyyy-MM-dd\nhh:mm" : "yyyy-MM-dd\nhh:mm:ss");
}

// Enough decimals to tell ticks one step apart.
QString NumberLabel(double value, double step, double largest, const QLocale& locale) {
  // The small bias keeps a logarithm that comes out a hair below a whole number on that number.
  const int step_digit = static_cast<int>(std::floor(std::log10(step) + 1e-9));
  if (largest >= 1e12 || step < 1e-6) {
    const int lead = largest > 0 ? static_cast<int>(std::floor(std::log10(largest))) : step_digit;
    // Significant digits from the largest value's leading digit down to the step's: largest 3e12
    // with step 1e11 gives 12 - 11 + 1 = 2.
    return locale.toString(value, 'g', std::max(1, lead - step_digit + 1));
  }
  if (std::abs(value) < step / 2) value = 0;  // no "-0"
  // A step of 0.05 has step_digit -2 and so two decimals; steps of 1 or more show none.
  return locale.toString(value, 'f', std::max(0, -step_digit));
}

}  // namespace

QString ValueText(double value, ValueKind kind, const QLocale& locale) {
  // Fifteen digits, all a double holds for sure: a value computed as
  // 17.95 or a tick at -112.01 is not shown as 17.94999999999999.
  QString text = locale.toString(value, 'g', 15);
  // Below 1e15 a whole value is written in full without an exponent; larger ones keep the 'g'
  // text.
  if (kind == ValueKind::kWhole && std::abs(value) < 1e15) text = locale.toString(value, 'f', 0);
  if (kind == ValueKind::kSeconds) {
    if (const std::optional<QDateTime> date = DateOf(value)) {
      text = locale.toString(value, 'f', 0) + " (" + date->toString("yyyy-MM-dd hh:mm:ss") + ")";
    }
  }
  return text;
}

AxisTicks ValueAxisTicks(double lower, double upper, int wanted, ValueKind kind, const QLocale& locale,
                         const QVector<double>& only) {
  AxisTicks result;
  // Fixed ticks are used whatever the range, even an empty one.
  if (!only.isEmpty()) {
    for (double value : only) {
      result.ticks.append(value);
      result.labels.append(kind == ValueKind::kSeconds && DateOf(value)
                               ? DateOf(value)->toString("yyyy-MM-dd\nhh:mm:ss")
                               : ValueText(value, kind, locale));
    }
    return result;
  }
  // An empty, reversed, NaN or infinite range gives no ticks at all.
  if (!(upper > lower) || !std::isfinite(upper - lower)) return result;
  const double raw = (upper - lower) / std::max(1, wanted);
  if (kind == ValueKind::kSeconds && raw >= 300 * kDay && DateOf(lower) && DateOf(upper)) {
    // Whole years: the first of January of every n-th year.
    const int years = static_cast<int>(std::max(1.0, RoundStep(raw / (365.25 * kDay))));
    const int first_year = DateOf(lower)->date().year();
    const int last_year = DateOf(upper)->date().year();
    // Starts at the first multiple of `years`: first_year 2013 with years 5 gives 2013 + (5 - 3) %
    // 5 = 2015.
    for (int year = first_year + ((years - first_year % years) % years); year <= last_year; year += years) {
      const double tick = static_cast<double>(QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
      // The first of January of the first year usually lies before `lower`, and that tick is
      // skipped.
      if (tick < lower || tick > upper) continue;
      result.ticks.append(tick);
      result.labels.append(QString::number(year));
    }
    return result;
  }
  double step = kind == ValueKind::kSeconds ? SecondsStep(raw) : RoundStep(raw);
  if (kind == ValueKind::kWhole) step = std::max(step, 1.0);
  const double largest = std::max(std::abs(lower), std::abs(upper));
  // k counts steps from zero, so every tick is a multiple of the step: lower 12 with step 5 starts
  // at k = 3, the tick 15.
  for (double k = std::ceil(lower / step); k * step <= upper; ++k) {
    const double tick = k * step;
    result.ticks.append(tick);
    if (kind == ValueKind::kSeconds) {
      result.labels.append(SecondsLabel(tick, step, locale));
    } else if (kind == ValueKind::kWhole) {
      result.labels.append(locale.toString(tick, 'f', 0));
    } else {
      result.labels.append(NumberLabel(tick, step, largest, locale));
    }
    if (result.ticks.size() > 1000) break;  // a degenerate range, not a chart
  }
  return result;
}

void ValueTicker::generate(const QCPRange& range, const QLocale& locale, QChar, int, QVector<double>& ticks,
                           QVector<double>* sub_ticks, QVector<QString>* labels) {
  // The format and precision that QCustomPlot passes are not used; labels come from ValueAxisTicks
  // alone.
  AxisTicks made = ValueAxisTicks(range.lower, range.upper, tickCount(), kind_, locale, only_);
  ticks = made.ticks;
  if (sub_ticks) sub_ticks->clear();
  if (labels) *labels = made.labels;
}

}  // namespace korvel
