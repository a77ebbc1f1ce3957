#include "app/system_locale.h"

#include <QLocale>
#include <QString>

namespace korvel {

namespace {

// The texts hold one byte a character: marks and letters beyond ASCII in a
// locale's pattern (direction marks, CJK date words) are left out.
std::string AsciiPattern(const QString& pattern) {
  std::string out;
  for (const QChar c : pattern) {
    if (c.unicode() < 0x80) out.push_back(static_cast<char>(c.unicode()));
  }
  return out;
}

}  // namespace

TextLocale SystemTextLocale() {
  const QLocale locale = QLocale::system();
  if (locale.language() == QLocale::C) return TextLocale();
  const QString point = locale.decimalPoint();
  // A separator beyond ASCII falls back to the point.
  char separator = '.';
  if (point.size() == 1 && point.at(0).unicode() < 0x80) {
    separator = static_cast<char>(point.at(0).unicode());
  }
  const std::string pattern =
      MakeDateTimePattern(AsciiPattern(locale.dateFormat(QLocale::ShortFormat)),
                          AsciiPattern(locale.timeFormat(QLocale::ShortFormat)));
  return TextLocale(separator, pattern);
}

}  // namespace korvel
