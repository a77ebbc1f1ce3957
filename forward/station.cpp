/*
 * Turns conf.ini settings into a checked Station and builds the form body of one submission from
 * it. StationFromSettings reads each key through a lookup that treats an empty value as unset, and
 * it stops at the first bad value with a message naming it. Latitude and longitude are stored
 * already in their sent text, so SubmissionBody only joins the fields. SubmissionBody URL-escapes
 * the text fields with libcurl, writes the frame as hex and gets the timestamp from IsoTimeMs.
 */
#include "forward/station.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "decode/frame_bytes.h"
#include "net/http_client.h"

namespace korvel {

namespace {

// A number in the C form, nothing before or after it.
bool ParseNumber(std::string_view text, double& value) {
  if (text.empty() || text.front() == '+') return false;
  // Requiring the parse to end at the text's end rejects trailing text such as "49.7x", and
  // isfinite rejects the "inf" and "nan" that from_chars reads.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

// Degrees as the database takes them: no sign, a hemisphere letter after;
// fixed-point (never "1.2e-05") to seven decimals, about a centimetre.
std::string Degrees(double value, char positive, char negative) {
  std::array<char, 32> digits{};
  const auto end =
      std::to_chars(digits.data(), digits.data() + digits.size(), std::fabs(value), std::chars_format::fixed, 7).ptr;
  // The fixed output always holds a '.', so stripping zeros stops there at the latest: 8.95564
  // prints "8.9556400" and becomes "8.95564", 10 prints "10.0000000" and becomes "10", and 0
  // becomes "0".
  std::string text(digits.data(), end);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + (value < 0 ? negative : positive);
}

bool CallsignCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
}

std::string Escaped(std::string_view text) {
  // curl_easy_escape allocates the result, and the unique_ptr hands it to curl_free; a null result
  // gives an empty string.
  const std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace

std::string StationFromSettings(const Settings& settings, Station& station, const std::string& settings_folder) {
  const auto value = [&](std::string_view key) -> const std::string* {
    const auto found = settings.values.find(key);
    return found == settings.values.end() || found->second.empty() ? nullptr : &found->second;
  };
  // Reset first so nothing from an earlier call stays; on a failure the fields set before it
  // remain, which is why the caller must not use the station then.
  station = Station{};
  const std::string* callsign = value("CALLSIGN");
  if (callsign == nullptr) return "CALLSIGN is not set: the station's callsign is sent with every frame";
  // The length is counted in bytes and checked before the characters.
  if (callsign->size() > 20) return QuotedSetting("CALLSIGN", *callsign) + " is longer than 20 characters";
  for (const char c : *callsign) {
    if (!CallsignCharacter(c)) {
      return QuotedSetting("CALLSIGN", *callsign) + " is no callsign: letters, digits, \"/\" and \"-\" only";
    }
  }
  station.callsign = *callsign;

  double degrees[2] = {0, 0};
  const struct {
    const char* key;
    double limit;
  } places[] = {{"LATITUDE", 90}, {"LONGITUDE", 180}};
  for (int i = 0; i < 2; ++i) {
    const std::string* text = value(places[i].key);
    if (text == nullptr) {
      return std::string(places[i].key) + " is not set: the station's place is sent with every frame";
    }
    // Comparing fabs with the limit lets both ends in: 90 and -90 pass, 90.5 gives "is no latitude
    // from -90 to 90 degrees".
    if (!ParseNumber(*text, degrees[i]) || std::fabs(degrees[i]) > places[i].limit) {
      return QuotedSetting(places[i].key, *text) + " is no " + (i == 0 ? "latitude" : "longitude") + " from -" +
             std::to_string(static_cast<int>(places[i].limit)) + " to " +
             std::to_string(static_cast<int>(places[i].limit)) + " degrees";
    }
  }
  station.latitude = Degrees(degrees[0], 'N', 'S');
  station.longitude = Degrees(degrees[1], 'E', 'W');
  // As sent: a place that rounds to 0/0 is none either.
  if (station.latitude.starts_with("0") && station.longitude.starts_with("0") && station.latitude.size() == 2 &&
      station.longitude.size() == 2) {
    // Two characters starting with "0" can only be "0N"/"0S" and "0E"/"0W", so LATITUDE=0.00000004
    // also counts, since it prints as "0N".
    return "LATITUDE and LONGITUDE are not set: 0/0 is no station's place";
  }

  const std::string* norad = value("NORAD_ID");
  if (norad == nullptr) return "NORAD_ID is not set: the satellite's catalogue number is sent with every frame";
  if (std::string wrong = ParseNoradId(*norad, station.norad_id); !wrong.empty()) return wrong;

  // An unset URL keeps the default from Station{}.
  if (const std::string* url = value("SATNOGS_DB_URL")) {
    if (std::string wrong = DbUrlProblem(*url, false); !wrong.empty()) return wrong;
    station.url = *url;
  }
  if (const std::string* rate = value("FORWARD_RATE")) {
    // A negative rate is rejected and 0 passes; it means no limit.
    if (!ParseNumber(*rate, station.rate) || station.rate < 0) {
      return QuotedSetting("FORWARD_RATE", *rate) + " is no number of requests a second (0: no limit)";
    }
  }
  if (const std::string* ca_file = value("SATNOGS_CA_FILE")) {
    // The path is resolved against the conf.ini folder before it is checked, while the message
    // quotes the value as written.
    station.ca_file = SettingsPath(settings_folder, *ca_file);
    if (std::string wrong = CaFileProblem(station.ca_file); !wrong.empty()) {
      return QuotedSetting("SATNOGS_CA_FILE", *ca_file) + " cannot be used: " + wrong;
    }
  }
  return {};
}

std::string IsoTimeMs(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(unix_ms)};
  // floor, unlike truncation, keeps times before 1970 on the right day: -1 ms gives
  // 1969-12-31T23:59:59.999Z, and 1500 ms gives 1970-01-01T00:00:01.500Z.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string ContiguousHex(std::span<const std::uint8_t> bytes) {
  // Two characters per byte, written in place by ByteToHex.
  std::string hex(2 * bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) ByteToHex(bytes[i], hex.data() + 2 * i);
  return hex;
}

std::string SubmissionBody(const Station& station, std::span<const std::uint8_t> frame, std::int64_t unix_ms,
                           std::string_view version) {
  // The NORAD number, the hex frame and the fixed locator are digits and letters, so they go
  // unescaped.
  std::string body = "noradID=" + std::to_string(station.norad_id);
  body += "&source=" + Escaped(station.callsign);
  body += "&timestamp=" + Escaped(IsoTimeMs(unix_ms));
  body += "&frame=" + ContiguousHex(frame);
  body += "&locator=longLat";
  body += "&longitude=" + Escaped(station.longitude);
  body += "&latitude=" + Escaped(station.latitude);
  // The version is cut to its first 45 characters before escaping, so the escaped text can be
  // longer.
  body += "&version=" + Escaped(version.substr(0, 45));
  return body;
}

}  // namespace korvel
