#include "decode/text_format.h"

#include <charconv>
#include <cmath>

namespace korvel {

namespace {

// Length of the run of `c` starting at text[i].
std::size_t RunLength(std::string_view text, std::size_t i) {
  std::size_t n = 1;
  while (i + n < text.size() && text[i + n] == text[i]) ++n;
  return n;
}

// Copies a quoted section starting at text[i] (a quote) to `out` as it
// stands and returns the index after it.
std::size_t SkipQuoted(std::string_view text, std::size_t i, std::string* out) {
  std::size_t j = i + 1;
  while (j < text.size() && text[j] != '\'') ++j;
  const std::size_t end = j < text.size() ? j + 1 : j;
  if (out != nullptr) out->append(text.substr(i, end - i));
  return end;
}

void AppendPadded(std::string& out, long long value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
  const int digits = static_cast<int>(end - buf);
  if (value < 0) out.push_back('-');
  for (int i = digits; i < width; ++i) out.push_back('0');
  out.append(buf, end);
}

// True when the pattern, outside quoted text, asks for AM/PM.
bool HasAmPm(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '\'') { i = SkipQuoted(pattern, i, nullptr); continue; }
    if (pattern[i] == 'a' || pattern[i] == 'A') return true;
    ++i;
  }
  return false;
}

}  // namespace

TextLocale::TextLocale(char decimal_separator, std::string_view pattern)
    : decimal_separator_(decimal_separator), pattern_(pattern) {
  const bool twelve_hour = HasAmPm(pattern);
  auto literal = [this](std::string_view text) {
    if (text.empty()) return;
    if (tokens_.empty() || tokens_.back().field != Field::kLiteral) {
      tokens_.push_back({Field::kLiteral, {}});
    }
    tokens_.back().literal.append(text);
  };
  auto field = [this](Field f) { tokens_.push_back({f, {}}); };

  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      // Quoted text is copied without its quotes; '' stands for one quote,
      // inside quoted text as well as outside it.
      ++i;
      if (i < pattern.size() && pattern[i] == '\'') {
        literal("'");
        ++i;
        continue;
      }
      while (i < pattern.size()) {
        if (pattern[i] == '\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            literal("'");
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal(pattern.substr(i, 1));
        ++i;
      }
      continue;
    }
    const std::size_t n = RunLength(pattern, i);
    std::size_t used = n;
    switch (c) {
      case 'y':
        if (n >= 4) { field(Field::kYear4); used = 4; }
        else if (n >= 2) { field(Field::kYear2); used = 2; }
        else literal("y");
        break;
      case 'M': field(n >= 2 ? Field::kMonth2 : Field::kMonth); break;
      case 'd': field(n >= 2 ? Field::kDay2 : Field::kDay); break;
      case 'H': field(n >= 2 ? Field::kHour24_2 : Field::kHour24); break;
      case 'h':
        if (twelve_hour) field(n >= 2 ? Field::kHour12_2 : Field::kHour12);
        else field(n >= 2 ? Field::kHour24_2 : Field::kHour24);
        break;
      case 'm': field(n >= 2 ? Field::kMinute2 : Field::kMinute); break;
      case 's': field(n >= 2 ? Field::kSecond2 : Field::kSecond); break;
      case 'A':
        field(Field::kAmPmUpper);
        used = (i + 1 < pattern.size() && pattern[i + 1] == 'P') ? 2 : 1;
        break;
      case 'a':
        field(Field::kAmPmLower);
        used = (i + 1 < pattern.size() && pattern[i + 1] == 'p') ? 2 : 1;
        break;
      default:
        literal(pattern.substr(i, 1));
        used = 1;
        break;
    }
    i += used;
  }
}

void TextLocale::AppendDateText(const DateTime& d, std::string& out) const {
  const int hour12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
  for (const Token& t : tokens_) {
    switch (t.field) {
      case Field::kLiteral: out.append(t.literal); break;
      case Field::kYear4: AppendPadded(out, d.year, 4); break;
      case Field::kYear2: AppendPadded(out, d.year % 100, 2); break;
      case Field::kMonth: AppendPadded(out, d.month, 1); break;
      case Field::kMonth2: AppendPadded(out, d.month, 2); break;
      case Field::kDay: AppendPadded(out, d.day, 1); break;
      case Field::kDay2: AppendPadded(out, d.day, 2); break;
      case Field::kHour24: AppendPadded(out, d.hour, 1); break;
      case Field::kHour24_2: AppendPadded(out, d.hour, 2); break;
      case Field::kHour12: AppendPadded(out, hour12, 1); break;
      case Field::kHour12_2: AppendPadded(out, hour12, 2); break;
      case Field::kMinute: AppendPadded(out, d.minute, 1); break;
      case Field::kMinute2: AppendPadded(out, d.minute, 2); break;
      case Field::kSecond: AppendPadded(out, d.second, 1); break;
      case Field::kSecond2: AppendPadded(out, d.second, 2); break;
      case Field::kAmPmUpper: out.append(d.hour < 12 ? "AM" : "PM"); break;
      case Field::kAmPmLower: out.append(d.hour < 12 ? "am" : "pm"); break;
    }
  }
}

std::string MakeDateTimePattern(std::string_view short_date,
                                std::string_view time_of_day) {
  std::string out;
  // Date: a two-digit year becomes a four-digit one.
  bool has_year4 = false;
  for (std::size_t i = 0; i < short_date.size();) {
    if (short_date[i] == '\'') { i = SkipQuoted(short_date, i, &out); continue; }
    const std::size_t n = RunLength(short_date, i);
    if (short_date[i] == 'y') {
      out.append(n >= 4 || !has_year4 ? "yyyy" : "");
      has_year4 = true;
    } else {
      out.append(short_date.substr(i, n));
    }
    i += n;
  }
  out.push_back(' ');
  // Time: drop the time zone, add seconds after the minutes when missing.
  bool has_seconds = false;
  for (std::size_t i = 0; i < time_of_day.size();) {
    if (time_of_day[i] == '\'') { i = SkipQuoted(time_of_day, i, nullptr); continue; }
    if (time_of_day[i] == 's') has_seconds = true;
    ++i;
  }
  std::string time;
  for (std::size_t i = 0; i < time_of_day.size();) {
    const char c = time_of_day[i];
    if (c == '\'') { i = SkipQuoted(time_of_day, i, &time); continue; }
    const std::size_t n = RunLength(time_of_day, i);
    if (c == 't') {
      while (!time.empty() && time.back() == ' ') time.pop_back();
    } else {
      time.append(time_of_day.substr(i, n));
      if (c == 'm' && !has_seconds) {
        time.append(":ss");
        has_seconds = true;
      }
    }
    i += n;
  }
  out.append(time);
  return out;
}

std::optional<DateTime> UnixToDate(double seconds) {
  // 0001-01-01 00:00:00 and 9999-12-31 23:59:59 as seconds since 1970.
  constexpr double kFirst = -62135596800.0;
  constexpr double kLast = 253402300799.0;
  if (!std::isfinite(seconds)) return std::nullopt;
  const double whole = std::floor(seconds);
  if (whole < kFirst || whole > kLast) return std::nullopt;

  const auto total = static_cast<std::int64_t>(whole);
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from a day count (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  DateTime d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<std::int32_t>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
  d.hour = static_cast<int>(rest / 3600);
  d.minute = static_cast<int>(rest % 3600 / 60);
  d.second = static_cast<int>(rest % 60);
  return d;
}

std::string DateText(const std::optional<DateTime>& date, const TextLocale& locale) {
  std::string text;
  if (date) locale.AppendDateText(*date, text);
  return text;
}

namespace {

void SwapSeparator(char* begin, char* end, char separator) {
  if (separator == '.') return;
  for (char* p = begin; p != end; ++p) {
    if (*p == '.') {
      *p = separator;
      return;
    }
  }
}

}  // namespace

void AppendNumberText(double value, const TextLocale& locale, std::string& out) {
  if (value == 0) {  // also -0
    out.push_back('0');
    return;
  }
  char buf[64];
  char* end;
  // Whole numbers below 10^15 print exactly as integers: the common case.
  if (std::abs(value) < 1e15 && value == std::trunc(value)) {
    end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value)).ptr;
  } else {
    end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15).ptr;
    SwapSeparator(buf, end, locale.DecimalSeparator());
  }
  out.append(buf, end);
}

std::string NumberText(double value, const TextLocale& locale) {
  std::string text;
  AppendNumberText(value, locale, text);
  return text;
}

std::string TwoDecimalsText(double value, const TextLocale& locale) {
  char buf[400];  // room for the largest double in fixed notation
  char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2).ptr;
  std::string text(buf, end);
  if (const auto dot = text.find('.'); dot != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') {
      text.pop_back();
    } else {
      text[dot] = locale.DecimalSeparator();
    }
  }
  if (text == "-0") text = "0";
  return text;
}

}  // namespace korvel
