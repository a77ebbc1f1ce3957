#include "decode/text_format.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

const TextLocale kC;                            // "." and yyyy-MM-dd HH:mm:ss
const TextLocale kGerman(',', "dd.MM.yyyy HH:mm:ss");
const TextLocale kUs('.', "M/d/yyyy h:mm:ss AP");

TEST(UnixToDate, CoversTheWholeUnsigned32BitRange) {
  const std::pair<double, DateTime> cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {1549933184, {2019, 2, 12, 0, 59, 44}},
      {2147483647, {2038, 1, 19, 3, 14, 7}},
      {2147483648.0, {2038, 1, 19, 3, 14, 8}},
      {4294967295.0, {2106, 2, 7, 6, 28, 15}},
      {951782400, {2000, 2, 29, 0, 0, 0}},     // leap day of a century leap year
      {4107542400.0, {2100, 3, 1, 0, 0, 0}},   // 2100 is not a leap year
      {86399, {1970, 1, 1, 23, 59, 59}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {253402300799.0, {9999, 12, 31, 23, 59, 59}},
  };
  for (const auto& [seconds, expected] : cases) {
    const auto date = UnixToDate(seconds);
    ASSERT_TRUE(date.has_value()) << seconds;
    EXPECT_EQ(*date, expected) << seconds;
  }
}

TEST(UnixToDate, GivesNoValueWhereNoDateCanBeFormed) {
  for (double seconds : {253402300800.0, -62135596801.0, 1e300, -1e300,
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(UnixToDate(seconds).has_value()) << seconds;
  }
}

TEST(DateText, FollowsTheLocalePattern) {
  EXPECT_EQ(DateText(UnixToDate(0), kC), "1970-01-01 00:00:00");
  EXPECT_EQ(DateText(UnixToDate(1549933184), kC), "2019-02-12 00:59:44");
  EXPECT_EQ(DateText(UnixToDate(2147483647), kC), "2038-01-19 03:14:07");
  EXPECT_EQ(DateText(UnixToDate(4294967295.0), kC), "2106-02-07 06:28:15");
  EXPECT_EQ(DateText(UnixToDate(1549933184), kGerman), "12.02.2019 00:59:44");
  EXPECT_EQ(DateText(UnixToDate(1549933184), kUs), "2/12/2019 12:59:44 AM");
  EXPECT_EQ(DateText(UnixToDate(1549978384), kUs), "2/12/2019 1:33:04 PM");
  EXPECT_EQ(DateText(std::nullopt, kC), "");
  const TextLocale quoted('.', "d 'de' MMM 'o''clock' yyyy''HH");
  EXPECT_EQ(DateText(UnixToDate(0), quoted), "1 de 01 o'clock 1970'00");
}

TEST(DateText, PatternFromLocaleFormatsHasFourDigitYearsAndSeconds) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"yyyy-MM-dd", "HH:mm", "yyyy-MM-dd HH:mm:ss"},
      {"dd.MM.yy", "HH:mm", "dd.MM.yyyy HH:mm:ss"},
      {"M/d/yy", "h:mm AP", "M/d/yyyy h:mm:ss AP"},
      {"d/M/yyyy", "HH:mm:ss t", "d/M/yyyy HH:mm:ss"},
      {"dd/MM/yyyy", "H'h'mm", "dd/MM/yyyy H'h'mm:ss"},
  };
  for (const auto& [date, time, expected] : cases) {
    EXPECT_EQ(MakeDateTimePattern(date, time), expected) << date << " + " << time;
  }
}

TEST(NumberText, ShortestTextUpToFifteenSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"}, {-0.0, "0"}, {7.401, "7.401"}, {8.5, "8.5"}, {-22300, "-22300"},
      {4294967295.0, "4294967295"}, {195.6037, "195.6037"}, {-4830.27545, "-4830.27545"},
      {0.1 + 0.2, "0.3"}, {1.0 / 3.0, "0.333333333333333"}, {58.87, "58.87"},
      {65535.0 * 65535.0 * 5.887e-5, "252837.00856575"}, {123456789012345.0, "123456789012345"},
      {5.887e-5, "5.887e-05"}, {1e15, "1e+15"}, {-152, "-152"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(NumberText(value, kC), text) << value;
  EXPECT_EQ(NumberText(8.5, kGerman), "8,5");
  EXPECT_EQ(NumberText(-0.25, kGerman), "-0,25");
  EXPECT_EQ(NumberText(1234567, kGerman), "1234567") << "no grouping";
}

TEST(NumberText, TwoDecimalsFormRoundsAndDropsTrailingZeros) {
  const std::pair<double, const char*> cases[] = {
      {195.6037, "195.6"}, {-4830.27545, "-4830.28"}, {-32, "-32"}, {58.87, "58.87"},
      {0, "0"}, {-0.001, "0"}, {0.004, "0"}, {0.006, "0.01"}, {-22300, "-22300"},
      {2.5, "2.5"}, {10.10, "10.1"}, {99.999, "100"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(TwoDecimalsText(value, kC), text) << value;
  EXPECT_EQ(TwoDecimalsText(195.6037, kGerman), "195,6");
}

}  // namespace
}  // namespace korvel
