#include "support/frame_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace korvel::reference {
namespace {

FrameBytes FrameWith(int position, std::vector<std::uint8_t> bytes) {
  FrameBytes frame;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    frame.Set(position + static_cast<int>(i), bytes[i]);
  }
  return frame;
}

class RecordingHook : public MessageHook {
 public:
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  std::vector<std::string> messages;
};

using IntReader = std::function<std::optional<double>(const FrameBytes&, int)>;

struct IntCase {
  const char* name;
  IntReader reader;
  std::vector<std::uint8_t> bytes;
  double expected;
};

TEST(ReferenceReaders, IntegerReadersCombineWidthOrderAndSign) {
  const IntCase cases[] = {
      {"UInt16BE 12 34", ReadUInt16BE, {0x12, 0x34}, 4660},
      {"UInt16LE 12 34", ReadUInt16LE, {0x12, 0x34}, 13330},
      {"UInt16BE FF FE", ReadUInt16BE, {0xFF, 0xFE}, 65534},
      {"Int16BE FF FE", ReadInt16BE, {0xFF, 0xFE}, -2},
      {"Int16LE FF FE", ReadInt16LE, {0xFF, 0xFE}, -257},
      {"Int16BE 7F FF", ReadInt16BE, {0x7F, 0xFF}, 32767},
      {"Int16LE 00 80", ReadInt16LE, {0x00, 0x80}, -32768},
      {"UInt32BE FF x4", ReadUInt32BE, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
      {"UInt32LE 01 02 03 04", ReadUInt32LE, {0x01, 0x02, 0x03, 0x04}, 67305985},
      {"Int32BE FF x4", ReadInt32BE, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {"Int32BE 80 00 00 00", ReadInt32BE, {0x80, 0x00, 0x00, 0x00}, -2147483648.0},
      {"Int32LE 80 00 00 00", ReadInt32LE, {0x80, 0x00, 0x00, 0x00}, 128},
      {"UInt64BE byte 5 is 1", ReadUInt64BE, {0, 0, 0, 0, 1, 0, 0, 0}, 16777216},
      {"UInt64LE byte 5 is 1", ReadUInt64LE, {0, 0, 0, 0, 1, 0, 0, 0}, 4294967296.0},
      {"UInt64BE top byte FF", ReadUInt64BE, {0xFF, 0, 0, 0, 0, 0, 0, 0}, 18374686479671623680.0},
  };
  for (const auto& c : cases) {
    for (int position : {1, 100, 512 - static_cast<int>(c.bytes.size()) + 1}) {
      const FrameBytes frame = FrameWith(position, c.bytes);
      const auto value = c.reader(frame, position);
      ASSERT_TRUE(value.has_value()) << c.name << " at " << position;
      EXPECT_EQ(*value, c.expected) << c.name << " at " << position;
    }
  }
}

TEST(ReferenceReaders, IntegerReadersYieldNothingOutsideTheBuffer) {
  const FrameBytes frame = FrameWith(1, {1, 2, 3});
  EXPECT_FALSE(ReadByte(frame, 0));
  EXPECT_FALSE(ReadByte(frame, 513));
  EXPECT_FALSE(ReadSignedByte(frame, -1));
  EXPECT_FALSE(ReadBit(frame, 0, 1));
  EXPECT_FALSE(ReadUInt16BE(frame, 0));
  EXPECT_FALSE(ReadUInt16BE(frame, 512));  // its second byte is 513
  EXPECT_FALSE(ReadInt32LE(frame, 510));
  EXPECT_FALSE(ReadUInt64LE(frame, 506));
  EXPECT_TRUE(ReadUInt64LE(frame, 505));
  EXPECT_TRUE(ReadByte(frame, 512));
}

TEST(ReferenceReaders, SingleByteReadersAndBits) {
  const FrameBytes frame = FrameWith(10, {0x80, 0x7F, 0xFF, 0x00});
  EXPECT_EQ(*ReadByte(frame, 10), 0x80);
  EXPECT_EQ(*ReadSignedByte(frame, 10), -128);
  EXPECT_EQ(*ReadSignedByte(frame, 11), 127);
  EXPECT_EQ(*ReadSignedByte(frame, 12), -1);
  EXPECT_EQ(*ReadSignedByte(frame, 13), 0);
  EXPECT_EQ(*ReadBit(frame, 10, 7), 1);
  EXPECT_EQ(*ReadBit(frame, 10, 0), 0);
  EXPECT_EQ(*ReadBit(frame, 11, 0), 1);
  EXPECT_EQ(*ReadBit(frame, 11, 6), 1);
  EXPECT_EQ(*ReadBit(frame, 11, 7), 0);
  for (std::uint8_t bit : {8, 15, 30, 31, 255}) EXPECT_EQ(*ReadBit(frame, 12, bit), 0) << int(bit);
}

TEST(ReferenceReaders, FloatingPointReadersTakeIeeeBytes) {
  EXPECT_EQ(ReadSingleBE(FrameWith(5, {0x3F, 0x80, 0x00, 0x00}), 5), 1.0f);
  EXPECT_EQ(ReadSingleLE(FrameWith(5, {0x00, 0x00, 0x80, 0x3F}), 5), 1.0f);
  EXPECT_EQ(ReadSingleBE(FrameWith(5, {0xC0, 0x49, 0x0F, 0xDB}), 5), -3.14159274f);
  EXPECT_EQ(ReadDoubleBE(FrameWith(5, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), 5), 1.0);
  EXPECT_EQ(ReadDoubleLE(FrameWith(5, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), 5), 1.0);
  EXPECT_EQ(ReadDoubleBE(FrameWith(5, {0xC0, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}), 5),
            -3.141592653589793);
}

TEST(ReferenceReaders, FloatingPointReadersTakeZeroBytesOutsideTheBuffer) {
  // Little-endian at 511: bytes 511 and 512 are the low half, 513 and 514 are
  // outside and count as zero.
  const FrameBytes frame = FrameWith(511, {0x00, 0x00});
  EXPECT_EQ(ReadSingleLE(frame, 511), 0.0f);
  // Big-endian at 0: position 0 would be the sign and exponent byte.
  const FrameBytes tail = FrameWith(1, {0x80, 0x3F, 0x00});
  EXPECT_EQ(ReadSingleBE(tail, 0), std::bit_cast<float>(std::uint32_t{0x00803F00}));
}

TEST(FrameBytesBuffer, StoresOutsideOneTo512AreIgnoredAndNothingIsCleared) {
  FrameBytes frame;
  frame.Set(0, 0xAA);
  frame.Set(513, 0xAA);
  frame.Set(-5, 0xAA);
  for (int p = 1; p <= 512; ++p) ASSERT_EQ(frame.At(p), 0) << p;

  const std::vector<std::uint8_t> long_frame(600, 0x11);
  frame.Assign(long_frame);
  EXPECT_EQ(frame.At(512), 0x11);
  const std::vector<std::uint8_t> short_frame{0x22, 0x33};
  frame.Assign(short_frame);
  EXPECT_EQ(frame.At(1), 0x22);
  EXPECT_EQ(frame.At(2), 0x33);
  EXPECT_EQ(frame.At(3), 0x11) << "a shorter frame keeps the earlier bytes past its end";
}

struct CombinerCase {
  std::vector<std::uint8_t> run;
  int first;
  int last;
  bool is_unsigned;
  double expected;
  bool message;
};

TEST(BytesToNumber, CombinesAndReportsBadRanges) {
  const CombinerCase cases[] = {
      {{0xFF}, 1, 1, false, 255, false},              // one byte is never signed
      {{0x34, 0x12}, 1, 2, true, 4660, false},
      {{0xFE, 0xFF}, 1, 2, false, -2, false},
      {{0x01, 0x02, 0x03}, 1, 0, true, 197121, false}, // last 0: up to the run's end
      {{0x01, 0x02, 0x03}, 2, -7, true, 770, false},   // negative last: the same
      {{0x01, 0x02, 0x03}, 0, 2, true, 0, false},      // first outside the run
      {{0x01, 0x02, 0x03}, 2, 9, true, 0, false},      // last outside the run
      {{0x01, 0x02, 0x03}, 3, 2, true, -1, true},
      {{0x01, 0x02, 0x03}, -1, 2, true, -1, true},
      {{0x01, 0x02, 0x03}, 4, 0, true, -1, true},      // last 0 means 3, below 4
      {{}, 1, 0, true, -1, true},                      // empty run: last becomes 0
  };
  for (const auto& c : cases) {
    RecordingHook hook;
    EXPECT_EQ(BytesToNumber(c.run, c.first, c.last, c.is_unsigned, &hook), c.expected)
        << "first " << c.first << " last " << c.last;
    if (c.message) {
      ASSERT_EQ(hook.messages.size(), 1u);
      EXPECT_EQ(hook.messages[0], "Start record can not be greater then End record...!");
    } else {
      EXPECT_TRUE(hook.messages.empty()) << "first " << c.first << " last " << c.last;
    }
  }
  // Without a hook the error path still yields -1.
  const std::vector<std::uint8_t> run{1, 2};
  EXPECT_EQ(BytesToNumber(run, 2, 1, true), -1);
}

}  // namespace
}  // namespace korvel::reference
