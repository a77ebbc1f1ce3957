#include "export/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "test_folder.h"

namespace korvel {
namespace {

struct SettingsCase {
  const char* text;
  std::optional<std::string> image_path;
  std::optional<bool> screenshot;
};

TEST(ParseSettings, LinesKeysAndValues) {
  const SettingsCase cases[] = {
      {"", std::nullopt, std::nullopt},
      {"# a comment\r\nimage_path = /data/Shots/\r\nScreenshot=no\r\n", "/data/Shots/", false},
      {"SCREENSHOT=yes", std::nullopt, true},
      {"screenshot=Yes\r\n", std::nullopt, true},
      {"SCREENSHOT=YES!", std::nullopt, false},
      {"SCREENSHOT=", std::nullopt, false},
      {"IMAGE_PATH=/a=b/", "/a=b/", std::nullopt},                  // split at the first "="
      {"   image_path   =   /x/   ", "/x/", std::nullopt},        // blanks around both
      {"IMAGE_PATH=\t/x/\t", "\t/x/\t", std::nullopt},            // tabs stay
      {"IMAGE_PATH /x/", std::nullopt, std::nullopt},             // no "="
      {"  # image_path = /x/", std::nullopt, std::nullopt},       // key "# IMAGE_PATH"
      {"#image_path=/x/", std::nullopt, std::nullopt},
      {"=/x/\r\nCOLOUR=red", std::nullopt, std::nullopt},         // empty and unknown keys
      {"IMAGE_PATH=/a/\r\nIMAGE_PATH=/b/", "/b/", std::nullopt},  // the last wins
      {"IMAGE_PATH=/a/\rSCREENSHOT=NO\r", "/a/", false},           // CR alone ends a line
      {"IMAGE_PATH=/a/\nSCREENSHOT=NO", "/a/", false},             // so does LF
      {"\r\n\r\n\nSCREENSHOT=YES\r\n\r\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const Settings s = ParseSettings(c.text);
    EXPECT_EQ(s.image_path, c.image_path) << c.text;
    EXPECT_EQ(s.screenshot, c.screenshot) << c.text;
  }
}

// Only a regular file is read, and only its first megabyte: a settings name
// that reaches a device, a FIFO or a huge file must not stall the start-up.
TEST(ReadSettingsFile, ReadsOnlyTheStartOfARegularFile) {
  namespace fs = std::filesystem;
  const fs::path dir = testing::FreshTestFolder("korvel_settings_");
  std::ofstream(dir / "conf.ini") << "SCREENSHOT=no\n";
  EXPECT_EQ(ReadSettingsFile((dir / "conf.ini").string())->screenshot, false);

  {
    std::ofstream big(dir / "big.ini");
    big << "SCREENSHOT=no\n" << std::string(kSettingsReadLimit, '#') << "\nIMAGE_PATH=/late/\n";
  }
  const auto big = ReadSettingsFile((dir / "big.ini").string());
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->screenshot, false);
  EXPECT_EQ(big->image_path, std::nullopt) << "a line past the first megabyte";

  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.ini");
  for (const fs::path& none : {dir / "fifo.ini", dir / "zero.ini", dir, dir / "missing.ini"}) {
    EXPECT_FALSE(ReadSettingsFile(none.string()).has_value()) << none;
  }
  fs::remove_all(dir);
}

// The file beside the program wins; else the user's, found by
// XDG_CONFIG_HOME (absolute only) or HOME, is read or named to be made.
TEST(FindSettings, BesideTheProgramElseTheUsers) {
  namespace fs = std::filesystem;
  const fs::path dir = testing::FreshTestFolder("korvel_find_settings_");
  fs::create_directories(dir / "prog");
  fs::create_directories(dir / "xdg/korvel");
  fs::create_directories(dir / "home/.config/korvel");
  const std::string saved_xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const std::string prog = (dir / "prog").string();

  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(FindSettings(prog).file, (dir / "home/.config/korvel/conf.ini").string()) << "a relative XDG path counts not";
  EXPECT_FALSE(FindSettings(prog).found);
  ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
  std::ofstream(dir / "xdg/korvel/conf.ini") << "CALLSIGN=XDG\n";
  std::ofstream(dir / "home/.config/korvel/conf.ini") << "CALLSIGN=HOME\n";
  EXPECT_EQ(FindSettings(prog).settings.values.at("CALLSIGN"), "XDG");
  std::ofstream(dir / "prog/conf.ini") << "CALLSIGN=PROG\n";
  const FoundSettings beside = FindSettings(prog);
  EXPECT_TRUE(beside.found);
  EXPECT_EQ(beside.file, prog + "/conf.ini");
  EXPECT_EQ(beside.settings.values.at("CALLSIGN"), "PROG");

  saved_xdg.empty() ? ::unsetenv("XDG_CONFIG_HOME") : ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  ::setenv("HOME", saved_home.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel
