// Safe ranges of the channels, as limits.ini holds them: one line per
// channel, CHANNEL_NAME=RED_LOW,YELLOW_LOW,YELLOW_HIGH,RED_HIGH, the name as
// the CSV header spells it, an empty field for a bound the channel lacks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "decode/record_store.h"

namespace korvel {

enum class LimitLevel : std::uint8_t { kNone, kYellow, kRed };

// Which bound a value crosses; red is checked before yellow. A value equal
// to a bound is inside it.
struct LimitCrossing {
  LimitLevel level = LimitLevel::kNone;
  double bound = 0;  // the bound crossed
  bool low = false;  // below a low bound, else above a high one
};

struct ChannelLimits {
  std::optional<double> red_low;
  std::optional<double> yellow_low;
  std::optional<double> yellow_high;
  std::optional<double> red_high;

  bool Empty() const { return !red_low && !yellow_low && !yellow_high && !red_high; }
  LimitCrossing Cross(double value) const;
  LimitLevel Level(double value) const { return Cross(value).level; }
  friend bool operator==(const ChannelLimits&, const ChannelLimits&) = default;
};

struct Limits {
  std::array<ChannelLimits, kChannelCount> channels{};

  bool Empty() const;
  LimitLevel Level(int channel, double value) const { return channels[channel].Level(value); }
  friend bool operator==(const Limits&, const Limits&) = default;
};

// A line that is not a limit: its number (from 1), the line as written
// and what is wrong with it.
struct LimitsError {
  int line = 0;
  std::string text;
  std::string reason;
};

// Blank lines, lines starting with '#' or ';' and a "[section]" line are
// skipped; every other line must name a channel once and hold four fields
// of plain numbers (either decimal separator is not accepted: '.' only)
// in non-decreasing order where given. The first bad line is the answer.
std::variant<Limits, LimitsError> ParseLimits(std::string_view text);
// The file's text for `limits`: a line per channel that has a bound, in
// channel order, numbers written so that they read back equal.
std::string LimitsText(const Limits& limits);

// limits.ini beside a conf.ini: the same folder.
std::string LimitsPathBeside(std::string_view conf_path);

// The channel whose CSV header caption is `caption`, -1 for none.
int ChannelOfCaption(std::string_view caption);
// One line for the user: "PATH: line N "TEXT": REASON", or "PATH: REASON"
// for a file that could not be read (line 0).
std::string LimitsErrorMessage(std::string_view path, const LimitsError& error);

// The limits in the file at `path`; a missing file holds none. A file that
// cannot be read is an error of line 0 whose reason names the path.
std::variant<Limits, LimitsError> ReadLimitsFile(const std::string& path);
// Replaces the file at `path` whole with LimitsText(limits), or leaves it as
// it was; the complaint, naming the path, or empty.
std::string WriteLimitsFile(const std::string& path, const Limits& limits);

}  // namespace korvel
