/*
 * Turns a channel's exact integer sums into statistics in value units. ValueOfInteger maps an
 * integer, or a mean of them, to the channel's value, and Scale gives the value's change per unit
 * of the integer. StatisticsOfSums combines them: the mean goes through the conversion, the
 * deviation is the integer deviation times the slope's size, and minimum and maximum swap ends
 * when the slope is negative.
 */
#include "history/channel_moments.h"

#include <cmath>

namespace korvel {

double ValueOfInteger(int channel, double integer) {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  // The integer already is the reading squared.
  if (c.conversion == Conversion::kSquareScaled) return integer * c.factor;
  return Convert(c, integer);
}

namespace {

// How much the value moves per unit of the integer.
double Scale(int channel) {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  switch (c.conversion) {
    case Conversion::kRaw: return 1;
    // The slope is the reciprocal of the factor here, so a negative factor still makes the value
    // fall.
    case Conversion::kDivide: return 1 / c.factor;
    case Conversion::kLinear:
    case Conversion::kSquareScaled: return c.factor;
  }
  return 1;
}

}  // namespace

bool ValueFalls(int channel) { return Scale(channel) < 0; }

ChannelStatistics StatisticsOfSums(int channel, const ChannelSums& sums) {
  ChannelStatistics out;
  out.count = sums.count;
  // With no rows only the count is set, and the other fields keep their defaults.
  if (sums.count == 0) return out;
  const auto n = static_cast<long double>(sums.count);
  const long double mean = static_cast<long double>(sums.sum) / n;
  // n * sum(x^2) - sum(x)^2 is exact in 128 bits and never negative.
  const Int128 spread = static_cast<Int128>(sums.count) * sums.sum_of_squares - sums.sum * sums.sum;
  const long double variance = static_cast<long double>(spread) / (n * n);
  out.mean = ValueOfInteger(channel, static_cast<double>(mean));
  // The value is affine in the integer, so its deviation is the integer's scaled by the slope's
  // magnitude: an integer deviation of 4 with a slope of -0.5 gives 2.
  out.standard_deviation = static_cast<double>(std::sqrt(variance)) * std::fabs(Scale(channel));
  const bool falls = ValueFalls(channel);
  // For a falling channel the greatest integer gives the smallest value, so the extremes and their
  // rows swap.
  out.minimum = ValueOfInteger(channel, static_cast<double>(falls ? sums.greatest : sums.least));
  out.minimum_record = static_cast<int>(falls ? sums.greatest_row : sums.least_row);
  out.maximum = ValueOfInteger(channel, static_cast<double>(falls ? sums.least : sums.greatest));
  out.maximum_record = static_cast<int>(falls ? sums.least_row : sums.greatest_row);
  return out;
}

}  // namespace korvel
