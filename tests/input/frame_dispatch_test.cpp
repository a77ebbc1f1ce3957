/*
 * Checks that FrameDispatcher sorts each KISS frame into beacon, timestamp, other or not data,
 * keeps the reception time in the string it was given, updates LoadCounters and passes every call
 * to each listener in the order they were added. BeaconDecoder is one such listener. It decodes
 * beacon frames and beacon-length SatNOGS lines and hands the records to its own listeners, here a
 * StoreListener that fills a RecordStore.
 */
#include "input/frame_dispatch.h"

#include <gtest/gtest.h>

#include "decode/frame_bytes.h"
#include "input/capture_file.h"
#include "live_fixture.h"

namespace korvel {
namespace {

using testing::BeaconFrame;
using testing::Bytes;
using testing::Text;

// Notes every call in one line each.
struct Noting : FrameListener {
  // Writes each call as one note that starts with the listener's name. The shared vector therefore
  // shows the order of calls across listeners.
  explicit Noting(std::vector<std::string>& notes, std::string name) : notes_(notes), name_(std::move(name)) {}
  void Frame(const ReceivedFrame& frame) override {
    // The array is indexed by FrameKind's value, so the names must follow the enum's order.
    static const char* const kKinds[] = {"beacon", "timestamp", "other", "not data"};
    notes_.push_back(name_ + " " + kKinds[static_cast<int>(frame.kind)] + " " + std::to_string(frame.bytes.size()) +
                     " @" + std::string(frame.rx_time) + " ms " + std::to_string(frame.rx_unix_ms));
  }
  void FrameTooLong(std::uint64_t length) override { notes_.push_back(name_ + " too long " + std::to_string(length)); }
  void SatnogsCounts(std::uint64_t lines, std::uint64_t kept) override {
    notes_.push_back(name_ + " counts " + std::to_string(lines) + "/" + std::to_string(kept));
  }
  void SatnogsLine(std::string_view rx_time, std::string_view payload) override {
    notes_.push_back(name_ + " line @" + std::string(rx_time) + " " + std::to_string(payload.size()));
  }
  // The vector belongs to the test and must outlive the listener.
  std::vector<std::string>& notes_;
  std::string name_;
};

// A beacon seen before any time gets the time text passed in and -1 ms. A 9-byte timestamp frame
// sets both the time text and the milliseconds, and the following beacon keeps them. A text frame
// holding a date sets the text and resets the milliseconds to -1. The empty frame reaches no
// listener.
TEST(FrameDispatcher, HandsEveryFrameToEveryListenerInOrderWithItsKindAndTime) {
  LoadCounters counters;
  std::string rx_time = "kept from before";
  FrameDispatcher dispatcher(counters, rx_time);
  std::vector<std::string> notes;
  Noting first(notes, "1");
  Noting second(notes, "2");
  dispatcher.AddListener(first);
  dispatcher.AddListener(second);

  dispatcher.KissFrame(BeaconFrame(1));
  dispatcher.KissFrame(TimestampFrame(1550053230123));
  dispatcher.KissFrame(BeaconFrame(2));
  dispatcher.KissFrame(Text("2019-02-14 00:00:01"));
  // Command byte 0x06 makes this "not data", so the "20" inside it does not set a time.
  dispatcher.KissOtherCommand(Text("2020", 0x06));  // "20" in it, yet no time
  dispatcher.KissFrame({});
  dispatcher.KissFrameTooLong(70000);
  dispatcher.SatnogsCounts(3, 2);
  // The line's time is cut to the 19 characters of a date-time, and the 148 hex characters stand
  // for 74 bytes.
  dispatcher.SatnogsLine("2019-02-15 01:02:03 and more", std::string(148, '0'));

  const std::string ts = "2019-02-13 10:20:30";
  const std::vector<std::string> expected_one = {
      "beacon 75 @kept from before ms -1",
      "timestamp 9 @" + ts + " ms 1550053230123",
      "beacon 75 @" + ts + " ms 1550053230123",
      "other 20 @2019-02-14 00:00:01 ms -1",
      "not data 5 @2019-02-14 00:00:01 ms -1",
      "too long 70000",
      "counts 3/2",
      "line @2019-02-15 01:02:03 148",
  };
  std::vector<std::string> expected;
  for (const std::string& note : expected_one) {
    expected.push_back("1 " + note);
    expected.push_back("2 " + note);
  }
  EXPECT_EQ(notes, expected);
  EXPECT_EQ(counters.frames, 4u);
  // frames counts the four KISS frames that were passed on. The SatNOGS line adds to beacons but
  // not to frames.
  EXPECT_EQ(counters.beacons, 3u) << "two beacon frames and a line of 74 bytes";
  EXPECT_EQ(counters.other_frames, 2u);
  EXPECT_EQ(counters.other_commands, 1u);
  EXPECT_EQ(counters.too_long_frames, 1u);
  EXPECT_EQ(counters.lines, 3u);
  EXPECT_EQ(counters.repeats, 1u);
}

// Only a frame with command byte 0x00 and a beacon's length, or a SatNOGS line of 74 bytes (148
// hex characters), becomes a record. Records are numbered from 1.
TEST(BeaconDecoder, DecodesBeaconFramesAndLinesOfSeventyFourBytesOnly) {
  LoadCounters counters;
  std::string rx_time;
  FrameDispatcher dispatcher(counters, rx_time);
  BeaconDecoder decoder;
  RecordStore store;
  StoreListener kept(store);
  dispatcher.AddListener(decoder);
  decoder.AddListener(kept);
  dispatcher.KissFrame(BeaconFrame(7));
  dispatcher.KissOtherCommand(BeaconFrame(8, 0x01));  // a beacon's length, not data
  dispatcher.KissFrame(Text("x"));
  std::string hex;
  // MarkedBeacon has no command byte, so its hex is a SatNOGS payload.
  for (std::uint8_t b : testing::MarkedBeacon(9)) hex += ByteToHex(b);
  dispatcher.SatnogsLine("2019-02-15 01:02:03", hex);
  dispatcher.SatnogsLine("2019-02-15 01:02:04", hex.substr(0, 146));  // 73 bytes
  ASSERT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(store.At(1).Value[0], (0x1C00 + 7) / 1000.0);
  EXPECT_EQ(store.At(2).Value[0], (0x1C00 + 9) / 1000.0);
  // A line's record takes its time from the line itself.
  EXPECT_EQ(store.At(2).RxTime, "2019-02-15 01:02:03");
}

}  // namespace
}  // namespace korvel
