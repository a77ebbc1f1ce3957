/*
 * Converts between receive-time text and seconds since 1970 UTC. RxSeconds parses a fixed
 * 19-character date and time, checking each field and the calendar date. IsoUtc formats seconds
 * back as ISO 8601 with a T and a Z.
 */
#include <chrono>
#include <cstdio>

#include "history/history_index.h"

namespace korvel {

namespace {

// The number in text[at, at + digits), -1 when any byte is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t digits) {
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> RxSeconds(std::string_view rx_time) {
  using namespace std::chrono;
  // yyyy-MM-dd HH:mm:ss, exactly.
  if (rx_time.size() != 19 || rx_time[4] != '-' || rx_time[7] != '-' ||
      (rx_time[10] != ' ' && rx_time[10] != 'T') || rx_time[13] != ':' || rx_time[16] != ':') {
    return std::nullopt;
  }
  const int y = Digits(rx_time, 0, 4);
  const int m = Digits(rx_time, 5, 2);
  const int d = Digits(rx_time, 8, 2);
  const int hh = Digits(rx_time, 11, 2);
  const int mm = Digits(rx_time, 14, 2);
  const int ss = Digits(rx_time, 17, 2);
  // Digits gives -1 on a non-digit, so the negative checks also catch letters. Month and day
  // ranges are left to year_month_day::ok, which also rejects a date like 2023-02-29.
  if (y < 0 || m < 0 || d < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  const auto time = sys_days{date} + hours{hh} + minutes{mm} + seconds{ss};
  return time.time_since_epoch().count();
}

std::string IsoUtc(std::int64_t seconds_since_1970) {
  using namespace std::chrono;
  const sys_seconds time{seconds{seconds_since_1970}};
  // floor, not a cast, so a negative count lands on the day before and the time of day stays
  // positive: -1 gives 1969-12-31T23:59:59Z.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace korvel
