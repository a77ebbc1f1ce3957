#include "decode/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace korvel {

namespace {

void AppendPadded(std::string& out, long long value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
  const int digits = static_cast<int>(end - buf);
  if (value < 0) out.push_back('-');
  for (int i = digits; i < width; ++i) out.push_back('0');
  out.append(buf, end);
}

// One piece of a date-time pattern as Qt reads it: a field, or literal text
// without its quotes.
struct PatternPiece {
  char letter = 0;   // the field's first letter; 0 for literal text
  std::string text;  // the literal text, or the field's letters ("yy", "Ap")
};

bool IsLiteral(const PatternPiece& piece) { return piece.letter == 0; }

void AppendLiteral(std::vector<PatternPiece>& pieces, std::string_view text) {
  if (text.empty()) return;
  if (pieces.empty() || !IsLiteral(pieces.back())) pieces.push_back({});
  pieces.back().text.append(text);
}

void AppendPiece(std::vector<PatternPiece>& pieces, const PatternPiece& piece) {
  if (IsLiteral(piece)) {
    AppendLiteral(pieces, piece.text);
  } else {
    pieces.push_back(piece);
  }
}

// Splits a pattern as Qt's date formatting reads it: runs of y give 4 or 2
// digits (a lone y is text), M and d take up to 4 letters, H h m s up to 2,
// A or a takes a p or P after it, t (the time zone) stands alone. Text goes
// in single quotes, '' is a quote inside or outside them, an unclosed quote
// runs to the end. Every other byte is text, so UTF-8 passes whole.
// Neighbouring texts join into one piece.
std::vector<PatternPiece> LexPattern(std::string_view pattern) {
  std::vector<PatternPiece> pieces;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      ++i;
      if (i < pattern.size() && pattern[i] == '\'') {
        AppendLiteral(pieces, "'");
        ++i;
        continue;
      }
      while (i < pattern.size()) {
        const std::size_t quote = pattern.find('\'', i);
        if (quote == std::string_view::npos) {
          AppendLiteral(pieces, pattern.substr(i));
          i = pattern.size();
          break;
        }
        AppendLiteral(pieces, pattern.substr(i, quote - i));
        i = quote + 1;
        if (i < pattern.size() && pattern[i] == '\'') {
          AppendLiteral(pieces, "'");
          ++i;
          continue;
        }
        break;
      }
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    std::size_t width = 0;
    switch (c) {
      case 'y': width = run >= 4 ? 4 : run >= 2 ? 2 : 0; break;
      case 'M': case 'd': width = std::min<std::size_t>(run, 4); break;
      case 'H': case 'h': case 'm': case 's': width = std::min<std::size_t>(run, 2); break;
      case 'A': case 'a':
        width = i + 1 < pattern.size() && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P') ? 2 : 1;
        break;
      case 't': width = 1; break;
      default: break;
    }
    if (width == 0) {
      AppendLiteral(pieces, pattern.substr(i, 1));
      ++i;
    } else {
      pieces.push_back({c, std::string(pattern.substr(i, width))});
      i += width;
    }
  }
  return pieces;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The pattern text that LexPattern reads back as `pieces` (neighbouring texts
// joined). Letters of a text go in quotes; a quote is doubled, which reads
// as one quote in quotes or out of them. A quote right after a quoted letter
// stays inside the quotes: doubled just after the closing quote, it would
// read as a quote inside them and keep them open.
std::string PatternText(const std::vector<PatternPiece>& pieces) {
  std::string out;
  for (const PatternPiece& piece : pieces) {
    if (!IsLiteral(piece)) {
      out.append(piece.text);
      continue;
    }
    bool quoted = false;
    for (char c : piece.text) {
      const bool letter = IsAsciiLetter(c);
      if (letter != quoted && (letter || c != '\'')) {
        out.push_back('\'');  // opens before a letter, closes before other text
        quoted = letter;
      }
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    if (quoted) out.push_back('\'');
  }
  return out;
}

// True when the pattern asks for AM/PM anywhere: h and hh then count 1 to 12.
bool HasAmPm(const std::vector<PatternPiece>& pieces) {
  for (const PatternPiece& piece : pieces) {
    if (piece.letter == 'a' || piece.letter == 'A') return true;
  }
  return false;
}

// Removes the time zone fields with the blanks, comma and brackets that set
// them off: "HH:mm:ss t", "H:mm:ss (t)", "h:mm:ss AP, t", "t HH:mm:ss".
void DropTimeZone(std::vector<PatternPiece>& pieces) {
  std::vector<PatternPiece> kept;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].letter != 't') {
      AppendPiece(kept, pieces[i]);
      continue;
    }
    if (!kept.empty() && IsLiteral(kept.back())) {
      std::string& before = kept.back().text;
      before.erase(before.find_last_not_of(" ,([") + 1);  // npos + 1 == 0
      if (before.empty()) kept.pop_back();
    }
    if (i + 1 < pieces.size() && IsLiteral(pieces[i + 1])) {
      // A zone that led the pattern takes the blank after it too.
      std::string& after = pieces[i + 1].text;
      after.erase(0, after.find_first_not_of(kept.empty() ? " ,)]" : ")]"));
    }
  }
  pieces = std::move(kept);
}

}  // namespace

