// The station that forwards frames to the SatNOGS database and where it
// sends them: settings of conf.ini, checked before anything is sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "export/settings.h"

namespace korvel {

struct Station {
  std::string callsign;        // CALLSIGN
  std::string latitude;        // LATITUDE as sent: "49.73145N"
  std::string longitude;       // LONGITUDE as sent: "8.95564E"
  std::uint64_t norad_id = 0;  // NORAD_ID
  std::string url{kDefaultDbUrl};  // SATNOGS_DB_URL
  double rate = 2;             // FORWARD_RATE: requests a second for a backlog; 0: no limit
  std::string ca_file;         // SATNOGS_CA_FILE: empty for the system's certificates
};

// The station from the settings. A value missing or out of range gives a
// message naming the key and the value, and `station` is not to be used.
// A relative SATNOGS_CA_FILE lies in `settings_folder`, the folder of the
// conf.ini read.
std::string StationFromSettings(const Settings& settings, Station& station, const std::string& settings_folder = {});

// The body of one submission, application/x-www-form-urlencoded: the frame
// (its AX.25 bytes, after the KISS command byte) as upper-case hex, received
// at `unix_ms` (UTC), from `station`; `version` names the program.
std::string SubmissionBody(const Station& station, std::span<const std::uint8_t> frame, std::int64_t unix_ms,
                           std::string_view version);

// "2026-12-13T10:21:33.560Z"
std::string IsoTimeMs(std::int64_t unix_ms);

// The bytes as contiguous upper-case hex, as the database takes a frame.
std::string ContiguousHex(std::span<const std::uint8_t> bytes);

}  // namespace korvel
