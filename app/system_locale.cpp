#include "app/system_locale.h"

#include <QString>
#include <cstdlib>

namespace korvel {

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

char DecimalSeparatorOf(const QLocale& locale) {
  if (locale.language() == QLocale::C) return '.';
  const QString point = locale.decimalPoint();
  // A separator beyond ASCII falls back to the point: numbers are one byte a
  // character in the CSV.
  if (point.size() == 1 && point.at(0).unicode() < 0x80) return static_cast<char>(point.at(0).unicode());
  return '.';
}

QLocale LocaleOf(const char* category) {
  return QLocale(QString::fromLocal8Bit(LocaleNameFor(category, [](const char* name) { return std::getenv(name); })));
}

}  // namespace

std::string LocaleNameFor(const char* category, const std::function<const char*(const char*)>& env) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = env(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

TextLocale TextLocaleFor(const QLocale& locale) { return TextLocaleFor(locale, locale); }

TextLocale TextLocaleFor(const QLocale& numbers, const QLocale& dates) {
  const char separator = DecimalSeparatorOf(numbers);
  if (dates.language() == QLocale::C) return TextLocale(separator, TextLocale().DateTimePattern());
  // Qt's long time is its only time form with seconds; the short one would
  // need seconds guessed into it, which goes wrong where the minutes end in
  // a word ("HH 'h' mm").
  const std::string pattern = MakeDateTimePattern(Utf8(dates.dateFormat(QLocale::ShortFormat)),
                                                  Utf8(dates.timeFormat(QLocale::LongFormat)));
  // AP asks for the words in upper case, ap in lower case, Ap and aP as the
  // locale writes them; Qt's case mapping knows more than ASCII ("π.μ.").
  auto words = [](const QString& word) {
    return AmPmText{Utf8(word), Utf8(word.toUpper()), Utf8(word.toLower())};
  };
  AmPmTexts am_pm{words(dates.amText()), words(dates.pmText())};
  return TextLocale(separator, pattern, std::move(am_pm));
}

TextLocale SystemTextLocale() { return TextLocaleFor(LocaleOf("LC_NUMERIC"), LocaleOf("LC_TIME")); }

}  // namespace korvel
