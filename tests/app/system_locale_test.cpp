#include "app/system_locale.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QTimeZone>
#include <map>
#include <string>

namespace korvel {
namespace {

// Just after midnight, an afternoon, and the last second of the on-board
// clock's unsigned 32-bit count (2106-02-07 06:28:15).
constexpr qint64 kInstants[] = {1549933184, 1549978384, 4294967295};

QDateTime Utc(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()); }

// The decoder writes ASCII digits in every locale, as in its numbers.
std::string WithAsciiDigits(const QString& text, const QLocale& locale) {
  const char32_t zero = locale.zeroDigit().toUcs4().front();
  std::u32string chars;
  for (const char32_t c : text.toUcs4()) {
    chars.push_back(c >= zero && c <= zero + 9 ? U'0' + (c - zero) : c);
  }
  return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size())).toUtf8().toStdString();
}

// Qt's own text for the instant: its short date with a four-digit year, a
// blank, and its time with seconds (the long time) less the time zone.
std::string QtText(const QLocale& locale, qint64 seconds) {
  const QDateTime utc = Utc(seconds);
  if (locale.language() == QLocale::C) {
    // Deliberately ISO 8601 rather than Qt's "12 Feb 2019": C/POSIX
    // stands for no locale, and the golden files hold this form.
    return (utc.date().toString(Qt::ISODate) + ' ' + utc.time().toString(Qt::ISODate)).toStdString();
  }
  QString date_format = locale.dateFormat(QLocale::ShortFormat);
  date_format.replace(QRegularExpression("y+"), "yyyy");
  QString time = locale.toString(utc, locale.timeFormat(QLocale::LongFormat));
  // A UTC instant's zone reads "UTC" in every locale; it goes with the
  // blank, comma or brackets that set it off.
  static const QRegularExpression zone(R"(,? ?[(\[]?UTC[)\]]? ?)");
  EXPECT_EQ(time.indexOf("UTC"), time.lastIndexOf("UTC")) << time.toStdString();
  time.remove(zone);
  return WithAsciiDigits(locale.toString(utc, date_format) + ' ' + time, locale);
}

TEST(TextLocaleFor, DateTextIsQtsOwnForTheInstant) {
  const char* const names[] = {"C",     "en_US", "en_GB", "de_DE", "fr_FR", "fi_FI",
                               "da_DK", "id_ID", "bg_BG", "ja_JP", "ar_EG"};
  for (const char* name : names) {
    const QLocale locale(name);
    ASSERT_EQ(locale.name(), name) << "Qt does not know the locale";
    const TextLocale text_locale = TextLocaleFor(locale);
    for (qint64 seconds : kInstants) {
      EXPECT_EQ(DateText(UnixToDate(static_cast<double>(seconds)), text_locale),
                QtText(locale, seconds))
          << name << " at " << seconds << ", pattern " << text_locale.DateTimePattern();
    }
  }
}

