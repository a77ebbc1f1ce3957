/*
 * Formats and parses the telemetry export's lines: time, hex frame, observation and observer,
 * joined by "|". Times are whole UTC seconds as "YYYY-MM-DD HH:MM:SS". ExportTimeOfIso turns an
 * ISO 8601 time, with an optional fraction and zone, into that form, and IsoTime turns it back.
 * DistinctLines drops a hex frame repeated among consecutive lines of one time.
 */
#include "fetch/export_line.h"

#include <cstdio>

#include "input/satnogs_reader.h"

namespace korvel {

namespace {

using namespace std::chrono;

// Digits at `at`, exactly `count` of them.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // Fails when fewer than `count` characters remain; after a failure `value` may hold a partial
  // number.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD?HH:MM:SS" with `separator` between the date and the time.
std::optional<sys_seconds> ParseDateTime(std::string_view text, char separator) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The length check comes first, so the fixed indexes up to 18 exist; characters past the fixed
  // length are left to the caller.
  if (text.size() < kExportTimeLength || !Digits(text, 0, 4, y) || text[4] != '-' || !Digits(text, 5, 2, mo) ||
      text[7] != '-' || !Digits(text, 8, 2, d) || text[10] != separator || !Digits(text, 11, 2, h) ||
      text[13] != ':' || !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // year_month_day::ok refuses dates such as February 30; a leap second of 60 is refused too.
  if (y < 1 || !date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

// Control characters and the field separator as blanks: a field stays one
// field of one line.
std::string FieldText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes from 0x80 up are kept, so UTF-8 text survives.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F || c == '|') c = ' ';
  }
  return out;
}

}  // namespace

std::string ExportLine(const FetchedFrame& frame) {
  std::string line;
  line.reserve(frame.time.size() + frame.hex.size() + frame.observation.size() + frame.observer.size() + 3);
  // The time and hex go in as they are; only the two free-text fields are cleaned.
  line += frame.time;
  line += '|';
  line += frame.hex;
  line += '|';
  line += FieldText(frame.observation);
  line += '|';
  line += FieldText(frame.observer);
  return line;
}

std::optional<std::string> ExportTimeOfIso(std::string_view iso) {
  std::optional<sys_seconds> time = ParseDateTime(iso, 'T');
  if (!time) return std::nullopt;
  std::string_view rest = iso.substr(kExportTimeLength);
  // A fraction of a second: the export has whole seconds.
  if (rest.starts_with('.')) {
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // A dot with no digit after it is refused.
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest == "Z" || rest == "z" || rest.empty()) {
    // No zone: the database speaks UTC.
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int h = 0, m = 0;
    if (!Digits(rest, 1, 2, h) || !Digits(rest, 4, 2, m) || h > 23 || m > 59) return std::nullopt;
    const seconds offset = hours(h) + minutes(m);
    *time += rest[0] == '+' ? -offset : offset;
  } else {
    return std::nullopt;
  }
  const int year_number = static_cast<int>(year_month_day(floor<days>(*time)).year());
  // The offset can move the date out of four-digit years: 0001-01-01T00:30:00+01:00 lands in year
  // 0 and is refused, as the export prints four digits.
  if (year_number < 1 || year_number > 9999) return std::nullopt;
  return ExportTime(*time);
}

std::optional<sys_seconds> ParseExportTime(std::string_view text) {
  if (text.size() != kExportTimeLength) return std::nullopt;
  return ParseDateTime(text, ' ');
}

std::string ExportTime(sys_seconds time) {
  const sys_days date_days = floor<days>(time);
  const year_month_day date{date_days};
  const hh_mm_ss<seconds> clock{time - date_days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string IsoTime(sys_seconds time) {
  std::string text = ExportTime(time);
  // Index 10 holds the blank between the date and the time.
  text[10] = 'T';
  return text + "Z";
}

bool SplitExportLine(std::string_view line, std::string_view& time, std::string_view& hex) {
  if (!LooksLikeExportLine(line)) return false;
  time = line.substr(0, kExportTimeLength);
  hex = line.substr(kExportTimeLength + 1);
  // The hex ends at the next "|", or at the end of the line when none follows.
  hex = hex.substr(0, hex.find('|'));
  return true;
}

bool DistinctLines::Take(std::string_view time, std::string_view hex) {
  // Only the current time's frames are held: a new time clears the set, so repeats are caught only
  // among consecutive lines of one time.
  if (time != time_) {
    time_.assign(time);
    held_.clear();
  }
  // True the first time a hex appears within the time, false for a repeat.
  return held_.emplace(hex).second;
}

}  // namespace korvel
