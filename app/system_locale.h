// The user's locale, read once through Qt, as the core's TextLocale value.
#pragma once

#include <QLocale>

#include "decode/text_format.h"

namespace korvel {

// LC_ALL, LC_NUMERIC, LC_TIME and LANG decide, as for any Qt program. The
// C/POSIX locale gives "." and yyyy-MM-dd HH:mm:ss.
TextLocale SystemTextLocale();

// The TextLocale of the given locale: its decimal separator when that is one
// ASCII character (else "."); dates as its short date with a four-digit year,
// a blank and its long time without the time zone; AM/PM words and the
// pattern's literal text in UTF-8. Digits stay ASCII.
TextLocale TextLocaleFor(const QLocale& locale);

}  // namespace korvel
