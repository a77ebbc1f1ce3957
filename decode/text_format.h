// Number and date texts in the user's locale, without touching the process
// locale: the caller describes the locale in a TextLocale value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// A calendar date and time of day, without any time zone.
struct DateTime {
  std::int32_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The decimal separator and the date-time pattern of a locale. The pattern
// uses the tokens of Qt's date formats (yyyy yy MM M dd d HH H hh h mm m ss s
// AP ap A a, text in single quotes, '' for a quote); anything else is copied.
class TextLocale {
 public:
  // The C/POSIX locale: "." and yyyy-MM-dd HH:mm:ss.
  TextLocale() : TextLocale('.', "yyyy-MM-dd HH:mm:ss") {}
  TextLocale(char decimal_separator, std::string_view date_time_pattern);

  char DecimalSeparator() const { return decimal_separator_; }
  const std::string& DateTimePattern() const { return pattern_; }

  void AppendDateText(const DateTime& date, std::string& out) const;

 private:
  enum class Field : std::uint8_t {
    kLiteral, kYear4, kYear2, kMonth, kMonth2, kDay, kDay2,
    kHour24, kHour24_2, kHour12, kHour12_2, kMinute, kMinute2,
    kSecond, kSecond2, kAmPmUpper, kAmPmLower,
  };
  struct Token {
    Field field;
    std::string literal;
  };

  char decimal_separator_;
  std::string pattern_;
  std::vector<Token> tokens_;  // the pattern, parsed once
};

// A locale's short date and time patterns turned into the date text's
// pattern: the year always has four digits and the time always shows
// seconds; a time zone token is dropped.
std::string MakeDateTimePattern(std::string_view short_date,
                                std::string_view time_of_day);

// 1970-01-01 00:00:00 plus the given seconds, with no time-zone shift; no
// value outside the years 1 to 9999 or for a count that is not finite.
// Fractions of a second are dropped.
std::optional<DateTime> UnixToDate(double seconds);

// The date text: date, blank, time of day with seconds in the locale's form;
// the empty text for no value.
std::string DateText(const std::optional<DateTime>& date, const TextLocale& locale);

// Up to 15 significant digits in the shortest form that holds them, no
// grouping, no trailing zeros, whole numbers without a separator.
std::string NumberText(double value, const TextLocale& locale);
void AppendNumberText(double value, const TextLocale& locale, std::string& out);

// The "0.##" form: at most two decimals, no trailing zeros or separator.
std::string TwoDecimalsText(double value, const TextLocale& locale);

}  // namespace korvel
