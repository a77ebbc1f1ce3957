/*
 * Checks how limits text is read into per-channel bounds or a LimitsError naming the first bad
 * line, how LimitsText writes bounds back, how ChannelLimits ranks a value against its bounds, and
 * how the limits file is found, read and written on disk. ParseLimits and ReadLimitsFile return a
 * variant of Limits or LimitsError, so each test checks which one it holds before calling
 * std::get. A channel's four bounds run red low, yellow low, yellow high, red high, as the parse
 * error texts show.
 */
#include "history/limits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "decode/channel_table.h"
#include "test_folder.h"

namespace korvel {
namespace {

// One line of limits text, the channel index it should set, and the bounds expected there. Every
// other channel must stay at its default.
struct GoodCase {
  const char* text;
  int channel;
  ChannelLimits expected;
};

TEST(ParseLimits, ReadsGoodLines) {
  // Blanks around names and numbers and a trailing CR LF are trimmed. Lines starting with '#' or
  // ';', a bracketed header and blank lines are skipped. An empty field leaves its bound unset, so
  // "Battery Current=,,," gives a default channel. Exponents such as 1e3 are read.
  const GoodCase cases[] = {
      {"Battery Voltage=6.5,7,8.2,8.4", 0, {6.5, 7, 8.2, 8.4}},
      {"Battery Voltage=,7,,", 0, {std::nullopt, 7, std::nullopt, std::nullopt}},
      {"  EPS 0 Temp = -20 , -10 , 40 , 60 \r\n", 6, {-20, -10, 40, 60}},
      {"# comment\n;other\n[limits]\n\nState=,,,3", 20, {std::nullopt, std::nullopt, std::nullopt, 3}},
      {"RX Doppler=1e3,1e3,1e3,1e3", 12, {1000, 1000, 1000, 1000}},
      {"last Reset Time=1500000000,,,", 19, {1500000000, std::nullopt, std::nullopt, std::nullopt}},
      {"Battery Current=,,,", 1, {}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseLimits(c.text);
    // ASSERT ends this case before std::get<Limits> can throw, and it prints the parser's reason.
    ASSERT_TRUE(std::holds_alternative<Limits>(parsed)) << std::get<LimitsError>(parsed).reason;
    Limits expected;
    // Comparing the whole Limits with a default one holding only this channel proves that no other
    // channel was touched.
    expected.channels[static_cast<std::size_t>(c.channel)] = c.expected;
    EXPECT_EQ(std::get<Limits>(parsed), expected);
  }
}

// line is counted from 1 over every line, comments and blanks included. line_text is the line
// without its trailing CR. reason_part only has to occur somewhere in the reason.
struct BadCase {
  const char* text;
  int line;
  const char* line_text;
  const char* reason_part;
};

TEST(ParseLimits, NamesTheFirstBadLine) {
  // A line needs exactly four comma-separated fields: "State=" counts as one empty field. Names
  // must match exactly, case included, and an empty name is unknown. A number must fill its whole
  // field: units, inner blanks, a second '.', inf, nan and overflow such as 1e999 are all refused.
  // Bounds are checked in order even across empty fields, as "State=9,,,3" shows. A repeated
  // channel names the line that first set it.
  const BadCase cases[] = {
      {"Battery Voltage 6,7,8,9", 1, "Battery Voltage 6,7,8,9", "no '='"},
      {"# ok\nBattery Volts=1,2,3,4", 2, "Battery Volts=1,2,3,4", "unknown channel \"Battery Volts\""},
      {"battery voltage=1,2,3,4", 1, "battery voltage=1,2,3,4", "unknown channel"},
      {"State=1,2,3", 1, "State=1,2,3", "found 3"},
      {"State=1,2,3,4,5", 1, "State=1,2,3,4,5", "found 5 (numbers take a '.', never a ',')"},
      {"State=", 1, "State=", "found 1"},
      {"State=1,2,x,4", 1, "State=1,2,x,4", "yellow high bound \"x\" is not a number"},
      {"State=1,2,3,4.5.6", 1, "State=1,2,3,4.5.6", "red high"},
      {"State=1,2,3,4V", 1, "State=1,2,3,4V", "not a number"},
      {"State=1,2,3,4 5", 1, "State=1,2,3,4 5", "not a number"},
      {"State=1,2,3,inf", 1, "State=1,2,3,inf", "not a number"},
      {"State=nan,,,", 1, "State=nan,,,", "not a number"},
      {"State=1,2,3,1e999", 1, "State=1,2,3,1e999", "not a number"},
      {"Battery Voltage=7,6.5,8,9\r", 1, "Battery Voltage=7,6.5,8,9", "yellow low 6.5 is below red low 7"},
      {"State=,5,4,", 1, "State=,5,4,", "yellow high 4 is below yellow low 5"},
      {"State=9,,,3", 1, "State=9,,,3", "red high 3 is below red low 9"},
      {"State=1,2,3,4\n\nState=1,2,3,4", 3, "State=1,2,3,4", "already given on line 1"},
      {"Battery Voltage=6,5;7,8,9", 1, "Battery Voltage=6,5;7,8,9", "yellow low bound \"5;7\" is not a number"},
      {"=1,2,3,4", 1, "=1,2,3,4", "unknown channel \"\""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseLimits(c.text);
    ASSERT_TRUE(std::holds_alternative<LimitsError>(parsed));
    const LimitsError& error = std::get<LimitsError>(parsed);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.text, c.line_text);
    // The full reason is printed only when the expected part is missing.
    EXPECT_NE(error.reason.find(c.reason_part), std::string::npos) << error.reason;
  }
}

// Reading back must give bit-equal doubles, so LimitsText has to write enough digits for values
// such as 1/3, 1e300, 1.6e9 + 0.5 and the subnormal 5e-324.
TEST(ParseLimits, TextReadsBackEqual) {
  Limits limits;
  limits.channels[0] = {6.9, 7.1, 8.25, 8.4};
  limits.channels[4] = {-0.1, std::nullopt, 1.0 / 3.0, 1e300};
  limits.channels[19] = {std::nullopt, 1.6e9 + 0.5, std::nullopt, std::nullopt};
  limits.channels[20] = {std::nullopt, std::nullopt, std::nullopt, 5e-324};
  const auto parsed = ParseLimits(LimitsText(limits));
  ASSERT_TRUE(std::holds_alternative<Limits>(parsed)) << std::get<LimitsError>(parsed).reason;
  EXPECT_EQ(std::get<Limits>(parsed), limits);
  // Text written for no limits must read back as empty.
  EXPECT_TRUE(std::get<Limits>(ParseLimits(LimitsText(Limits{}))).Empty());
}

// With bounds {1, 2, 8, 9}, a bound counts as inside its own zone. 1 sits on red low, so it is
// only yellow, because it is still below yellow low 2. Red is tested first, so 0.5, which is below
// both lows, reports red with bound 1.
TEST(ChannelLimits, BoundsThemselvesAreInsideAndRedWinsOverYellow) {
  const ChannelLimits limits{1, 2, 8, 9};
  struct Case {
    double value;
    LimitLevel level;
    double bound;
    bool low;
  };
  const Case cases[] = {
      {0.5, LimitLevel::kRed, 1, true},    {1, LimitLevel::kYellow, 2, true}, {1.5, LimitLevel::kYellow, 2, true},
      {2, LimitLevel::kNone, 0, false},    {5, LimitLevel::kNone, 0, false},  {8, LimitLevel::kNone, 0, false},
      {8.5, LimitLevel::kYellow, 8, false}, {9, LimitLevel::kYellow, 8, false}, {9.5, LimitLevel::kRed, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const LimitCrossing crossing = limits.Cross(c.value);
    EXPECT_EQ(crossing.level, c.level);
    // bound and low are only checked when a bound was crossed.
    if (c.level != LimitLevel::kNone) {
      EXPECT_EQ(crossing.bound, c.bound);
      EXPECT_EQ(crossing.low, c.low);
    }
  }
  // Only a red high: nothing below is out.
  EXPECT_EQ((ChannelLimits{std::nullopt, std::nullopt, std::nullopt, 3}).Level(-1e300), LimitLevel::kNone);
  // The only bound set is red high 3, so a value just above it is red.
  EXPECT_EQ((ChannelLimits{std::nullopt, std::nullopt, std::nullopt, 3}).Level(3.0000001), LimitLevel::kRed);
}

// limits.ini is placed in the conf file's folder. A bare name gives a bare name, and the root
// keeps its slash.
TEST(LimitsPathBeside, TakesTheConfFolder) {
  EXPECT_EQ(LimitsPathBeside("/home/u/.config/korvel/conf.ini"), "/home/u/.config/korvel/limits.ini");
  EXPECT_EQ(LimitsPathBeside("conf.ini"), "limits.ini");
  EXPECT_EQ(LimitsPathBeside("/conf.ini"), "/limits.ini");
}

// A missing file reads as empty Limits, not as an error. WriteLimitsFile returns an empty string
// on success and a complaint otherwise.
TEST(LimitsFile, MissingIsNoLimitsAndWritingReplacesWhole) {
  const auto folder = testing::FreshTestFolder("limits_");
  const std::string path = folder / "limits.ini";
  const auto missing = ReadLimitsFile(path);
  ASSERT_TRUE(std::holds_alternative<Limits>(missing));
  EXPECT_TRUE(std::get<Limits>(missing).Empty());

  Limits limits;
  limits.channels[0] = {6.5, 7, 8.2, 8.4};
  EXPECT_EQ(WriteLimitsFile(path, limits), "");
  const auto read = ReadLimitsFile(path);
  ASSERT_TRUE(std::holds_alternative<Limits>(read));
  EXPECT_EQ(std::get<Limits>(read), limits);

  // The parent folder does not exist, so the write fails and the complaint must name the path.
  const std::string complaint = WriteLimitsFile(folder / "no-such-folder/limits.ini", limits);
  EXPECT_NE(complaint.find("no-such-folder/limits.ini"), std::string::npos) << complaint;
}

TEST(LimitsFile, UnreadableOrMalformedNamesPathAndLine) {
  const auto folder = testing::FreshTestFolder("limits_");
  const std::string dir = folder / "a-folder";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto unreadable = ReadLimitsFile(dir);
  ASSERT_TRUE(std::holds_alternative<LimitsError>(unreadable));
  EXPECT_EQ(std::get<LimitsError>(unreadable).line, 0);
  EXPECT_NE(LimitsErrorMessage(dir, std::get<LimitsError>(unreadable)).find(dir), std::string::npos);

  const std::string path = folder / "limits.ini";
  std::ofstream(path) << "State=1,2,3,4\nState=\x1b[2J,,,\n";
  const auto bad = ReadLimitsFile(path);
  ASSERT_TRUE(std::holds_alternative<LimitsError>(bad));
  const std::string message = LimitsErrorMessage(path, std::get<LimitsError>(bad));
  // rfind at 0 checks only the prefix: path, line number, quoted line, then ": " before the
  // reason.
  EXPECT_EQ(message.rfind(path + ": line 2 \"State=?[2J,,,\": ", 0), 0u) << message;
}

}  // namespace
}  // namespace korvel