TEST(TextLocaleFor, DateTextIsQtsOwnInEveryLocaleQtKnows) {
  const auto locales =
      QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
  ASSERT_GT(locales.size(), 300);
  int wrong = 0;
  for (const QLocale& locale : locales) {
    const TextLocale text_locale = TextLocaleFor(locale);
    for (qint64 seconds : kInstants) {
      const std::string text = DateText(UnixToDate(static_cast<double>(seconds)), text_locale);
      const std::string expected = QtText(locale, seconds);
      if (text != expected && ++wrong <= 20) {
        ADD_FAILURE() << locale.name().toStdString() << " at " << seconds << ": \"" << text
                      << "\" where Qt writes \"" << expected << "\" (pattern "
                      << text_locale.DateTimePattern() << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TextLocaleFor, DecimalSeparatorIsOneAsciiCharacter) {
  EXPECT_EQ(TextLocaleFor(QLocale("de_DE")).DecimalSeparator(), ',');
  EXPECT_EQ(TextLocaleFor(QLocale("en_US")).DecimalSeparator(), '.');
  // Qt's Arabic separator is U+066B, two bytes: the point stands in for it.
  ASSERT_EQ(QLocale("ar_EG").decimalPoint(), QString(QChar(0x066B)));
  EXPECT_EQ(TextLocaleFor(QLocale("ar_EG")).DecimalSeparator(), '.');
}

TEST(LocaleNameFor, EachCategoryHasItsOwnVariable) {
  // LC_ALL over the category's variable over LANG; LC_MESSAGES, the
  // window's language, never decides numbers or dates.
  struct Case {
    std::map<std::string, std::string> env;
    const char* numeric;
    const char* time;
  };
  const Case cases[] = {
      {{}, "C", "C"},
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8", "de_DE.UTF-8"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "C"}}, "de_DE.UTF-8", "de_DE.UTF-8"},
      {{{"LC_NUMERIC", "de_DE.UTF-8"}}, "de_DE.UTF-8", "C"},
      {{{"LC_TIME", "fi_FI"}, {"LANG", "en_US"}}, "en_US", "fi_FI"},
      {{{"LC_ALL", "fr_FR"}, {"LC_NUMERIC", "de_DE"}, {"LC_TIME", "fi_FI"}, {"LANG", "en_US"}}, "fr_FR", "fr_FR"},
      // Set to nothing is unset, as for the C library.
      {{{"LC_ALL", ""}, {"LC_NUMERIC", ""}, {"LANG", "da_DK"}}, "da_DK", "da_DK"},
  };
  for (const Case& c : cases) {
    const auto env = [&](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(LocaleNameFor("LC_NUMERIC", env), c.numeric) << c.numeric << " / " << c.time;
    EXPECT_EQ(LocaleNameFor("LC_TIME", env), c.time) << c.numeric << " / " << c.time;
  }
}

TEST(TextLocaleFor, NumbersAndDatesEachFollowTheirOwnLocale) {
  const QLocale german("de_DE");
  const TextLocale german_numbers = TextLocaleFor(german, QLocale::c());
  EXPECT_EQ(german_numbers.DecimalSeparator(), ',');
  EXPECT_EQ(german_numbers.DateTimePattern(), "yyyy-MM-dd HH:mm:ss");
  const TextLocale german_dates = TextLocaleFor(QLocale::c(), german);
  EXPECT_EQ(german_dates.DecimalSeparator(), '.');
  EXPECT_EQ(german_dates.DateTimePattern(), TextLocaleFor(german).DateTimePattern());
  EXPECT_NE(german_dates.DateTimePattern(), "yyyy-MM-dd HH:mm:ss");
}

TEST(TextLocale, ReadsOddPatternsAsQtDoes) {
  // Patterns no locale has, for the corners of the reading: runs longer
  // than a field, lone letters, AP spelt in parts, quotes in every place.
  // Month and day names (MMM, ddd) are left out: the decoder writes digits.
  const char* const patterns[] = {
      "yyyyy yyy y",    "HHH:mmm:sss",    "hh h",          "hh h 'AP' 'a'",
      "hh h a",         "hh AAP Ap aP pA", "'it''s' ''HH'' 'x", "d'' '''s' '''' H",
      "H'h'mm'''h'",    "dd.MM.yyyy",     "d/M/yy h:m:s ap",   "''''''",
  };
  for (const char* pattern : patterns) {
    const TextLocale text_locale('.', pattern);
    for (qint64 seconds : {qint64{1549933184}, qint64{1549972800}, qint64{1549978384}}) {
      EXPECT_EQ(DateText(UnixToDate(static_cast<double>(seconds)), text_locale),
                QLocale::c().toString(Utc(seconds), QString::fromLatin1(pattern)).toStdString())
          << pattern << " at " << seconds;
    }
  }
}

}  // namespace
}  // namespace korvel
