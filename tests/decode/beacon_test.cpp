/*
 * Checks the beacon decoder on a hand-built 74-byte frame, an all-zero frame and 200 random
 * frames, down to its path text, on-board clock, receive time and every converted channel value,
 * and checks the channel table, address characters and display texts beside it. Every decode goes
 * through the local Decode helper, which appends to a DecodingState's record store and returns its
 * newest slot, so successive calls in one state fill positions 1, 2 and on. The random test holds
 * each channel against the reference field readers fed the same bytes and passed through the same
 * Convert.
 */
#include "decode/beacon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "decode/channel_table.h"
#include "decode/frame_bytes.h"
#include "support/frame_reference.h"
#include "support/decoding_state.h"

namespace korvel {
namespace {

// Default locale; the expected texts below show it writes dates as yyyy-MM-dd HH:mm:ss and uses a
// point for decimals.
const TextLocale kPlain;

// A beacon laid out byte by byte; every channel holds a value that shows its
// reader, sign handling and conversion.
std::vector<std::uint8_t> HandBuiltBeacon() {
  // Positions in the comments count from 1, as the channel table's do. Address bytes are
  // characters shifted up one bit, so 0x84 halves to 66, a 'B'; multi-byte fields are big-endian,
  // so 21-24 read 0x5C621A80. The last field, ch20, ends at position 74, the full frame.
  return {
      0x84, 0x8A, 0x82, 0x86, 0x9E, 0x9C,  // 1-6 destination "BEACON"
      0x60,                                // 7 destination SSID
      0xA6, 0x9E, 0xAA, 0xA4, 0x86, 0x8A,  // 8-13 source "SOURCE"
      0x61, 0x03, 0xF0,                    // 14 SSID, 15 control, 16 PID
      0xDE, 0xAD, 0xBE, 0xEF,              // 17-20 not decoded
      0x5C, 0x62, 0x1A, 0x80,              // 21-24 on-board clock 1549933184
      0x1C, 0xE9,                          // ch0 7401 -> 7.401 V
      0xFF, 0x38,                          // ch1 unsigned 65336
      0x00, 0x64,                          // ch2 100
      0x01, 0x2C,                          // ch3 300
      0xFF, 0xFF,                          // ch4 65535
      0x09, 0xC4,                          // ch5 2500
      0xFF, 0x38,                          // ch6 signed -200
      0x00, 0x19,                          // ch7 25
      0xFF, 0xFF,                          // ch8 -1
      0x80, 0x00,                          // ch9 -32768
      0x7F, 0xFF,                          // ch10 32767
      0x00, 0x00,                          // ch11 0
      0x03, 0xE8,                          // ch12 1000
      0x0F, 0xA0,                          // ch13 4000
      0x03, 0xE8,                          // ch14 1000
      0x00, 0x01,                          // ch15 1
      0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,  // 57-62 not decoded
      0x07,                                // ch16
      0x55,                                // 64 not decoded
      0x02,                                // ch17
      0xFF, 0xFF, 0xFF, 0xFF,              // ch18 4294967295
      0x80, 0x00, 0x00, 0x00,              // ch19 2147483648
      0x05,                                // ch20
  };
}

// Decodes the first kBeaconLength bytes with the state's receive-time text, appends the record and
// returns the newest slot: At counts from 1, so At(RecordCount()) is the one just appended. The
// reference stays valid while later decodes grow the store, since the store never moves its
// records; the caller's vector must hold at least kBeaconLength bytes.
const TelemetryRecord& Decode(DecodingState& state, const std::vector<std::uint8_t>& beacon) {
  TelemetryRecord record{};
  DecodeBeacon(BeaconBytes(beacon.data(), kBeaconLength), state.rx_time_text, record);
  state.records.Append(record);
  return state.records.At(state.records.RecordCount());
}

TEST(DecodeBeacon, DecodesEveryFieldOfAHandBuiltBeacon) {
  const auto beacon = HandBuiltBeacon();
  // Guards the layout: a miscounted row would shift every channel after it, and this count shows
  // it first.
  ASSERT_EQ(beacon.size(), 74u);
  DecodingState state;
  // Longer than the receive time's 19 characters; only those 19 reach RxTime.
  state.rx_time_text = "2019-02-13 10:20:30 and more";
  const TelemetryRecord& r = Decode(state, beacon);

  // Six source characters, but only five of the destination.
  EXPECT_EQ(r.Path, "SOURCE -> BEACO");
  EXPECT_EQ(r.ObcSeconds, 1549933184u);
  EXPECT_EQ(ObcTimeText(r, kPlain), "2019-02-12 00:59:44");
  EXPECT_EQ(r.RxTime, "2019-02-13 10:20:30");
  // Derived channels, with the all-zero test for raw 0: ch4 reads 195.6037 at raw 0 and
  // -4830.27545 at 65535, ch5 the same 195.6037 at 0 and 3.8787 at 2500; ch12 goes from -22300 at
  // 0 to -35652 at 1000, ch13 from -152 at 0 to -32 at 4000; ch14 is 58.87 at 1000 and ch15
  // 5.887e-5 at 1. ch0 divides by 1000; every other channel equals its reading.
  const double expected[kChannelCount] = {
      7.401, 65336, 100, 300, -4830.27545, 3.8787, -200, 25, -1, -32768, 32767,
      0, -35652, -32, 58.87, 5.887e-5, 7, 2, 4294967295.0, 2147483648.0, 5};
  for (int i = 0; i < kChannelCount; ++i) {
    // Relative tolerance of 1e-12, so a zero expectation must match exactly.
    EXPECT_NEAR(r.Value[i], expected[i], std::abs(expected[i]) * 1e-12) << "channel " << i;
  }
  // Exact: 7401 / 1000 yields the double nearest 7.401, the same as the literal.
  EXPECT_EQ(r.Value[0], 7.401) << "divided, not multiplied by 0.001";
}

// Nothing is set: the zero address bytes halve to NUL characters, which the path keeps, and the
// clock gives the epoch. Channels with an offset show it at raw 0, the others stay 0; the default
// state has an empty receive time.
TEST(DecodeBeacon, AllZeroFrame) {
  DecodingState state;
  const TelemetryRecord& r = Decode(state, std::vector<std::uint8_t>(74, 0));
  EXPECT_EQ(r.Path, std::string(6, '\0') + " -> " + std::string(5, '\0'));
  EXPECT_EQ(ObcTimeText(r, kPlain), "1970-01-01 00:00:00");
  EXPECT_EQ(r.RxTime, "");
  EXPECT_DOUBLE_EQ(r.Value[4], 195.6037);
  EXPECT_DOUBLE_EQ(r.Value[5], 195.6037);
  EXPECT_EQ(r.Value[12], -22300);
  EXPECT_EQ(r.Value[13], -152);
  EXPECT_EQ(r.Value[0], 0);
  EXPECT_EQ(r.Value[14], 0);
  EXPECT_EQ(r.Value[15], 0);
}

// 0x40 halves to 0x20, a blank; the path does not trim it, so two blanks precede the arrow.
TEST(DecodeBeacon, PathKeepsBlanksOfShortCallSigns) {
  auto beacon = HandBuiltBeacon();
  // Index 12 is position 13, the source's last character.
  beacon[12] = 0x40;  // source "SOURC "
  DecodingState state;
  EXPECT_EQ(Decode(state, beacon).Path, "SOURC  -> BEACO");
}

TEST(DecodeBeacon, FollowsTheLocaleForTheOnBoardTime) {
  DecodingState state;
  const TextLocale german(',', "dd.MM.yyyy HH:mm:ss");
  // Same instant as with the default locale, day first with points.
  EXPECT_EQ(ObcTimeText(Decode(state, HandBuiltBeacon()), german), "12.02.2019 00:59:44");
}

// The clock is an unsigned 32-bit count: its upper half lies after 2038.
TEST(DecodeBeacon, OnBoardClockTakesEvery32BitValue) {
  // Four clock bytes for positions 21-24 and the text each should give; the last two would be
  // negative if read as signed.
  const struct {
    std::uint8_t bytes[4];
    const char* text;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, "1970-01-01 00:00:00"},
      {{0x7F, 0xFF, 0xFF, 0xFF}, "2038-01-19 03:14:07"},
      {{0x80, 0x00, 0x00, 0x00}, "2038-01-19 03:14:08"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "2106-02-07 06:28:15"},
  };
  DecodingState state;
  auto beacon = HandBuiltBeacon();
  for (const auto& c : cases) {
    // Index 20 is position 21, the clock's high byte. All cases share one state, so each decode
    // lands in a new slot and Decode returns it.
    std::copy_n(c.bytes, 4, beacon.begin() + 20);  // positions 21..24
    EXPECT_EQ(ObcTimeText(Decode(state, beacon), kPlain), c.text);
  }
}

TEST(DecodeBeacon, ConsecutiveBeaconsTakeConsecutivePositions) {
  DecodingState state;
  auto beacon = HandBuiltBeacon();
  state.rx_time_text = "first";
  Decode(state, beacon);
  // 0x1C00 is 7168, which the divide by 1000 makes 7.168.
  beacon[25] = 0x00;  // position 26, ch0 low byte: 0x1C00 -> 7.168
  // An empty receive time must reach the second record as empty, not carry the first one's text.
  state.rx_time_text = "";
  Decode(state, beacon);
  ASSERT_EQ(state.records.RecordCount(), 2);
  EXPECT_EQ(state.records.At(1).RxTime, "first");
  EXPECT_EQ(state.records.At(2).RxTime, "");
  EXPECT_EQ(state.records.At(1).Value[0], 7.401);
  EXPECT_EQ(state.records.At(2).Value[0], 7.168);
}

TEST(DecodeBeacon, OverwritesEveryFieldOfAReusedSlot) {
  DecodingState state;
  state.rx_time_text = "2019-02-13 10:20:30";
  Decode(state, HandBuiltBeacon());
  // Reset lets the next decode reuse slot 1, which still holds the hand-built beacon's fields; the
  // all-zero frame must overwrite each of them.
  state.records.Reset();
  state.rx_time_text = "";
  const TelemetryRecord& r = Decode(state, std::vector<std::uint8_t>(74, 0));
  EXPECT_EQ(r.RxTime, "");
  // Six NULs, the four-character arrow and five NULs.
  EXPECT_EQ(r.Path.size(), 15u);
  EXPECT_EQ(r.ObcSeconds, 0u);
  EXPECT_EQ(r.Value[18], 0);
}

// The decoder reads the channels straight from the beacon's bytes; the
// general field readers of the reference are what it is held against.
TEST(DecodeBeacon, ReadsEachChannelAsItsFieldReaderDoes) {
  // Fixed seed, so every run checks the same frames.
  std::mt19937 random(11);
  DecodingState state;
  for (int n = 0; n < 200; ++n) {
    std::vector<std::uint8_t> beacon(kBeaconLength);
    for (std::uint8_t& b : beacon) b = static_cast<std::uint8_t>(random());
    // Every other frame sets its bytes from index 24 (position 25, the first channel) to the end
    // to all 0xFF when n is a multiple of 4, else all 0x80: the top and sign-bit readings of each
    // width.
    if (n % 2 == 0) std::fill(beacon.begin() + 24, beacon.end(), n % 4 == 0 ? 0xFF : 0x80);
    const TelemetryRecord& r = Decode(state, beacon);
    reference::FrameBytes frame;
    frame.Assign(beacon);
    for (int i = 0; i < kChannelCount; ++i) {
      const Channel& channel = ChannelTable[static_cast<std::size_t>(i)];
      std::optional<double> raw;
      switch (channel.reader) {
        // Channel positions count from 1, as the reference readers take them.
        case FieldReader::kByte: raw = reference::ReadByte(frame, channel.position); break;
        case FieldReader::kUInt16BE: raw = reference::ReadUInt16BE(frame, channel.position); break;
        case FieldReader::kInt16BE: raw = reference::ReadInt16BE(frame, channel.position); break;
        case FieldReader::kUInt32BE: raw = reference::ReadUInt32BE(frame, channel.position); break;
      }
      // An empty reading would mean the field lies outside the frame.
      ASSERT_TRUE(raw.has_value()) << "channel " << i;
      // Exact equality: both sides run the same raw reading through Convert.
      EXPECT_EQ(r.Value[static_cast<std::size_t>(i)], Convert(channel, *raw)) << "channel " << i << " beacon " << n;
    }
  }
}

TEST(ChannelTable, EveryFieldLiesInsideTheBeacon) {
  // What the static_assert beside the decoder checks: the last byte of each
  // field must be position 74 at most.
  constexpr Channel kLast{"", "", FieldReader::kUInt32BE, 71, Conversion::kRaw, 0, 0, DisplayForm::kPlain};
  // Four bytes from 72 end at 75.
  constexpr Channel kPastTheEnd{"", "", FieldReader::kUInt32BE, 72, Conversion::kRaw, 0, 0, DisplayForm::kPlain};
  // A 2-byte field at 74 runs one past the end.
  constexpr Channel kWordAtTheEnd{"", "", FieldReader::kInt16BE, 74, Conversion::kRaw, 0, 0, DisplayForm::kPlain};
  // Positions start at 1, so 0 lies before the frame.
  constexpr Channel kBeforeTheStart{"", "", FieldReader::kByte, 0, Conversion::kRaw, 0, 0, DisplayForm::kPlain};
  static_assert(FieldsInsideBeacon(ChannelTable));
  static_assert(FieldsInsideBeacon(std::array{kLast}));
  // One field past the end fails the whole table.
  static_assert(!FieldsInsideBeacon(std::array{kLast, kPastTheEnd}));
  static_assert(!FieldsInsideBeacon(std::array{kWordAtTheEnd}));
  static_assert(!FieldsInsideBeacon(std::array{kBeforeTheStart}));
  // ch18 spans 66 to 69, as the hand-built layout places it.
  EXPECT_EQ(ChannelTable[18].position + FieldWidth(ChannelTable[18].reader) - 1, 69);
}

TEST(AddressCharacter, HalvesAndRoundsHalvesToEven) {
  // Each byte is halved: 0x82 is 130, giving 65, 'A'. Odd bytes fall on a half and round to the
  // even neighbour, 0xFF to 128, while 0xFE gives exactly 127.
  const std::pair<int, int> cases[] = {
      {0x82, 'A'}, {0x40, ' '}, {0x60, '0'}, {0x00, 0}, {0x83, 0x42},  // 65.5 -> 66
      {0x85, 0x42},  // 66.5 -> 66
      {0x01, 0},     // 0.5 -> 0
      {0x03, 2},     // 1.5 -> 2
      {0xFF, 128}, {0xFE, 127}};
  for (const auto& [byte, code] : cases) {
    // Compared as unsigned char, so 128 does not turn negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(AddressCharacter(static_cast<std::uint8_t>(byte))), code)
        << "byte " << byte;
  }
}

// One expected display text: the channel-table index, the value shown and its text.
struct DisplayCase {
  int channel;
  double value;
  const char* text;
};

TEST(DisplayText, EachFormOfTheChannelTable) {
  // Channel 4 takes two decimals with trailing zeros dropped, 195.6037 to 195.6; channel 19 shows
  // seconds as a date; channel 20 shows the whole part, cutting 5.9 and -5.9 toward zero.
  const DisplayCase cases[] = {
      {0, 7.401, "7.401"},                         // plain
      {4, 195.6037, "195.6"},                      // 0.##
      {4, -4830.27545, "-4830.28"},
      {13, -32, "-32"},
      {14, 58.87, "58.87"},
      {19, 1549933184, "2019-02-12 00:59:44"},     // date
      {19, 0, "1970-01-01 00:00:00"},
      {19, 4294967295.0, "2106-02-07 06:28:15"},
      {20, 5, "5"},                                // whole
      {20, 5.9, "5"},
      {20, -5.9, "-5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayText(ChannelTable[c.channel], c.value, kPlain), c.text)
        << "channel " << c.channel << " value " << c.value;
  }
  const TextLocale german(',', "dd.MM.yyyy HH:mm:ss");
  EXPECT_EQ(DisplayText(ChannelTable[0], 8.5, german), "8,5");
  // Channel 5 shares the two-decimal form: 3.8787 rounds to 3,88 with the locale's comma.
  EXPECT_EQ(DisplayText(ChannelTable[5], 3.8787, german), "3,88");
  // 1e300 lies outside every date, so the date form gives nothing.
  EXPECT_EQ(DisplayText(ChannelTable[19], 1e300, kPlain), "") << "no date, empty text";
}

TEST(ChannelTable, CaptionsUnitsAndForms) {
  EXPECT_EQ(ChannelTable[0].caption, "Battery Voltage");
  EXPECT_EQ(ChannelTable[0].unit, "V");
  EXPECT_EQ(ChannelTable[4].unit, "C");
  EXPECT_EQ(ChannelTable[16].caption, "Filesystem last Err");
  EXPECT_EQ(ChannelTable[19].caption, "last Reset Time");
  EXPECT_EQ(ChannelTable[20].caption, "State");
  // Channels 16 to 20 carry no unit.
  for (int i = 16; i <= 20; ++i) EXPECT_TRUE(ChannelTable[i].unit.empty()) << i;
  // Channels 6 to 11 are signed 16-bit readings at 2i + 25.
  for (int i = 6; i <= 11; ++i) {
    EXPECT_EQ(ChannelTable[i].reader, FieldReader::kInt16BE) << i;
    EXPECT_EQ(ChannelTable[i].position, 2 * i + 25) << i;
  }
}

}  // namespace
}  // namespace korvel
