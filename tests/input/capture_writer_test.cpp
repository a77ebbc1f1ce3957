#include "input/capture_writer.h"

#include <gtest/gtest.h>

#include "live_fixture.h"

namespace korvel {
namespace {

using testing::BeaconFrame;
using testing::Bytes;
using testing::Kiss;

struct MemoryCapture : FrameCapture {
  FileStatus Append(std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  std::vector<Bytes> writes;
};

// One write a flush, whatever the frames; a timestamp frame at the end waits
// for the frame it times, so that the two reach the disk together.
TEST(CaptureWriter, WritesOnceAFlushAndKeepsATimestampWithItsFrame) {
  MemoryCapture capture;
  CaptureWriter writer(capture);
  const Bytes stamp1 = TimestampFrame(1000), stamp2 = TimestampFrame(2000);
  writer.Add(stamp1, true);
  writer.Add(BeaconFrame(1), false);
  writer.Add(BeaconFrame(2), false);
  writer.Add(stamp2, true);
  EXPECT_TRUE(writer.Flush());
  ASSERT_EQ(capture.writes.size(), 1u);
  EXPECT_EQ(capture.writes[0], Kiss({stamp1, BeaconFrame(1), BeaconFrame(2)}));

  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(capture.writes.size(), 1u) << "the lone timestamp still waits";
  writer.Add(BeaconFrame(3), false);
  writer.Flush();
  ASSERT_EQ(capture.writes.size(), 2u);
  EXPECT_EQ(capture.writes[1], Kiss({stamp2, BeaconFrame(3)}));

  writer.Add(stamp1, true);
  EXPECT_TRUE(writer.Finish());
  ASSERT_EQ(capture.writes.size(), 3u) << "the end writes what is left";
  EXPECT_EQ(capture.writes[2], Kiss({stamp1}));
  EXPECT_TRUE(writer.Status().ok);
}

}  // namespace
}  // namespace korvel
