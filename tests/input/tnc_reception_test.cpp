#include "input/tnc_reception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "input/capture_writer.h"
#include "live_fixture.h"
#include "test_folder.h"

namespace korvel {
namespace {

using testing::BeaconFrame;
using testing::Bytes;
using testing::Kiss;
using testing::kMs;
using testing::Text;
using testing::Loaded;
using testing::ReaderFixture;
using testing::Records;

Bytes Timestamp(std::uint64_t ms) { return TimestampFrame(ms); }

struct Live : ReaderFixture {
  explicit Live(const std::filesystem::path& capture_path) : capture(capture_path.string()) {
    EXPECT_TRUE(capture.Open().ok);
  }
  void Received(std::span<const std::uint8_t> bytes, std::uint64_t unix_ms) { reception.Received(bytes, unix_ms); }
  CaptureFile capture;
  CaptureWriter captured{capture};
  TncReception reception{sink, &captured};
};

TEST(ReconnectDelay, DoublesFromOneSecondUpToThirtyAndStartsOverOnReset) {
  ReconnectDelay delay;
  std::vector<int> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(delay.Next());
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
  delay.Reset();
  EXPECT_EQ(delay.Next(), 1);
}

// Only a connection that proved itself starts the waits over: one a TNC
// closes at once, or after a frame that is no beacon, would otherwise be
// retried every second forever.
TEST(TncReception, TheWaitsStartOverOnlyAfterAConnectionThatDeliveredABeaconOrStayedUp) {
  const Bytes beacon = Kiss({BeaconFrame(1)});
  const Bytes idle = {0xC0, 0xC0};
  struct Case {
    const char* what;
    std::vector<Bytes> reads;  // each at kMs + its index times `step_ms`
    std::uint64_t step_ms;
    std::uint64_t lost_after_ms;  // from kMs; the time Lost is told
    int wait;                     // the one after 1, 2, 4 of three failures
  };
  const Case cases[] = {
      {"closed at once", {}, 0, 0, 8},
      {"only idle fill", {idle, idle}, 1000, 2000, 8},
      {"part of a frame", {Bytes(beacon.begin(), beacon.begin() + 40)}, 0, 0, 8},
      {"up 29.999 s", {idle, idle}, 29'999, 29'999, 8},
      {"a frame that is not data", {Kiss({Text("x", 0x01)})}, 0, 0, 8},
      {"a data frame too short", {Kiss({Text("x")})}, 0, 0, 8},
      {"a timestamp", {Kiss({Timestamp(kMs)})}, 0, 0, 8},
      {"a beacon", {beacon}, 0, 0, 1},
      {"a read after 30 s", {idle, idle}, 30'000, 30'000, 1},
      {"silent 30 s, then lost", {}, 0, 30'000, 1},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    TncReception reception(f.sink);
    for (const int wait : {1, 2, 4}) EXPECT_EQ(reception.Lost(), wait) << c.what;
    reception.Connected(kMs);
    for (std::size_t i = 0; i < c.reads.size(); ++i) reception.Received(c.reads[i], kMs + i * c.step_ms);
    EXPECT_EQ(reception.Lost(kMs + c.lost_after_ms), c.wait) << c.what;
    // A failed attempt after it proves nothing: the waits grow on.
    EXPECT_EQ(reception.Lost(kMs + 60'000), c.wait * 2) << c.what;
  }
}

TEST(TncReception, FramesWithoutATimeGetTheHostClockAndTheTncsTimeStands) {
  const auto dir = testing::FreshTestFolder("tnc_reception_");
  Live live(dir / "cap.kss");
  live.decoding.rx_time_text = "left by an earlier load";
  live.reception.Connected();
  // The TNC's own 0x09 frame times the beacon after it; the next beacon has
  // none and takes the host's clock; a text frame with "20" is still a time
  // by the old rule, but the beacon after it is a frame without a 0x09.
  const Bytes stream = Kiss({BeaconFrame(1), Timestamp(kMs - 86'400'000), BeaconFrame(2),
                             BeaconFrame(3), Text("2000-01-01 00:00:00"), BeaconFrame(4)});
  live.Received(stream, kMs);
  ASSERT_TRUE(live.captured.Status().ok);
  EXPECT_EQ(Records(live.decoding).size(), 4u);
  EXPECT_EQ(live.decoding.records.At(1).RxTime, "2019-02-13 10:20:30");
  EXPECT_EQ(live.decoding.records.At(2).RxTime, "2019-02-12 10:20:30");
  EXPECT_EQ(live.decoding.records.At(3).RxTime, "2019-02-13 10:20:30");
  EXPECT_EQ(live.decoding.records.At(4).RxTime, "2019-02-13 10:20:30");
  EXPECT_EQ(live.reception.Counters().frames, 6u);
  EXPECT_EQ(live.reception.Counters().beacons, 4u);

  // The capture loads to the same records and the same log.
  Loaded loaded(dir / "cap.kss");
  EXPECT_EQ(Records(loaded.decoding), Records(live.decoding));
  EXPECT_EQ(loaded.log.Text(), live.log.Text());
  EXPECT_EQ(loaded.log.Text().rfind("9 | 09 00 00 01 68 E6 5F 46 2B \r\n75 | 00 01 ", 0), 0u);
}

// A TNC timestamp that gives no date would leave the beacon after it with
// the previous beacon's time: the host's clock times it instead.
TEST(TncReception, ATncTimestampWithoutADateLeavesTheFrameToTheHostClock) {
  struct Case {
    std::uint64_t ms;
    const char* rx_time;  // of the beacon after it
    std::uint64_t bad;
  };
  const Case cases[] = {
      {~std::uint64_t{0}, "2019-02-13 10:20:30", 1},          // -1 as unsigned
      {0x7FFF'FFFF'FFFF'FFFF, "2019-02-13 10:20:30", 1},      // 2^63 - 1
      {253'402'300'800'000, "2019-02-13 10:20:30", 1},        // 10000-01-01
      {253'402'300'799'999, "9999-12-31 23:59:59", 0},        // the last that has a date
  };
  for (const Case& c : cases) {
    const auto dir = testing::FreshTestFolder("tnc_reception_");
    Live live(dir / "cap.kss");
    live.Received(Kiss({Timestamp(kMs - 86'400'000), BeaconFrame(1), Timestamp(c.ms), BeaconFrame(2)}), kMs);
    ASSERT_EQ(live.decoding.records.RecordCount(), 2) << c.ms;
    EXPECT_EQ(live.decoding.records.At(1).RxTime, "2019-02-12 10:20:30") << c.ms;
    EXPECT_EQ(live.decoding.records.At(2).RxTime, c.rx_time) << c.ms;
    EXPECT_EQ(live.reception.Counters().bad_timestamps, c.bad) << c.ms;
    Loaded loaded(dir / "cap.kss");
    EXPECT_EQ(Records(loaded.decoding), Records(live.decoding)) << c.ms;
  }
}

TEST(TncReception, CaptureHoldsEachFrameBehindItsTimeAndIsAppendedTo) {
  const auto dir = testing::FreshTestFolder("tnc_reception_");
  {
    Live first(dir / "cap.kss");
    first.Received(Kiss({BeaconFrame(0xC0)}), kMs);
  }
  Live second(dir / "cap.kss");
  second.Received(Kiss({BeaconFrame(0xDB)}), kMs + 1000);
  const Bytes expected =
      Kiss({Timestamp(kMs), BeaconFrame(0xC0), Timestamp(kMs + 1000), BeaconFrame(0xDB)});
  std::ifstream in(dir / "cap.kss", std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, expected);
}

TEST(TncReception, OnlyDataFramesOfAnyPortAreDecoded) {
  const auto dir = testing::FreshTestFolder("tnc_reception_");
  Live live(dir / "cap.kss");
  // Port 3's data (0x30) is a beacon; a 75-byte frame of command 1 (TX
  // delay) and a text with "20" under command 6 are not data.
  live.Received(
      Kiss({BeaconFrame(1, 0x30), BeaconFrame(2, 0x01), Text("2000-01-01 00:00:00", 0x06), BeaconFrame(3)}),
      kMs);
  ASSERT_EQ(live.decoding.records.RecordCount(), 2);
  EXPECT_EQ(live.decoding.records.At(2).Value[0], (0x1C00 + 3) / 1000.0);
  EXPECT_EQ(live.decoding.records.At(2).RxTime, "2019-02-13 10:20:30");
  EXPECT_EQ(live.counters.other_commands, 2u);
  // Logged as frames, never captured.
  EXPECT_NE(live.log.Text().find("\r\n75 | 01 02 "), std::string::npos);
  Loaded loaded(dir / "cap.kss");
  EXPECT_EQ(Records(loaded.decoding), Records(live.decoding));
  EXPECT_EQ(loaded.counters.frames, 4u);
}

// The live log is the log of the capture loaded as a file, with lines
// besides for what was received and is not captured: frames that are not
// data, frames over the limit, frames cut in an escape, and the counts of
// frames left out.
TEST(TncReception, TheLiveLogIsTheCapturesLogAndLinesForWhatIsNotCaptured) {
  const auto dir = testing::FreshTestFolder("tnc_reception_");
  Live live(dir / "cap.kss");
  // The cut escape: a frame whose last byte is a FESC that a FEND ends.
  Bytes stream = Kiss({BeaconFrame(1), Text("20", 0x01), Timestamp(kMs - 5000), BeaconFrame(2)});
  for (const std::uint8_t byte : {0xC0, 0x00, 0x41, 0xDB, 0xC0, 0x00}) stream.push_back(byte);
  stream.insert(stream.end(), 70'000, 0x41);  // over the limit
  const Bytes tail = Kiss({Text("x"), BeaconFrame(3)});
  stream.insert(stream.end(), tail.begin(), tail.end());
  live.Received(stream, kMs);
  // The next second: a frame left out for the rest of it.
  Bytes flood;
  for (int i = 0; i < 11; ++i) flood.insert(flood.end(), {0xC0, 0x01, 0xC0});
  live.Received(flood, kMs + 1000);
  live.reception.End();

  const std::string live_log = live.log.Text();
  std::string not_captured;
  std::string captured;
  for (std::size_t at = 0; at < live_log.size();) {
    const std::size_t end = live_log.find("\r\n", at) + 2;
    const std::string line = live_log.substr(at, end - at);
    const bool left = line.starts_with("3 | 01 ") || line.starts_with("3 | 00 41 DB ") ||
                      line.starts_with("1 | 01 ") || line.find("more frames") != std::string::npos ||
                      line.starts_with("frame of more than");
    (left ? not_captured : captured) += line;
    at = end;
  }
  Loaded loaded(dir / "cap.kss");
  EXPECT_EQ(loaded.log.Text(), captured);
  EXPECT_EQ(Records(loaded.decoding), Records(live.decoding));
  std::string expected = "3 | 01 32 30 \r\n3 | 00 41 DB \r\nframe of more than 65536 bytes dropped | 70001\r\n";
  for (int i = 0; i < 10; ++i) expected += "1 | 01 \r\n";
  expected += "1 more frames that cannot be beacons\r\n";
  EXPECT_EQ(not_captured, expected);
  EXPECT_EQ(live.counters.cut_escapes, 1u);
  EXPECT_EQ(live.counters.other_commands, 12u);
  EXPECT_EQ(live.counters.left_out, 1u);
}

// A TNC flooding frames that no beacon can be (`C0 00`, `C0 00 41`, frames
// over the limit, not data) fills neither the capture nor the log: ten of
// them a second are kept, the rest counted in one line before the next
// frame kept; the beacons among them arrive whole.
TEST(TncReception, AFloodOfFramesThatCannotBeBeaconsIsKeptTenASecondAndCounted) {
  struct Case {
    const char* what;
    Bytes unit;  // sent over and over
    std::size_t units;
    std::uint64_t frames_left_out, not_data_left_out, too_long_left_out;
  };
  Bytes endless{0xC0, 0x00};
  endless.insert(endless.end(), 70'000, 0x41);
  const Case cases[] = {
      {"C0 00", {0xC0, 0x00}, 1'000'000, 999'990, 0, 0},
      {"C0 00 41", {0xC0, 0x00, 0x41}, 500'000, 499'990, 0, 0},
      {"not data", {0xC0, 0x01, 0x41}, 500'000, 0, 499'990, 0},
      {"too long", endless, 40, 0, 0, 30},
      {"timestamps", Kiss({Timestamp(kMs)}), 100'000, 99'990, 0, 0},
  };
  for (const Case& c : cases) {
    const auto dir = testing::FreshTestFolder("tnc_reception_");
    Live live(dir / "cap.kss");
    Bytes stream = Kiss({BeaconFrame(1)});
    for (std::size_t i = 0; i < c.units; ++i) stream.insert(stream.end(), c.unit.begin(), c.unit.end());
    const Bytes beacon = Kiss({BeaconFrame(2)});
    stream.insert(stream.end(), beacon.begin(), beacon.end());
    // In reads of 64 KiB, as the link reads, within one second.
    for (std::size_t at = 0; at < stream.size(); at += 65'536) {
      live.Received(std::span(stream).subspan(at, std::min<std::size_t>(65'536, stream.size() - at)), kMs);
    }
    live.reception.End();
    ASSERT_EQ(live.decoding.records.RecordCount(), 2) << c.what;
    EXPECT_EQ(live.decoding.records.At(2).Value[0], (0x1C00 + 2) / 1000.0) << c.what;
    const std::uint64_t left_out = c.frames_left_out + c.not_data_left_out + c.too_long_left_out;
    EXPECT_EQ(live.reception.Counters().left_out, left_out) << c.what;
    EXPECT_EQ(live.counters.left_out, left_out) << c.what;
    EXPECT_EQ(live.counters.other_commands, c.not_data_left_out + (c.not_data_left_out > 0 ? 10 : 0)) << c.what;
    EXPECT_EQ(live.counters.too_long_frames, c.too_long_left_out + (c.too_long_left_out > 0 ? 10 : 0)) << c.what;
    // Two beacons, each with its timestamp, and ten frames at most with theirs.
    EXPECT_LT(std::filesystem::file_size(dir / "cap.kss"), 2 * 100u + 10 * 30u) << c.what;
    const std::string log = live.log.Text();
    EXPECT_LT(log.size(), 2'000u) << c.what;
    EXPECT_NE(log.find("\r\n" + std::to_string(left_out) + " more frames that cannot be beacons\r\n9 | 09 "),
              std::string::npos)
        << c.what << ": " << log;
    Loaded loaded(dir / "cap.kss");
    EXPECT_EQ(Records(loaded.decoding), Records(live.decoding)) << c.what;
  }
}

// A frame whose last escape the FEND cut off (a beacon ending in 0xC0 sent
// as `DB C0`) has a last byte nobody knows: never a beacon, nor a time, nor
// captured.
TEST(TncReception, AFrameCutInAnEscapeIsNoBeaconAndStaysOutOfTheCapture) {
  const auto dir = testing::FreshTestFolder("tnc_reception_");
  Live live(dir / "cap.kss");
  Bytes frame = BeaconFrame(1);
  frame.back() = 0xC0;
  Bytes stream = Kiss({Timestamp(kMs - 86'400'000), frame});
  stream.erase(stream.end() - 2);  // the TFEND: "DB" and the closing FEND are left
  // A text that would be a time, cut in an escape.
  Bytes text = Kiss({Text("2000-01-01 00:00:00")});
  text.insert(text.end() - 1, 0xDB);
  const Bytes next = Kiss({BeaconFrame(2)});
  stream.insert(stream.end(), text.begin(), text.end());
  stream.insert(stream.end(), next.begin(), next.end());
  live.Received(stream, kMs);
  ASSERT_EQ(live.decoding.records.RecordCount(), 1);
  EXPECT_EQ(live.decoding.records.At(1).Value[0], (0x1C00 + 2) / 1000.0);
  EXPECT_EQ(live.decoding.records.At(1).RxTime, "2019-02-12 10:20:30") << "the TNC's timestamp times it";
  EXPECT_EQ(live.counters.cut_escapes, 2u);
  Loaded loaded(dir / "cap.kss");
  EXPECT_EQ(Records(loaded.decoding), Records(live.decoding));
  EXPECT_EQ(loaded.counters.frames, 2u);  // the beacon and its timestamp
}

TEST(TncReception, AFrameCutByALostConnectionIsDroppedNotJoined) {
  const auto dir = testing::FreshTestFolder("tnc_reception_");
  Live live(dir / "cap.kss");
  const Bytes beacon = Kiss({BeaconFrame(7)});
  live.reception.Connected();
  live.Received(std::span(beacon).first(40), kMs);
  EXPECT_EQ(live.reception.Lost(), 1);
  live.reception.Connected();
  // The rest of the same frame on the new connection would make a beacon
  // if it were joined to the first part.
  live.Received(std::span(beacon).subspan(40), kMs);
  live.Received(Kiss({BeaconFrame(8)}), kMs);
  ASSERT_EQ(live.decoding.records.RecordCount(), 1);
  EXPECT_EQ(live.decoding.records.At(1).Value[0], (0x1C00 + 8) / 1000.0);
  EXPECT_EQ(live.reception.Counters().cut_frames, 1u);
  EXPECT_EQ(live.reception.Counters().connections, 2u);
  // Idle fill between frames is no frame in progress.
  live.Received(Bytes{0xC0, 0xC0}, kMs);
  live.reception.Lost();
  EXPECT_EQ(live.reception.Counters().cut_frames, 1u);
  // Nor is a frame the user's stop cuts off: no connection was lost.
  live.reception.Connected();
  live.Received(std::span(beacon).first(40), kMs);
  live.reception.End();
  EXPECT_EQ(live.reception.Counters().cut_frames, 1u);
  EXPECT_EQ(live.decoding.records.RecordCount(), 1);
  Loaded loaded(dir / "cap.kss");
  EXPECT_EQ(Records(loaded.decoding), Records(live.decoding));
}

TEST(TncReception, EndsAtTheBeaconLimitWithoutCapturingMore) {
  const auto dir = testing::FreshTestFolder("tnc_reception_");
  Live live(dir / "cap.kss");
  live.reception.SetBeaconLimit(2);
  live.Received(Kiss({BeaconFrame(1), Text("x"), BeaconFrame(2), BeaconFrame(3)}), kMs);
  EXPECT_TRUE(live.reception.Done());
  EXPECT_EQ(live.decoding.records.RecordCount(), 2);
  Loaded loaded(dir / "cap.kss");
  EXPECT_EQ(Records(loaded.decoding), Records(live.decoding));
}

// What the capture does not hold reaches no output: a read whose write
// fails is dropped whole and the reception is done.
TEST(TncReception, AFailedCaptureStopsTheReceptionBeforeItsFramesAreDecoded) {
  struct FailingAfter : FrameCapture {
    FileStatus Append(std::span<const std::uint8_t> bytes) override {
      if (writes == 0) return FileStatus::Failed(std::strerror(ENOSPC));
      --writes;
      written.insert(written.end(), bytes.begin(), bytes.end());
      return {};
    }
    int writes = 1;
    Bytes written;
  } capture;
  ReaderFixture f;
  CaptureWriter writer(capture);
  TncReception reception(f.sink, &writer);
  reception.Received(Kiss({BeaconFrame(1)}), kMs);
  reception.Received(Kiss({BeaconFrame(2), BeaconFrame(3)}), kMs);
  EXPECT_TRUE(reception.Done());
  EXPECT_EQ(writer.Status().reason, std::strerror(ENOSPC));
  reception.Received(Kiss({BeaconFrame(4)}), kMs);
  reception.End();
  ASSERT_EQ(f.decoding.records.RecordCount(), 1);
  EXPECT_EQ(f.decoding.records.At(1).Value[0], (0x1C00 + 1) / 1000.0);
  EXPECT_EQ(capture.written, Kiss({Timestamp(kMs), BeaconFrame(1)}));
}

TEST(TncReception, AnEndlessFrameIsDroppedAndTheStreamGoesOn) {
  ReaderFixture f;
  TncReception reception(f.sink);
  const Bytes endless(100'000, 0x41);
  reception.Received(Bytes{0xC0, 0x00}, kMs);
  for (int i = 0; i < 3; ++i) reception.Received(endless, kMs);
  reception.Received(Kiss({BeaconFrame(5)}), kMs);
  EXPECT_EQ(f.counters.too_long_frames, 1u);
  EXPECT_EQ(f.decoding.records.RecordCount(), 1);
  EXPECT_EQ(f.log.Text().rfind("frame of more than 65536 bytes dropped | 300001\r\n", 0), 0u);

  // One that never ends before the connection is lost or the user stops is
  // reported as too long too, not as a frame cut off by the loss.
  for (const bool lost : {true, false}) {
    reception.Connected();
    reception.Received(Bytes{0xC0, 0x00}, kMs);
    reception.Received(endless, kMs);
    if (lost) {
      reception.Lost();
    } else {
      reception.End();
    }
  }
  EXPECT_EQ(f.counters.too_long_frames, 3u);
  EXPECT_EQ(reception.Counters().cut_frames, 0u);
  EXPECT_NE(f.log.Text().find("frame of more than 65536 bytes dropped | 100001\r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvel
