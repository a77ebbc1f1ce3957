#include "app/system_locale.h"

#include <QString>

namespace korvel {

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

TextLocale TextLocaleFor(const QLocale& locale) {
  if (locale.language() == QLocale::C) return TextLocale();
  const QString point = locale.decimalPoint();
  // A separator beyond ASCII falls back to the point: numbers are one byte a
  // character in the CSV.
  char separator = '.';
  if (point.size() == 1 && point.at(0).unicode() < 0x80) {
    separator = static_cast<char>(point.at(0).unicode());
  }
  // Qt's long time is its only time form with seconds; the short one would
  // need seconds guessed into it, which goes wrong where the minutes end in
  // a word ("HH 'h' mm").
  const std::string pattern = MakeDateTimePattern(Utf8(locale.dateFormat(QLocale::ShortFormat)),
                                                  Utf8(locale.timeFormat(QLocale::LongFormat)));
  // AP asks for the words in upper case, ap in lower case, Ap and aP as the
  // locale writes them; Qt's case mapping knows more than ASCII ("π.μ.").
  auto words = [](const QString& word) {
    return AmPmText{Utf8(word), Utf8(word.toUpper()), Utf8(word.toLower())};
  };
  AmPmTexts am_pm{words(locale.amText()), words(locale.pmText())};
  return TextLocale(separator, pattern, std::move(am_pm));
}

TextLocale SystemTextLocale() { return TextLocaleFor(QLocale::system()); }

}  // namespace korvel
