/*
 * Checks how FetchSettingsFromSettings turns parsed settings and a base folder into FetchSettings,
 * returning an empty string on success or a message. Default paths come from HOME when the XDG
 * variables are unset. Relative file names are resolved against the given folder, and absolute
 * ones are kept as they are.
 */
#include "fetch/fetch_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "test_folder.h"

namespace korvel {
namespace {

// HOME is set and the XDG variables are cleared so the defaults land under /home/me/.config and
// /home/me/.local/share.
TEST(FetchSettings, PathsLieBesideConfIniAndTheTokenTravelsOnlyEncrypted) {
  ::setenv("HOME", "/home/me", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  FetchSettings fetch;
  ASSERT_EQ(FetchSettingsFromSettings(ParseSettings("NORAD_ID=99999\n"), "/etc/k", fetch), "");
  EXPECT_EQ(fetch.url, kDefaultDbUrl);
  EXPECT_EQ(fetch.token_file, "/home/me/.config/korvel/satnogs-token");
  EXPECT_EQ(fetch.history_path, "/home/me/.local/share/korvel/satnogs-99999.csv");
  const std::string folder = testing::FreshTestFolder("fetch_settings_").string();
  // The CA file must exist, because an unusable one is refused, as the last refused case shows.
  std::ofstream(folder + "/ca.pem") << "-----BEGIN CERTIFICATE-----\n";
  ASSERT_EQ(FetchSettingsFromSettings(
                ParseSettings("NORAD_ID=7\nSATNOGS_TOKEN_FILE=tok\nHISTORY_PATH=/data/h.csv\nSATNOGS_CA_FILE=ca.pem\n"
                              "SATNOGS_DB_URL=http://127.0.0.1:8000/api/telemetry/\n"),
                folder, fetch),
            "");
  EXPECT_EQ(fetch.token_file, folder + "/tok");
  EXPECT_EQ(fetch.history_path, "/data/h.csv");
  EXPECT_EQ(fetch.ca_file, folder + "/ca.pem");

  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"", "NORAD_ID is not set"},
      {"NORAD_ID=+5", "NORAD_ID=\"+5\" is no catalogue number from 1 to 999999999"},
      {"NORAD_ID=1\nSATNOGS_DB_URL=http://db.example.org/api/telemetry/",
       "SATNOGS_DB_URL=\"http://db.example.org/api/telemetry/\" would send the token in the clear"},
      {"NORAD_ID=1\nSATNOGS_DB_URL=ftp://db.example.org/", "SATNOGS_DB_URL=\"ftp://db.example.org/\" is no http:// or https:// address"},
      {"NORAD_ID=1\nSATNOGS_DB_URL=https://me:pw@db.example.org/", "SATNOGS_DB_URL holds a user name or password"},
      // An inline comment is part of the value: the file named is none.
      {"NORAD_ID=1\nSATNOGS_CA_FILE=       # a CA file", "SATNOGS_CA_FILE=\"# a CA file\" cannot be used: No such file"},
  };
  for (const auto& c : refused) {
    const std::string message = FetchSettingsFromSettings(ParseSettings(c.text), "/etc/k", fetch);
    // Compared by prefix, since a message may go on past the part given, such as after "No such
    // file".
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << message;
  }
}

}  // namespace
}  // namespace korvel
