// What a fetch from the SatNOGS database needs of conf.ini: the satellite,
// the endpoint and its certificates, the token's file and the history's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/settings.h"

namespace korvel {


struct FetchSettings {
  std::uint64_t norad_id = 0;          // NORAD_ID
  std::string url{kDefaultDbUrl};    // SATNOGS_DB_URL
  std::string ca_file;                 // SATNOGS_CA_FILE: empty for the system's certificates
  std::string token_file;              // SATNOGS_TOKEN_FILE, else the user's settings folder's satnogs-token
  std::string history_path;            // HISTORY_PATH, else ~/.local/share/korvel/satnogs-NORAD.csv
};

// The settings of a fetch; relative paths lie in `settings_folder`, the
// folder of the conf.ini read. Returns what is wrong, naming the key and
// the value; empty when `fetch` is to be used.
std::string FetchSettingsFromSettings(const Settings& settings, const std::string& settings_folder,
                                      FetchSettings& fetch);

}  // namespace korvel
