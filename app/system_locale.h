// The user's locale, read once through Qt, as the core's TextLocale value.
#pragma once

#include <QLocale>
#include <functional>
#include <string>

#include "decode/text_format.h"

namespace korvel {

// Numbers follow LC_NUMERIC, dates LC_TIME; LC_ALL overrides both and LANG
// stands in for an unset one, as in the C library. LC_MESSAGES decides
// neither. The C/POSIX locale gives "." and yyyy-MM-dd HH:mm:ss.
TextLocale SystemTextLocale();

// The locale name the environment gives the category whose variable is
// `category` ("LC_NUMERIC", "LC_TIME"): LC_ALL, else that variable, else
// LANG, else "C". A variable set to nothing counts as unset. `env` looks a
// variable up and returns null for an unset one.
std::string LocaleNameFor(const char* category, const std::function<const char*(const char*)>& env);

// The TextLocale of the given locale: its decimal separator when that is one
// ASCII character (else "."); dates as its short date with a four-digit year,
// a blank and its long time without the time zone; AM/PM words and the
// pattern's literal text in UTF-8. Digits stay ASCII.
TextLocale TextLocaleFor(const QLocale& locale);
// The same with numbers as `numbers` writes them and dates as `dates` does.
TextLocale TextLocaleFor(const QLocale& numbers, const QLocale& dates);

}  // namespace korvel
