// conf.ini beside the program: the screenshot folder, whether the
// screenshot button is shown, the TNC the window last connected to and the
// folder of its captures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

struct Settings {
  std::optional<std::string> image_path;  // as written, blanks around it removed
  std::optional<bool> screenshot;         // true for "YES" in any case
  std::optional<std::string> tnc_host;    // TNC_HOST, when not empty
  std::optional<int> tnc_port;            // TNC_PORT, when a number from 1 to 65535
  std::optional<std::string> capture_path;  // CAPTURE_PATH, as written
  // Every key (upper case) with its last value, blanks around it removed:
  // for settings that a later layer checks (the station's, the forwarder's).
  std::map<std::string, std::string, std::less<>> values;
};

// One setting a line; a line ends at CR LF, CR or LF. Empty lines, lines
// starting with "#" and lines without "=" are ignored. Keys match in any
// case; the key and value lose the blanks around them (tabs stay); a key
// given twice takes its last value. Unknown keys are ignored.
Settings ParseSettings(std::string_view text);

// The settings file at `path`, or none when there is no regular file to read
// there. Only its first megabyte is read: a settings file is a few lines,
// and a name that reaches a device or a pipe must not stall the start-up.
std::optional<Settings> ReadSettingsFile(const std::string& path);
inline constexpr std::size_t kSettingsReadLimit = std::size_t{1} << 20;

// `text` with KEY set to `value`: the last line that sets the key (in any
// case) gets the new value, and every other line stays as it was, comments
// and unknown keys too; without such a line, "KEY=value" is added at the
// end with the line ending the text uses (CR LF when it has none).
std::string WithSetting(std::string_view text, std::string_view key, std::string_view value);

// The user's settings folder: $XDG_CONFIG_HOME/korvel when that is an
// absolute path, else $HOME/.config/korvel; empty without either.
std::string UserSettingsFolder();
// The user's data folder, found the same way: $XDG_DATA_HOME/korvel, else
// $HOME/.local/share/korvel.
std::string UserDataFolder();

// A setting's path: a relative one lies in `folder`, the folder of the
// conf.ini it was read from (itself when `folder` is empty).
std::string SettingsPath(const std::string& folder, const std::string& path);

// KEY="value", as messages about a setting name it.
std::string QuotedSetting(std::string_view key, std::string_view value);
// NORAD_ID's value as a catalogue number from 1 to 999999999; the
// complaint naming the key and the value when it is none, else empty.
std::string ParseNoradId(const std::string& text, std::uint64_t& id);

// The conf.ini a program uses: the one beside the program (a build folder, a
// copy of its own), else the user's. `file` is the one read, or the user's
// to make when there is none (the one beside the program without a user's
// folder); the settings are empty then.
struct FoundSettings {
  std::string file;
  Settings settings;
  bool found = false;
};
FoundSettings FindSettings(const std::string& program_folder);
// FindSettings for the running program, its folder taken from
// /proc/self/exe; the user's file when that cannot be read.
FoundSettings FindProgramSettings();

// The SatNOGS database's telemetry endpoint, where frames are forwarded to
// and fetched from unless SATNOGS_DB_URL says otherwise.
inline constexpr std::string_view kDefaultDbUrl = "https://db.satnogs.org/api/telemetry/";

}  // namespace korvel
