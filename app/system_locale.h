// The user's locale, read once through Qt, as the core's TextLocale value.
#pragma once

#include "decode/text_format.h"

namespace korvel {

// LC_ALL, LC_NUMERIC, LC_TIME and LANG decide, as for any Qt program. The
// C/POSIX locale gives "." and yyyy-MM-dd HH:mm:ss.
TextLocale SystemTextLocale();

}  // namespace korvel
