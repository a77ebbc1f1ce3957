/*
 * Checks the text formats: UnixToDate turning seconds into calendar fields or no value, DateText
 * writing a DateTime by a letter pattern and a locale's AM/PM words, MakeDateTimePattern joining a
 * locale's date and time formats into one pattern with four-digit years and seconds, and the
 * number texts NumberText and TwoDecimalsText with the locale's decimal sign.
 */
#include "decode/text_format.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

const TextLocale kC;                            // "." and yyyy-MM-dd HH:mm:ss
// Comma decimals, day first.
const TextLocale kGerman(',', "dd.MM.yyyy HH:mm:ss");
// Point decimals, no padding of month, day or hour, 12-hour clock with AM/PM.
const TextLocale kUs('.', "M/d/yyyy h:mm:ss AP");

TEST(UnixToDate, CoversTheWholeUnsigned32BitRange) {
  // Beyond the unsigned 32-bit range too: -1 falls on the last second of 1969 and 253402300799 on
  // the last second of 9999.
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
  // 253402300800 is the first second of year 10000 and -62135596801 the last before year 1, since
  // -62135596800 is 0001-01-01 00:00:00; infinities and NaN have no date either.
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
  // Hour 0 on the 12-hour clock is 12 AM.
  EXPECT_EQ(DateText(UnixToDate(1549933184), kUs), "2/12/2019 12:59:44 AM");
  // 45200 s after the previous value: 00:59:44 plus 12:33:20 is 13:33:04, written 1:33:04 PM.
  EXPECT_EQ(DateText(UnixToDate(1549978384), kUs), "2/12/2019 1:33:04 PM");
  // No date gives empty text.
  EXPECT_EQ(DateText(std::nullopt, kC), "");
  // Quoted text is copied, '' writes one quote inside or outside quotes, and MMM writes the month
  // as 01.
  const TextLocale quoted('.', "d 'de' MMM 'o''clock' yyyy''HH");
  EXPECT_EQ(DateText(UnixToDate(0), quoted), "1 de 01 o'clock 1970'00");
}

TEST(DateText, ReadsPatternsAsQtDoes) {
  const DateTime night{2019, 2, 12, 0, 59, 44};
  const DateTime afternoon{2019, 2, 12, 13, 3, 4};
  // A run longer than the field takes leaves the rest as more fields or text: yyyyy is yyyy then
  // y, yyy is yy then y, HHH is HH then H. h gives 24 hours unless an unquoted a, A or AP is
  // present; a writes lower case, A writes like AP. A p outside AP stays as text, and an unquoted
  // t is written as the letter.
  const std::tuple<const char*, DateTime, const char*> cases[] = {
      {"yyyyy yyy y", night, "2019y 19y y"},         // a lone y is text
      {"MMMMM dddd", night, "022 12"},               // runs of at most 4, digits
      {"HHH:mmm:sss", afternoon, "1313:033:044"},    // runs of at most 2
      {"hh h", afternoon, "13 13"},                  // no AP: 24 hours
      {"hh h 'AP' 'a'", afternoon, "13 13 AP a"},    // quoted: still 24 hours
      {"hh h a", afternoon, "01 1 pm"},
      {"hh AAP Ap aP pA", night, "12 AMAM AM AM pAM"},  // A and AP read alike
      {"'it''s' ''HH'' 'x", night, "it's '00' x"},   // an unclosed quote runs on
      {"HH 't' t", night, "00 t t"},                 // no zone to show
  };
  for (const auto& [pattern, date, expected] : cases) {
    EXPECT_EQ(DateText(date, TextLocale('.', pattern)), expected) << pattern;
  }
}

TEST(DateText, KeepsTextAndAmPmWordsBeyondAsciiAsTheirBytes) {
  // DateText copies the escaped bytes unchanged, quoted or not.
  const TextLocale bulgarian(',', "d.MM.yyyy '\xD0\xB3'. H:mm:ss '\xD1\x87'.");
  EXPECT_EQ(DateText(UnixToDate(1549933184), bulgarian), "12.02.2019 \xD0\xB3. 0:59:44 \xD1\x87.");
  // Japanese time words outside quotes.
  const TextLocale japanese('.', "yyyy/MM/dd H\xE6\x99\x82mm\xE5\x88\x86ss\xE7\xA7\x92");
  EXPECT_EQ(DateText(UnixToDate(1549933184), japanese),
            "2019/02/12 0\xE6\x99\x82" "59\xE5\x88\x86" "44\xE7\xA7\x92");
  // A right-to-left mark after the day; AM/PM words as the locale writes
  // them, in upper and in lower case (here made up to tell them apart).
  const TextLocale greek('.', "d\xE2\x80\x8F/M h:mm Ap|AP|ap",
                         {{"\xCF\x80.\xCE\x9C.", "\xCE\xA0.\xCE\x9C.", "\xCF\x80.\xCE\xBC."},
                          {"\xCE\xBC.\xCE\x9C.", "\xCE\x9C.\xCE\x9C.", "\xCE\xBC.\xCE\xBC."}});
  // The third constructor argument gives the AM and then the PM words in three forms; Ap writes
  // the first, AP the second and ap the third. Hour 0 shows as 12, hour 13 as 1.
  EXPECT_EQ(DateText(DateTime{2019, 2, 12, 0, 59, 44}, greek),
            "12\xE2\x80\x8F/2 12:59 \xCF\x80.\xCE\x9C.|\xCE\xA0.\xCE\x9C.|\xCF\x80.\xCE\xBC.");
  EXPECT_EQ(DateText(DateTime{2019, 2, 12, 13, 3, 4}, greek),
            "12\xE2\x80\x8F/2 1:03 \xCE\xBC.\xCE\x9C.|\xCE\x9C.\xCE\x9C.|\xCE\xBC.\xCE\xBC.");
}