TextLocale::TextLocale(char decimal_separator, std::string_view pattern, AmPmTexts am_pm)
    : decimal_separator_(decimal_separator), pattern_(pattern), am_pm_(std::move(am_pm)) {
  const std::vector<PatternPiece> pieces = LexPattern(pattern);
  const bool twelve_hour = HasAmPm(pieces);
  for (const PatternPiece& piece : pieces) {
    const bool two = piece.text.size() >= 2;
    Field field = Field::kLiteral;
    switch (piece.letter) {
      case 'y': field = piece.text.size() == 4 ? Field::kYear4 : Field::kYear2; break;
      case 'M': field = two ? Field::kMonth2 : Field::kMonth; break;
      case 'd': field = two ? Field::kDay2 : Field::kDay; break;
      case 'H': field = two ? Field::kHour24_2 : Field::kHour24; break;
      case 'h':
        if (twelve_hour) {
          field = two ? Field::kHour12_2 : Field::kHour12;
        } else {
          field = two ? Field::kHour24_2 : Field::kHour24;
        }
        break;
      case 'm': field = two ? Field::kMinute2 : Field::kMinute; break;
      case 's': field = two ? Field::kSecond2 : Field::kSecond; break;
      case 'A': case 'a':
        // AP and A: upper case, ap and a: lower case, Ap and aP: as written.
        if (piece.text == "AP" || piece.text == "A") {
          field = Field::kAmPmUpper;
        } else if (piece.text == "ap" || piece.text == "a") {
          field = Field::kAmPmLower;
        } else {
          field = Field::kAmPm;
        }
        break;
      default: break;
    }
    if (field != Field::kLiteral) {
      tokens_.push_back({field, {}});
      continue;
    }
    // Literal text, and the letters of a field these dates have no value
    // for (t), as they stand.
    if (tokens_.empty() || tokens_.back().field != Field::kLiteral) {
      tokens_.push_back({Field::kLiteral, {}});
    }
    tokens_.back().literal.append(piece.text);
  }
}

void TextLocale::AppendDateText(const DateTime& d, std::string& out) const {
  const int hour12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
  const AmPmText& half = d.hour < 12 ? am_pm_.am : am_pm_.pm;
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
      case Field::kAmPm: out.append(half.text); break;
      case Field::kAmPmUpper: out.append(half.upper); break;
      case Field::kAmPmLower: out.append(half.lower); break;
    }
  }
}

std::string MakeDateTimePattern(std::string_view short_date, std::string_view time) {
  std::vector<PatternPiece> pieces = LexPattern(short_date);
  DropTimeZone(pieces);
  for (PatternPiece& piece : pieces) {
    if (piece.letter == 'y') piece.text = "yyyy";
  }
  AppendLiteral(pieces, " ");

  std::vector<PatternPiece> time_pieces = LexPattern(time);
  DropTimeZone(time_pieces);
  bool has_seconds = false;
  for (const PatternPiece& piece : time_pieces) has_seconds = has_seconds || piece.letter == 's';
  for (std::size_t i = 0; i < time_pieces.size() && !has_seconds; ++i) {
    if (time_pieces[i].letter != 'm') continue;
    // The seconds follow the minutes as the minutes follow the field before
    // them: "H.mm" gives "H.mm.ss", "H'h'mm" "H'h'mm'h'ss".
    std::string separator;
    if (i == 0 || (i == 1 && IsLiteral(time_pieces[0]))) {
      separator = ":";  // no field before the minutes
    } else if (IsLiteral(time_pieces[i - 1])) {
      separator = time_pieces[i - 1].text;
    }
    const auto after = time_pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1;
    time_pieces.insert(after, {PatternPiece{0, separator}, PatternPiece{'s', "ss"}});
    has_seconds = true;
  }
  for (const PatternPiece& piece : time_pieces) AppendPiece(pieces, piece);
  return PatternText(pieces);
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

char* WriteNumberText(double value, char separator, char* out) {
  if (value == 0) {  // also -0
    *out = '0';
    return out + 1;
  }
  char* const end = out + kMaxNumberTextLength;
  // Whole numbers below 10^15 print exactly as integers: the common case.
  if (std::abs(value) < 1e15 && value == std::trunc(value)) {
    return std::to_chars(out, end, static_cast<long long>(value)).ptr;
  }
  char* const last = std::to_chars(out, end, value, std::chars_format::general, 15).ptr;
  SwapSeparator(out, last, separator);
  return last;
}

void AppendNumberText(double value, const TextLocale& locale, std::string& out) {
  char buf[kMaxNumberTextLength];
  out.append(buf, WriteNumberText(value, locale.DecimalSeparator(), buf));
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
