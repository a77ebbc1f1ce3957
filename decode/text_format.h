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

// The word a 12-hour clock puts beside the hour for one half of the day: as
// the locale writes it (the pattern's Ap or aP), in upper case (AP or A) and
// in lower case (ap or a). Any bytes; UTF-8 from a locale.
struct AmPmText {
  std::string text;
  std::string upper;
  std::string lower;
};
struct AmPmTexts {
  AmPmText am{"AM", "AM", "am"};
  AmPmText pm{"PM", "PM", "pm"};
};

// The decimal separator and the date-time pattern of a locale. The pattern
// uses the tokens of Qt's date formats (yyyy yy MM M dd d HH H hh h mm m ss s,
// AP A ap a Ap aP, text in single quotes, '' for a quote); anything else,
// also a byte beyond ASCII, is copied. MMM and dddd give digits, not names;
// hh and h count 1 to 12 when the pattern asks for AM/PM anywhere.
class TextLocale {
 public:
  // The C/POSIX locale: "." and yyyy-MM-dd HH:mm:ss.
  TextLocale() : TextLocale('.', "yyyy-MM-dd HH:mm:ss") {}
  TextLocale(char decimal_separator, std::string_view date_time_pattern,
             AmPmTexts am_pm = {});

  char DecimalSeparator() const { return decimal_separator_; }
  const std::string& DateTimePattern() const { return pattern_; }

  void AppendDateText(const DateTime& date, std::string& out) const;

 private:
  enum class Field : std::uint8_t {
    kLiteral, kYear4, kYear2, kMonth, kMonth2, kDay, kDay2,
    kHour24, kHour24_2, kHour12, kHour12_2, kMinute, kMinute2,
    kSecond, kSecond2, kAmPm, kAmPmUpper, kAmPmLower,
  };
  struct Token {
    Field field;
    std::string literal;
  };

  char decimal_separator_;
  std::string pattern_;
  AmPmTexts am_pm_;
  std::vector<Token> tokens_;  // the pattern, parsed once
};

// The date text's pattern from a locale's short date pattern and a time
// pattern with seconds (Qt's long time format): the year always has four
// digits, and a time zone is dropped with the blanks, comma and brackets
// around it. A time without seconds gets them after the minutes, behind the
// separator that stands before the minutes.
std::string MakeDateTimePattern(std::string_view short_date, std::string_view time);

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
// The same text written at `out`, which has room for kMaxNumberTextLength
// bytes ("-1.23456789012345e-308" is 22); returns its end.
inline constexpr std::size_t kMaxNumberTextLength = 24;
char* WriteNumberText(double value, char decimal_separator, char* out);

// The "0.##" form: at most two decimals, no trailing zeros or separator.
std::string TwoDecimalsText(double value, const TextLocale& locale);

}  // namespace korvel