TEST(DateText, PatternFromLocaleFormatsHasFourDigitYearsAndSeconds) {
  // Two-digit years become yyyy. Without seconds, ss goes after the minutes with the separator
  // that stands between hour and minutes, H.mm giving H.mm.ss; with seconds, only the zone t and
  // its brackets, comma or blank go. A letter that is no field, like B, gets quoted.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"yyyy-MM-dd", "HH:mm", "yyyy-MM-dd HH:mm:ss"},
      {"dd.MM.yy", "HH:mm", "dd.MM.yyyy HH:mm:ss"},
      {"M/d/yy", "h:mm AP", "M/d/yyyy h:mm:ss AP"},
      {"yy. M. d.", "AP h:mm", "yyyy. M. d. AP h:mm:ss"},
      // Seconds follow the minutes as the minutes follow the hour.
      {"d.M.yyyy", "H.mm", "d.M.yyyy H.mm.ss"},
      {"dd/MM/yyyy", "H'h'mm", "dd/MM/yyyy H'h'mm'h'ss"},
      {"dd/MM/yyyy", "HHmm", "dd/MM/yyyy HHmmss"},
      // A time with seconds stays as it is, less its time zone.
      {"d/M/yyyy", "HH:mm:ss t", "d/M/yyyy HH:mm:ss"},
      {"d/M/yy", "H:mm:ss (t)", "d/M/yyyy H:mm:ss"},
      {"yyyy/M/d", "Bh:mm:ss [t]", "yyyy/M/d 'B'h:mm:ss"},
      {"d.M.yy", "h:mm:ss AP, t", "d.M.yyyy h:mm:ss AP"},
      {"yyyy/M/d", "t HH:mm:ss", "yyyy/M/d HH:mm:ss"},
      {"dd.MM.yy", "HH.mm:ss 'h' t", "dd.MM.yyyy HH.mm:ss 'h'"},
      {"yyyy-MM-dd", "HH 'h' mm 'min' ss 's' t", "yyyy-MM-dd HH 'h' mm 'min' ss 's'"},
      // Text beyond ASCII passes as its bytes, in quotes or not.
      {"d.MM.yy '\xD0\xB3'.", "H:mm:ss '\xD1\x87'. t", "d.MM.yyyy \xD0\xB3. H:mm:ss \xD1\x87."},
  };
  for (const auto& [date, time, expected] : cases) {
    EXPECT_EQ(MakeDateTimePattern(date, time), expected) << date << " + " << time;
  }
}

TEST(DateText, PatternFromLocaleFormatsKeepsQuotedText) {
  // Letters and quotes in a locale's text must neither turn into fields nor
  // lose their quoting when the pattern is written out again.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"'Klock' yy", "'Klock' H.mm:ss (t)", "Klock 2019 Klock 0.59:44"},
      {"'Kl'. yy", "'Kl'. H.mm", "Kl. 2019 Kl. 0.59.44"},
      {"d 'o''clock'", "'''s' HH:mm", "12 o'clock 's 00:59:44"},
      {"d''", "H'''':mm", "12' 0'':59'':44"},
      {"yyy", "H-'a' 'horo' 'kaj' m:ss t", "2019y 0-a horo kaj 59:44"},
  };
  for (const auto& [date, time, expected] : cases) {
    // The joined pattern is written for 2019-02-12 00:59:44, so quoted letters such as Klock must
    // come out as text; in the yyy case the two-digit run widens to four and the lone y stays,
    // giving 2019y.
    const std::string pattern = MakeDateTimePattern(date, time);
    EXPECT_EQ(DateText(DateTime{2019, 2, 12, 0, 59, 44}, TextLocale('.', pattern)), expected)
        << date << " + " << time << " -> " << pattern;
  }
}

TEST(NumberText, ShortestTextUpToFifteenSignificantDigits) {
  // At most 15 significant digits, so 0.1 + 0.2 shows as 0.3 and 1/3 as fifteen 3s; -0 shows as 0.
  // 123456789012345 still prints in full, but 1e15 and 5.887e-5 take exponent form with a signed,
  // two-digit exponent.
  const std::pair<double, const char*> cases[] = {
      {0, "0"}, {-0.0, "0"}, {7.401, "7.401"}, {8.5, "8.5"}, {-22300, "-22300"},
      {4294967295.0, "4294967295"}, {195.6037, "195.6037"}, {-4830.27545, "-4830.27545"},
      {0.1 + 0.2, "0.3"}, {1.0 / 3.0, "0.333333333333333"}, {58.87, "58.87"},
      {65535.0 * 65535.0 * 5.887e-5, "252837.00856575"}, {123456789012345.0, "123456789012345"},
      {5.887e-5, "5.887e-05"}, {1e15, "1e+15"}, {-152, "-152"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(NumberText(value, kC), text) << value;
  // Only the decimal sign follows the locale.
  EXPECT_EQ(NumberText(8.5, kGerman), "8,5");
  EXPECT_EQ(NumberText(-0.25, kGerman), "-0,25");
  EXPECT_EQ(NumberText(1234567, kGerman), "1234567") << "no grouping";
}

TEST(NumberText, TwoDecimalsFormRoundsAndDropsTrailingZeros) {
  // Rounded to two decimals, then trailing zeros and a bare point dropped: 195.6037 becomes 195.60
  // and then 195.6, 99.999 becomes 100.00 and then 100. Values that round to zero, -0.001 among
  // them, show as 0 without a sign.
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
