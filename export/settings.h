// conf.ini beside the program: the screenshot folder and whether the
// screenshot button is shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

struct Settings {
  std::optional<std::string> image_path;  // as written, blanks around it removed
  std::optional<bool> screenshot;         // true for "YES" in any case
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

}  // namespace korvel
