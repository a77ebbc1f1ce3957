/*
 * Checks that CaptureListener, fed received frames, writes their KISS bytes to a FrameCapture once
 * per Flush. A timestamp frame is held back until the frame it times arrives, and Finish writes
 * whatever is still held. MemoryCapture records each Append as a separate write, so the test can
 * count writes.
 */
#include "input/capture_listener.h"

#include <gtest/gtest.h>

#include "live_fixture.h"

namespace korvel {
namespace {

using testing::BeaconFrame;
using testing::Bytes;
using testing::Kiss;

// A fake capture that keeps each Append as its own entry. The default FileStatus it returns counts
// as success, as the final Status check shows.
struct MemoryCapture : FrameCapture {
  FileStatus Append(std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  std::vector<Bytes> writes;
};

// No reception time text and -1 for the milliseconds, which is what the dispatcher gives frames
// that have no timestamp.
ReceivedFrame Frame(const Bytes& bytes, FrameKind kind) { return {bytes, kind, "", -1}; }

// One write a flush, whatever the frames; a timestamp frame at the end waits
// for the frame it times, so that the two reach the disk together.
TEST(CaptureListener, WritesOnceAFlushAndKeepsATimestampWithItsFrame) {
  MemoryCapture capture;
  CaptureListener listener(capture);
  const Bytes stamp1 = TimestampFrame(1000), stamp2 = TimestampFrame(2000), other{0x01, 'x'};
  listener.Frame(Frame(stamp1, FrameKind::kTimestamp));
  listener.Frame(Frame(BeaconFrame(1), FrameKind::kBeacon));
  listener.Frame(Frame(other, FrameKind::kNotData));  // never captured
  listener.Frame(Frame(BeaconFrame(2), FrameKind::kBeacon));
  // stamp2 is last before the Flush, so it has no frame yet and must wait.
  listener.Frame(Frame(stamp2, FrameKind::kTimestamp));
  listener.Flush();
  ASSERT_EQ(capture.writes.size(), 1u);
  EXPECT_EQ(capture.writes[0], Kiss({stamp1, BeaconFrame(1), BeaconFrame(2)}));

  // A Flush with only the held timestamp writes nothing.
  listener.Flush();
  EXPECT_EQ(capture.writes.size(), 1u) << "the lone timestamp still waits";
  listener.Frame(Frame(BeaconFrame(3), FrameKind::kBeacon));
  listener.Flush();
  ASSERT_EQ(capture.writes.size(), 2u);
  EXPECT_EQ(capture.writes[1], Kiss({stamp2, BeaconFrame(3)}));

  listener.Frame(Frame(stamp1, FrameKind::kTimestamp));
  // Finish writes the held timestamp even though no frame follows it.
  listener.Finish();
  ASSERT_EQ(capture.writes.size(), 3u) << "the end writes what is left";
  EXPECT_EQ(capture.writes[2], Kiss({stamp1}));
  EXPECT_TRUE(listener.Status().ok);
}

}  // namespace
}  // namespace korvel
