/*
 * Checks the field readers the decoder uses: fixed cases through ReadField and through each
 * width's own reader, agreement with the reference readers at every position of random frames, and
 * each reader's width and range. ByteToHex and HexToLong, the text helpers, are checked last
 * against fixed cases.
 */
#include "decode/frame_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "support/frame_reference.h"

namespace korvel {
namespace {

// One reading to check: bytes always holds four, so narrower readers have bytes after their field
// that must not change the result.
struct FieldCase {
  FieldReader reader;
  std::array<std::uint8_t, 4> bytes;  // the field's bytes, then what follows it
  std::int64_t expected;
};

// Width, byte order and sign: the bytes after a field never count.
TEST(FieldReaders, ReadWidthByteOrderAndSign) {
  // 0xFFFE reads 65534 unsigned but -2 signed; 0x0080 reads 128, since only the first byte carries
  // the sign.
  const FieldCase cases[] = {
      {FieldReader::kByte, {0x80, 0xFF, 0xFF, 0xFF}, 0x80},
      {FieldReader::kByte, {0xFF, 0x01, 0x00, 0x00}, 255},
      {FieldReader::kUInt16BE, {0x12, 0x34, 0xFF, 0xFF}, 4660},
      {FieldReader::kUInt16BE, {0xFF, 0xFE, 0x00, 0x00}, 65534},
      {FieldReader::kUInt16BE, {0x00, 0x01, 0xFF, 0xFF}, 1},
      {FieldReader::kInt16BE, {0xFF, 0xFE, 0x00, 0x00}, -2},
      {FieldReader::kInt16BE, {0x7F, 0xFF, 0xFF, 0xFF}, 32767},
      {FieldReader::kInt16BE, {0x80, 0x00, 0x00, 0x00}, -32768},
      {FieldReader::kInt16BE, {0x00, 0x80, 0x00, 0x00}, 128},
      {FieldReader::kUInt32BE, {0x01, 0x02, 0x03, 0x04}, 16909060},
      {FieldReader::kUInt32BE, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295},
      {FieldReader::kUInt32BE, {0x80, 0x00, 0x00, 0x00}, 2147483648},
  };
  for (const auto& c : cases) {
    const std::uint8_t* field = c.bytes.data();
    // ReadField dispatches on the reader; the switch below calls each reader directly, and both
    // must give the expected value.
    EXPECT_EQ(ReadField(c.reader, field), c.expected) << "reader " << static_cast<int>(c.reader)
                                                      << " expected " << c.expected;
    std::int64_t direct = 0;
    switch (c.reader) {
      case FieldReader::kByte: direct = ReadByte(field); break;
      case FieldReader::kUInt16BE: direct = ReadUInt16BE(field); break;
      case FieldReader::kInt16BE: direct = ReadInt16BE(field); break;
      case FieldReader::kUInt32BE: direct = ReadUInt32BE(field); break;
    }
    EXPECT_EQ(direct, c.expected) << "reader " << static_cast<int>(c.reader);
  }
  // 0xFF38 is 65336, less 65536 gives -200; as a static_assert it shows the readers run in
  // constant expressions.
  static_assert(ReadField(FieldReader::kInt16BE, std::array<std::uint8_t, 2>{0xFF, 0x38}.data()) == -200,
                "the readers work at compile time");
}

// The readers the decoder uses against the general, checked ones of the
// reference, over random frames and every position a field fits at.
TEST(FieldReaders, AgreeWithTheReference) {
  // Fixed seed, so the frames repeat from run to run.
  std::mt19937 random(7);
  for (int n = 0; n < 20; ++n) {
    std::array<std::uint8_t, reference::FrameBytes::kLast> bytes{};
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    // Frames 0, 4, 8 and on are overwritten all 0xFF (multiples of 8) or all 0x80, the extremes of
    // each reader.
    if (n % 4 == 0) bytes.fill(n % 8 == 0 ? 0xFF : 0x80);
    reference::FrameBytes frame;
    frame.Assign(bytes);
    for (const FieldReader reader :
         {FieldReader::kByte, FieldReader::kUInt16BE, FieldReader::kInt16BE, FieldReader::kUInt32BE}) {
      // Positions count from 1; the last one tried puts the field's last byte on kLast.
      for (int position = 1; position + FieldWidth(reader) - 1 <= reference::FrameBytes::kLast; ++position) {
        std::optional<double> expected;
        switch (reader) {
          case FieldReader::kByte: expected = reference::ReadByte(frame, position); break;
          case FieldReader::kUInt16BE: expected = reference::ReadUInt16BE(frame, position); break;
          case FieldReader::kInt16BE: expected = reference::ReadInt16BE(frame, position); break;
          case FieldReader::kUInt32BE: expected = reference::ReadUInt32BE(frame, position); break;
        }
        ASSERT_TRUE(expected.has_value()) << position;
        // position - 1 turns the 1-based position into an index; compared as double, the type the
        // reference yields.
        ASSERT_EQ(static_cast<double>(ReadField(reader, &bytes[static_cast<std::size_t>(position - 1)])),
                  *expected)
            << "reader " << static_cast<int>(reader) << " at " << position << " frame " << n;
      }
    }
  }
}

TEST(FieldReaders, LowestAndHighestReadings) {
  const struct {
    FieldReader reader;
    int width;
    std::int64_t lowest;
    std::int64_t highest;
  } cases[] = {
      {FieldReader::kByte, 1, 0, 255},
      {FieldReader::kUInt16BE, 2, 0, 65535},
      {FieldReader::kInt16BE, 2, -32768, 32767},
      {FieldReader::kUInt32BE, 4, 0, 4294967295},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldWidth(c.reader), c.width) << static_cast<int>(c.reader);
    // Signed 16-bit is the only reader whose lowest reading is below 0.
    EXPECT_EQ(LowestReading(c.reader), c.lowest) << static_cast<int>(c.reader);
    EXPECT_EQ(HighestReading(c.reader), c.highest) << static_cast<int>(c.reader);
  }
}

TEST(HexConversions, ByteToHexAlwaysGivesTwoUpperCaseDigits) {
  // Values below 16 keep a leading zero; letters are upper case.
  const std::pair<int, const char*> cases[] = {
      {0, "00"}, {10, "0A"}, {15, "0F"}, {16, "10"}, {171, "AB"}, {255, "FF"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(ByteToHex(static_cast<std::uint8_t>(value)), text);
  }
}

TEST(HexConversions, HexToLongReadsPrefixesAndLeadingDigits) {
  // HexToLong takes an optional 0x, 0X, &H or &h prefix, reads hex digits of either case up to the
  // first other character, and gives 0 with no digit, even for a leading blank. The result is
  // 32-bit, so FFFFFFFF is -1; more than 32 bits of value give 0, while leading zeros do not count
  // against the width.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"1F", 31}, {"0x1F", 31}, {"0X1f", 31}, {"&H1F", 31}, {"&h1f", 31}, {"1f", 31},
      {"", 0}, {"ZZ", 0}, {"0x", 0}, {"&H", 0}, {"A", 10}, {"1Z", 1}, {"0A", 10},
      {"00", 0}, {"FF", 255}, {"7", 7}, {"1 2", 1}, {" 12", 0},
      {"7FFFFFFF", 2147483647}, {"FFFFFFFF", -1}, {"0000000012", 18},
      {"123456789", 0},  // more than 32 bits
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(HexToLong(text), value) << '"' << text << '"';
}

}  // namespace
}  // namespace korvel
