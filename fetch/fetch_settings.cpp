#include "fetch/fetch_settings.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace korvel {

namespace {

std::string InFolder(const std::string& folder, const std::string& path) {
  if (path.empty() || path.front() == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

// The token must not cross a network in the clear: plain HTTP only to this
// machine (a test's server, a tunnel).
std::string CheckUrl(const std::string& url) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
      return QuotedSetting("SATNOGS_DB_URL", url) + " holds a blank or a control character";
    }
  }
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* scheme = nullptr;
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return QuotedSetting("SATNOGS_DB_URL", url) + " is no http:// or https:// address";
  }
  const std::string scheme_text = scheme;
  const std::string host_text = host;
  curl_free(scheme);
  curl_free(host);
  if (scheme_text == "https") return {};
  if (scheme_text != "http") return QuotedSetting("SATNOGS_DB_URL", url) + " is no http:// or https:// address";
  if (host_text == "127.0.0.1" || host_text == "localhost" || host_text == "[::1]") return {};
  return QuotedSetting("SATNOGS_DB_URL", url) +
         " would send the token in the clear: https:// only (http:// to this machine alone)";
}

}  // namespace

std::string FetchSettingsFromSettings(const Settings& settings, const std::string& settings_folder,
                                      FetchSettings& fetch) {
  const auto value = [&](std::string_view key) -> const std::string* {
    const auto found = settings.values.find(key);
    return found == settings.values.end() || found->second.empty() ? nullptr : &found->second;
  };
  fetch = FetchSettings{};
  const std::string* norad = value("NORAD_ID");
  if (norad == nullptr) return "NORAD_ID is not set: the satellite whose frames are fetched";
  if (std::string wrong = ParseNoradId(*norad, fetch.norad_id); !wrong.empty()) return wrong;
  if (const std::string* url = value("SATNOGS_DB_URL")) {
    if (std::string wrong = CheckUrl(*url); !wrong.empty()) return wrong;
    fetch.url = *url;
  }
  if (const std::string* ca_file = value("SATNOGS_CA_FILE")) fetch.ca_file = InFolder(settings_folder, *ca_file);
  if (const std::string* token_file = value("SATNOGS_TOKEN_FILE")) {
    fetch.token_file = InFolder(settings_folder, *token_file);
  } else if (const std::string folder = UserSettingsFolder(); !folder.empty()) {
    fetch.token_file = folder + "/satnogs-token";
  }
  if (const std::string* history = value("HISTORY_PATH")) {
    fetch.history_path = InFolder(settings_folder, *history);
  } else if (const std::string folder = UserDataFolder(); !folder.empty()) {
    fetch.history_path = folder + "/satnogs-" + std::to_string(fetch.norad_id) + ".csv";
  }
  return {};
}

}  // namespace korvel
