/*
 * Turns conf.ini values into FetchSettings. NORAD_ID is required and checked first, SATNOGS_DB_URL
 * and SATNOGS_CA_FILE are checked only when given, and the token and history paths fall back to
 * per-user folders. The first problem found is returned.
 */
#include "fetch/fetch_settings.h"

#include "net/http_client.h"

namespace korvel {

std::string FetchSettingsFromSettings(const Settings& settings, const std::string& settings_folder,
                                      FetchSettings& fetch) {
  // A key set to an empty value counts as unset, so an empty SATNOGS_DB_URL keeps the default
  // endpoint.
  const auto value = [&](std::string_view key) -> const std::string* {
    const auto found = settings.values.find(key);
    return found == settings.values.end() || found->second.empty() ? nullptr : &found->second;
  };
  // Reset first, so an error leaves the defaults plus whatever was filled before the failing key.
  fetch = FetchSettings{};
  const std::string* norad = value("NORAD_ID");
  if (norad == nullptr) return "NORAD_ID is not set: the satellite whose frames are fetched";
  if (std::string wrong = ParseNoradId(*norad, fetch.norad_id); !wrong.empty()) return wrong;
  if (const std::string* url = value("SATNOGS_DB_URL")) {
    if (std::string wrong = DbUrlProblem(*url, true); !wrong.empty()) return wrong;
    fetch.url = *url;
  }
  if (const std::string* ca_file = value("SATNOGS_CA_FILE")) {
    fetch.ca_file = SettingsPath(settings_folder, *ca_file);
    if (std::string wrong = CaFileProblem(fetch.ca_file); !wrong.empty()) {
      return QuotedSetting("SATNOGS_CA_FILE", *ca_file) + " cannot be used: " + wrong;
    }
  }
  if (const std::string* token_file = value("SATNOGS_TOKEN_FILE")) {
    fetch.token_file = SettingsPath(settings_folder, *token_file);
  } else if (const std::string folder = UserSettingsFolder(); !folder.empty()) {
    fetch.token_file = folder + "/satnogs-token";
  }
  if (const std::string* history = value("HISTORY_PATH")) {
    fetch.history_path = SettingsPath(settings_folder, *history);
  } else if (const std::string folder = UserDataFolder(); !folder.empty()) {
    // For NORAD_ID 25544 this gives the folder plus "/satnogs-25544.csv". With no data folder, the
    // path stays empty.
    fetch.history_path = folder + "/satnogs-" + std::to_string(fetch.norad_id) + ".csv";
  }
  return {};
}

}  // namespace korvel
