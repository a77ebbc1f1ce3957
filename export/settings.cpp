/*
 * Reads and rewrites settings text made of "KEY=value" lines ended by CR LF, LF or a lone CR. Keys
 * are upper-cased and stripped of surrounding spaces, so "tnc_port = 8001" sets TNC_PORT.
 * ParseSettings hands each line to ApplyLine, which stores every key in `values` and also fills
 * the typed fields for the keys it knows. WithSetting edits the raw text instead of a parsed copy,
 * so comments and other lines stay as written. ReadSettingsFile and the Find functions pick which
 * conf.ini is read: the one beside the program first, then the one in the user's folder.
 */
#include "export/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace korvel {

namespace {

// Only spaces are trimmed; a tab stays part of the key or value.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; every other byte is kept as it is.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void ApplyLine(std::string_view line, Settings& settings) {
  // A '#' counts only as the very first byte: " #x=1" is a setting with key "#X".
  if (line.empty() || line.front() == '#') return;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string key = Upper(TrimBlanks(line.substr(0, equals)));
  const std::string_view value = TrimBlanks(line.substr(equals + 1));
  // The key ends at the first '=', so a value may itself hold '='; a key seen again overwrites, so
  // the last line wins.
  settings.values[key] = std::string(value);
  if (key == "IMAGE_PATH") {
    // On a file system that tells case apart, the folder keeps its case.
    settings.image_path = std::string(value);
  } else if (key == "SCREENSHOT") {
    // "yes" in any case turns it on; every other value turns it off.
    settings.screenshot = Upper(value) == "YES";
  } else if (key == "TNC_HOST") {
    settings.tnc_host = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (key == "TNC_PORT") {
    int port = 0;
    // At most five digits keeps `port` within 99999, far from int overflow; "080" gives 80, while
    // "65536", "8o" or an empty value give none.
    bool digits = !value.empty() && value.size() <= 5;
    for (const char c : value) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) port = port * 10 + (c - '0');
    }
    settings.tnc_port = digits && port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
  } else if (key == "CAPTURE_PATH") {
    settings.capture_path = std::string(value);
  }
}

// The key a settings line sets, upper case; empty for a line that sets none.
std::string KeyOfLine(std::string_view line) {
  if (line.empty() || line.front() == '#') return {};
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return Upper(TrimBlanks(line.substr(0, equals)));
}

}  // namespace

Settings ParseSettings(std::string_view text) {
  Settings settings;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      ApplyLine(text.substr(start), settings);  // a last line without its end
      break;
    }
    ApplyLine(text.substr(start, end - start), settings);
    // CR followed by LF is one ending, any other CR or LF is one on its own: "a\r\n\nb" gives "a",
    // "", "b".
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    start = end + (crlf ? 2 : 1);
  }
  return settings;
}

// Replaces the text of the last line whose key matches case-insensitively, the same line
// ParseSettings lets win, and keeps that line's ending; with no such line, the setting is
// appended. Example: "a=1\nA=2\n" with ("a", "3") gives "a=1\na=3\n".
std::string WithSetting(std::string_view text, std::string_view key, std::string_view value) {
  const std::string wanted = Upper(key);
  // Each line's start and the end of its text (before its line ending).
  struct Line {
    std::size_t start, end, next;
  };
  std::vector<Line> lines;
  std::string_view ending;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({start, text.size(), text.size()});
      break;
    }
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    const std::size_t next = end + (crlf ? 2 : 1);
    // The first ending found is reused for an appended line; text without one gets CR LF.
    if (ending.empty()) ending = text.substr(end, next - end);
    lines.push_back({start, end, next});
    start = next;
  }
  if (ending.empty()) ending = "\r\n";
  const std::string setting = std::string(key) + "=" + std::string(value);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (KeyOfLine(text.substr(line->start, line->end - line->start)) != wanted) continue;
    return std::string(text.substr(0, line->start)) + setting + std::string(text.substr(line->end));
  }
  std::string out(text);
  // An unterminated last line first gets an ending, so the setting does not join it.
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += ending;
  return out + setting + std::string(ending);
}

std::optional<Settings> ReadSettingsFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  // A FIFO, directory or device gives none even though it opened; at most kSettingsReadLimit bytes
  // are read, and a read error keeps what came before it.
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular) {
    text.resize(kSettingsReadLimit);
    std::size_t used = 0;
    while (used < text.size()) {
      const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    text.resize(used);
  }
  ::close(fd);
  if (!regular) return std::nullopt;
  return ParseSettings(text);
}

namespace {

// $VARIABLE/korvel when that is an absolute path, else $HOME/home_part/korvel.
std::string UserFolder(const char* variable, const char* home_part) {
  const char* xdg = std::getenv(variable);
  // A relative XDG value is ignored, falling back to HOME; with neither, the result is empty.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/korvel";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/" + home_part + "/korvel";
  return {};
}

}  // namespace

std::string UserSettingsFolder() { return UserFolder("XDG_CONFIG_HOME", ".config"); }
std::string UserDataFolder() { return UserFolder("XDG_DATA_HOME", ".local/share"); }

std::string SettingsPath(const std::string& folder, const std::string& path) {
  // An empty or absolute path, or an empty folder, leaves the path unchanged.
  if (path.empty() || path.front() == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

std::string QuotedSetting(std::string_view key, std::string_view value) {
  return std::string(key) + "=\"" + std::string(value) + "\"";
}

std::string ParseNoradId(const std::string& text, std::uint64_t& id) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Returns the message, or empty on success; `id` changes only on success, and "007" is accepted
  // as 7.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number < 1 ||
      number > 999'999'999 || text.front() < '0' || text.front() > '9') {
    return QuotedSetting("NORAD_ID", text) + " is no catalogue number from 1 to 999999999";
  }
  id = number;
  return {};
}

FoundSettings FindSettings(const std::string& program_folder) {
  const std::string beside = program_folder + "/conf.ini";
  // When nothing is found, the path returned is the last one tried, with `found` false.
  if (auto settings = ReadSettingsFile(beside)) return {beside, std::move(*settings), true};
  const std::string user = UserSettingsFolder();
  if (user.empty()) return {beside, {}, false};
  if (auto settings = ReadSettingsFile(user + "/conf.ini")) return {user + "/conf.ini", std::move(*settings), true};
  return {user + "/conf.ini", {}, false};
}

FoundSettings FindProgramSettings() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc/self/exe, only the user folder is tried.
  if (!error) return FindSettings(program.parent_path().string());
  const std::string user = UserSettingsFolder() + "/conf.ini";
  if (auto settings = ReadSettingsFile(user)) return {user, std::move(*settings), true};
  return {user, {}, false};
}

}  // namespace korvel
