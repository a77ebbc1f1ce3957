/*
 * Reads limits.ini text into four optional bounds per channel, writes bounds back as text, and
 * tells which bound a value crosses. ParseLimits walks the text a line at a time, skips comments
 * and section lines, finds the channel through ChannelOfCaption, and hands the part after '=' to
 * ParseFields. ParseFields fills the bounds through Bound and then checks their order. The first
 * bad line stops the parse, and the error carries its number, its text and the reason. LimitsText
 * writes the bounds in the same Bound order with the shortest exact number text, so ParseLimits
 * reads its output back equal.
 */
#include "history/limits.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "decode/channel_table.h"

namespace korvel {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::array<std::string_view, 4> kBoundNames = {"red low", "yellow low", "yellow high", "red high"};

// Only spaces and tabs count as blanks; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// to_chars with no format writes the shortest text that reads back as the same double.
std::string NumberOut(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A whole field as one finite number; false for anything else.
bool ParseNumber(std::string_view field, double& value) {
  // The field is trimmed before this. Requiring the parse to end at the field's end rejects text
  // like "7.5x", and isfinite rejects the "inf" and "nan" that from_chars accepts.
  if (field.empty()) return false;
  const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && result.ptr == field.data() + field.size() && std::isfinite(value);
}

// Indices 0 to 3 follow the file's field order; any other index gives red_high.
std::optional<double>& Bound(ChannelLimits& limits, int which) {
  switch (which) {
    case 0: return limits.red_low;
    case 1: return limits.yellow_low;
    case 2: return limits.yellow_high;
    default: return limits.red_high;
  }
}

// Empty when the line's fields are good, else the reason.
std::string ParseFields(std::string_view fields, ChannelLimits& limits) {
  // Every comma splits, and count keeps counting past four so that the message reports the true
  // number. Decimal commas in "1,5,2,5,3,4" give 6 fields and the hint.
  std::array<std::string_view, 4> parts;
  int count = 0;
  for (;;) {
    const std::size_t comma = fields.find(',');
    if (count < 4) parts[static_cast<std::size_t>(count)] = Trim(fields.substr(0, comma));
    ++count;
    if (comma == std::string_view::npos) break;
    fields.remove_prefix(comma + 1);
  }
  if (count != 4) {
    return "4 fields expected (RED_LOW,YELLOW_LOW,YELLOW_HIGH,RED_HIGH, empty for none), found " +
           std::to_string(count) + (count > 4 ? " (numbers take a '.', never a ',')" : "");
  }
  for (int i = 0; i < 4; ++i) {
    const std::string_view part = parts[static_cast<std::size_t>(i)];
    // An empty field leaves that bound unset.
    if (part.empty()) continue;
    double value = 0;
    if (!ParseNumber(part, value)) {
      return "the " + std::string(kBoundNames[static_cast<std::size_t>(i)]) + " bound \"" + std::string(part) +
             "\" is not a number (write it like 7.25, with a '.')";
    }
    Bound(limits, i) = value;
  }
  // Every given bound must be at or above every given bound before it.
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      const auto& lower = Bound(limits, i);
      const auto& upper = Bound(limits, j);
      if (lower && upper && *upper < *lower) {
        return "the bounds are out of order: " + std::string(kBoundNames[static_cast<std::size_t>(j)]) + " " +
               NumberOut(*upper) + " is below " + std::string(kBoundNames[static_cast<std::size_t>(i)]) + " " +
               NumberOut(*lower);
      }
    }
  }
  return {};
}

}  // namespace

// Comparisons are strict, so a value on a bound is inside it. With red_low 0 and yellow_low 10,
// the value 5 is yellow low and -1 is red low. NaN crosses nothing.
LimitCrossing ChannelLimits::Cross(double value) const {
  if (red_low && value < *red_low) return {LimitLevel::kRed, *red_low, true};
  if (red_high && value > *red_high) return {LimitLevel::kRed, *red_high, false};
  if (yellow_low && value < *yellow_low) return {LimitLevel::kYellow, *yellow_low, true};
  if (yellow_high && value > *yellow_high) return {LimitLevel::kYellow, *yellow_high, false};
  return {};
}

bool Limits::Empty() const {
  for (const ChannelLimits& channel : channels) {
    if (!channel.Empty()) return false;
  }
  return true;
}

int ChannelOfCaption(std::string_view caption) {
  for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
    if (ChannelTable[i].caption == caption) return static_cast<int>(i);
  }
  return -1;
}

std::variant<Limits, LimitsError> ParseLimits(std::string_view text) {
  Limits limits;
  // Line numbers start at 1, so 0 marks a channel not named yet.
  std::array<int, kChannelCount> named_on{};  // the line naming each channel, 0 for none
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    // A last line without a newline is taken whole, and a CR before the newline is removed.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#' || content.front() == ';') continue;
    if (content.front() == '[' && content.back() == ']') continue;
    const auto fail = [&](std::string reason) {
      return LimitsError{line_number, std::string(line), std::move(reason)};
    };

    // The name ends at the first '='; any later '=' stays in the fields and fails there as a
    // number.
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
      return fail("no '=': a limit is written CHANNEL_NAME=RED_LOW,YELLOW_LOW,YELLOW_HIGH,RED_HIGH");
    }
    const std::string_view name = Trim(content.substr(0, equals));
    const int channel = ChannelOfCaption(name);
    if (channel < 0) {
      return fail("unknown channel \"" + std::string(name) + "\" (the names are those of the CSV header)");
    }
    const auto index = static_cast<std::size_t>(channel);
    if (named_on[index] != 0) {
      return fail("channel \"" + std::string(name) + "\" was already given on line " +
                  std::to_string(named_on[index]));
    }
    named_on[index] = line_number;
    std::string reason = ParseFields(content.substr(equals + 1), limits.channels[index]);
    if (!reason.empty()) return fail(std::move(reason));
  }
  return limits;
}

std::string LimitsText(const Limits& limits) {
  std::string text = "# CHANNEL_NAME=RED_LOW,YELLOW_LOW,YELLOW_HIGH,RED_HIGH (empty for none)\n";
  for (std::size_t i = 0; i < limits.channels.size(); ++i) {
    // A copy, because Bound takes a non-const reference. A missing bound leaves its field empty,
    // as in "X=,1,,2".
    ChannelLimits channel = limits.channels[i];
    if (channel.Empty()) continue;
    text.append(ChannelTable[i].caption);
    text.push_back('=');
    for (int which = 0; which < 4; ++which) {
      if (which > 0) text.push_back(',');
      if (const auto& bound = Bound(channel, which)) text.append(NumberOut(*bound));
    }
    text.push_back('\n');
  }
  return text;
}

std::string LimitsPathBeside(std::string_view conf_path) {
  // Only '/' separates folders. A path without one gives the bare "limits.ini".
  const std::size_t slash = conf_path.rfind('/');
  if (slash == std::string_view::npos) return "limits.ini";
  return std::string(conf_path.substr(0, slash + 1)) + "limits.ini";
}

std::string LimitsErrorMessage(std::string_view path, const LimitsError& error) {
  std::string message(path);
  if (error.line > 0) {
    // The line is outside bytes: control characters would garble a terminal.
    std::string shown = error.text;
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    message += ": line " + std::to_string(error.line) + " \"" + shown + "\": ";
  } else {
    message += ": ";
  }
  message += error.reason;
  return message;
}

}  // namespace korvel
