#include "input/kiss_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "reader_fixture.h"
#include "test_folder.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::MarkedBeacon;
using testing::ReaderFixture;

constexpr std::uint8_t C0 = 0xC0, DB = 0xDB, DC = 0xDC, DD = 0xDD;

std::vector<Bytes> Deframe(const Bytes& input) {
  KissDeframer deframer;
  std::vector<Bytes> frames;
  for (std::uint8_t b : input) {
    if (deframer.Push(b)) frames.push_back(deframer.Frame());
  }
  if (deframer.Finish()) frames.push_back(deframer.Frame());
  return frames;
}

struct DeframeCase {
  const char* what;
  Bytes input;
  std::vector<Bytes> frames;
};

TEST(KissDeframer, CutsFramesAtEveryFend) {
  const DeframeCase cases[] = {
      {"one frame", {C0, 0x00, 0x41, 0x42, C0}, {{0x00, 0x41, 0x42}}},
      {"own FEND pairs", {C0, 0x00, 0x41, C0, C0, 0x00, 0x42, C0}, {{0x00, 0x41}, {0x00, 0x42}}},
      {"shared FEND", {C0, 0x00, 0x41, C0, 0x00, 0x42, C0}, {{0x00, 0x41}, {0x00, 0x42}}},
      {"idle FENDs first", {C0, C0, 0x00, 0x41, C0}, {{0x00, 0x41}}},
      {"idle FENDs only", {C0, C0, C0, C0}, {}},
      {"bytes before the first FEND", {0x41, C0, 0x00, 0x42, C0}, {{0x00, 0x42}}},
      {"cut off by the end", {C0, 0x00, 0x41, 0x42}, {{0x00, 0x41, 0x42}}},
      {"FENDs at the very end", {C0, 0x00, 0x41, C0, C0}, {{0x00, 0x41}}},
      {"no FEND at all", {0x00, 0x41, 0x42}, {}},
      {"empty input", {}, {}},
      {"escapes", {C0, 0x00, DB, DC, DB, DD, C0}, {{0x00, C0, DB}}},
      {"escaped FESC then TFEND stays two bytes", {C0, 0x00, DB, DD, DC, C0}, {{0x00, DB, DC}}},
      {"lone TFEND and TFESC", {C0, 0x00, DC, DD, C0}, {{0x00, DC, DD}}},
      {"FESC before another byte", {C0, 0x00, DB, 0x41, DC, DD, C0}, {{0x00, DB, 0x41, DC, DD}}},
      {"FESC FESC TFEND", {C0, 0x00, DB, DB, DC, C0}, {{0x00, DB, C0}}},
      {"FESC before FEND", {C0, 0x00, DB, C0, 0x01, C0}, {{0x00, DB}, {0x01}}},
      {"FESC at the end", {C0, 0x00, DB}, {{0x00, DB}}},
      {"FESC alone", {C0, DB, C0}, {{DB}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Deframe(c.input), c.frames) << c.what;
}

TEST(KissDeframer, CountsBadEscapes) {
  KissDeframer deframer;
  for (std::uint8_t b : Bytes{C0, DB, 0x41, DB, DC, DB, DD, DB, DB, DC, C0}) deframer.Push(b);
  EXPECT_EQ(deframer.BadEscapes(), 2u);
}

TEST(KissDeframer, ServesAStreamFedInAnyPieces) {
  Bytes stream;
  for (int i = 0; i < 50; ++i) {
    stream.insert(stream.end(), {C0, 0x00, static_cast<std::uint8_t>(i), DB, DC, C0});
  }
  const auto frames = Deframe(stream);
  ASSERT_EQ(frames.size(), 50u);
  EXPECT_EQ(frames[49], (Bytes{0x00, 49, C0}));
}

Bytes Kiss(std::initializer_list<Bytes> frames) {
  Bytes out;
  for (const Bytes& f : frames) {
    out.push_back(C0);
    for (std::uint8_t b : f) {
      if (b == C0) out.insert(out.end(), {DB, DC});
      else if (b == DB) out.insert(out.end(), {DB, DD});
      else out.push_back(b);
    }
    out.push_back(C0);
  }
  return out;
}

Bytes Text(const std::string& s, std::uint8_t command = 0x00) {
  Bytes b{command};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

Bytes BeaconFrame(std::uint8_t mark) {
  Bytes b{0x00};
  const auto beacon = MarkedBeacon(mark);
  b.insert(b.end(), beacon.begin(), beacon.end());
  return b;
}

Bytes TimestampFrame(std::uint64_t ms) {
  Bytes b{0x09};
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(ms >> (8 * i)));
  return b;
}

TEST(ReadKissFile, LogsEveryFrameInHex) {
  ReaderFixture f;
  ReadKissBytes(Kiss({{0x00, 0x41, 0x42}, {0x00}}), f.context);
  EXPECT_EQ(f.log, "3 | 00 41 42 \r\n1 | 00 \r\n");
  EXPECT_EQ(f.decoding.frame.At(1), 0x41);
  EXPECT_EQ(f.decoding.frame.At(2), 0x42);
  EXPECT_EQ(f.decoding.records.RecordCount(), 0);
  EXPECT_EQ(f.observer.events, std::vector<std::string>{"done kiss"});
  EXPECT_EQ(f.counters.frames, 2u);
  EXPECT_EQ(f.counters.other_frames, 2u);
}

TEST(ReadKissFile, DecodesBeaconsWithTheTimeOfTheFrameBefore) {
  ReaderFixture f;
  ReadKissBytes(Kiss({Text("2019-02-13 10:20:30"), BeaconFrame(0xC0), BeaconFrame(0xDB)}), f.context);
  ASSERT_EQ(f.decoding.records.RecordCount(), 2);
  const TelemetryRecord& first = f.decoding.records.At(1);
  EXPECT_EQ(first.RxTime, "2019-02-13 10:20:30");
  EXPECT_EQ(first.Value[0], (0x1C00 + 0xC0) / 1000.0) << "escaped bytes arrive unescaped";
  EXPECT_EQ(f.decoding.records.At(2).Value[0], (0x1C00 + 0xDB) / 1000.0);
  // Two log lines per beacon; the second starts with the reception time.
  const std::string hex_start = "00 C0 40 40 ";
  EXPECT_NE(f.log.find("75 | " + hex_start), std::string::npos);
  EXPECT_NE(f.log.find("\r\n2019-02-13 10:20:30: " + hex_start), std::string::npos);
  EXPECT_EQ(f.counters.beacons, 2u);
}

TEST(ReadKissFile, OnlyFramesOfSeventyFiveBytesAreBeacons) {
  ReaderFixture f;
  Bytes short_frame = BeaconFrame(1);
  short_frame.pop_back();
  Bytes long_frame = BeaconFrame(1);
  long_frame.push_back(0);
  ReadKissBytes(Kiss({short_frame, long_frame}), f.context);
  EXPECT_EQ(f.decoding.records.RecordCount(), 0);
  EXPECT_EQ(f.log.rfind("74 | ", 0), 0u);
  EXPECT_NE(f.log.find("\r\n76 | "), std::string::npos);
}

TEST(ReadKissFile, ReceptionTimeRules) {
  struct Case {
    const char* what;
    Bytes capture;
    std::string rx_time_before;
    std::string expected_rx_time;
  };
  Bytes beacon_with_twenty = BeaconFrame(7);
  beacon_with_twenty[30] = '2';
  beacon_with_twenty[31] = '0';
  const Case cases[] = {
      {"text frame", Kiss({Text("2019-02-13 10:20:30"), BeaconFrame(1)}), "", "2019-02-13 10:20:30"},
      {"no time in this file keeps the last one", Kiss({BeaconFrame(1)}), "2018-01-01 00:00:00",
       "2018-01-01 00:00:00"},
      {"a beacon holding \"20\" is no time", Kiss({beacon_with_twenty}), "2018-01-01 00:00:00",
       "2018-01-01 00:00:00"},
      {"millisecond frame", Kiss({TimestampFrame(1550053230123), BeaconFrame(1)}), "",
       "2019-02-13 10:20:30"},
      {"millisecond frame escaped", Kiss({TimestampFrame(0xC0DB0000C0), BeaconFrame(1)}), "",
       DateText(UnixToDate(0xC0DB0000C0 / 1000), TextLocale())},
      {"millisecond frame at 0", Kiss({TimestampFrame(0), BeaconFrame(1)}), "x", "1970-01-01 00:00:00"},
      {"millisecond frame past any date", Kiss({TimestampFrame(~0ULL), BeaconFrame(1)}), "kept", "kept"},
      {"0x09 frame of another length follows the text rule",
       Kiss({Text("x2019-02-13 10:20:30", 0x09), BeaconFrame(1)}), "", "x2019-02-13 10:20:3"},
  };
  for (const auto& c : cases) {
    ReaderFixture f;
    f.decoding.rx_time_text = c.rx_time_before;
    ReadKissBytes(c.capture, f.context);
    ASSERT_EQ(f.decoding.records.RecordCount(), 1) << c.what;
    EXPECT_EQ(f.decoding.records.At(1).RxTime, c.expected_rx_time) << c.what;
  }
}

TEST(ReadKissFile, AHugeTextFrameLendsTheReceptionTimeOnlyItsStart) {
  // Every beacon's log line repeats the reception time text: a frame of any
  // size holding "20" must not be copied into each of them.
  ReaderFixture f;
  const std::string text = "2019-02-13 10:20:30" + std::string(1000, 'x');
  ReadKissBytes(Kiss({Text(text), BeaconFrame(1), BeaconFrame(2), BeaconFrame(3)}), f.context);
  const std::string start = text.substr(0, 64);
  EXPECT_EQ(f.decoding.rx_time_text, start);
  ASSERT_EQ(f.decoding.records.RecordCount(), 3);
  EXPECT_EQ(f.decoding.records.At(3).RxTime, "2019-02-13 10:20:30");
  std::size_t beacon_lines = 0;
  for (std::size_t at = f.log.find("\r\n" + start); at != std::string::npos;
       at = f.log.find("\r\n" + start, at + 2)) {
    EXPECT_EQ(f.log.substr(at + 2 + start.size(), 5), ": 00 ") << "at " << at;
    ++beacon_lines;
  }
  EXPECT_EQ(beacon_lines, 3u);
}

TEST(ReadKissFile, TimestampFramesAreLoggedLikeAnyFrame) {
  ReaderFixture f;
  ReadKissBytes(Kiss({TimestampFrame(1550053230123)}), f.context);
  EXPECT_EQ(f.log, "9 | 09 00 00 01 68 E6 5F 46 2B \r\n");
  EXPECT_EQ(f.decoding.rx_time_text, "2019-02-13 10:20:30");
}

TEST(ReadKissFile, ReadsAFileWithoutChangingIt) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("korvel_kiss_test_" + std::to_string(::getpid()) + ".kss");
  const Bytes capture = Kiss({Text("2019-02-13 10:20:30"), BeaconFrame(1), BeaconFrame(2)});
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(capture.data()), static_cast<std::streamsize>(capture.size()));
  }
  ReaderFixture f;
  EXPECT_TRUE(ReadKissFile(path.string(), f.context).ok);
  EXPECT_EQ(f.decoding.records.RecordCount(), 2);
  EXPECT_EQ(std::filesystem::file_size(path), capture.size());
  std::filesystem::remove(path);
}

TEST(ReadKissFile, ReportsEveryPieceAndStopsAtOnce) {
  const auto dir = testing::FreshTestFolder("korvel_kiss_");
  const auto path = dir / "long.kss";
  // A beacon, 2.5 MB of another frame, a beacon: the read takes several pieces.
  Bytes filler(2'500'000, 'A');
  filler[0] = 0x00;
  const Bytes capture = Kiss({Text("2019-02-13 10:20:30"), BeaconFrame(1), filler, BeaconFrame(2)});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(capture.data()), static_cast<std::streamsize>(capture.size()));

  ReaderFixture f;
  ASSERT_TRUE(ReadKissFile(path.string(), f.context).ok);
  const std::vector<std::uint64_t>& bytes = f.observer.bytes_read;
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_TRUE(std::adjacent_find(bytes.begin(), bytes.end(), std::greater_equal<>()) == bytes.end());
  EXPECT_EQ(bytes.back(), capture.size());
  EXPECT_EQ(f.decoding.records.RecordCount(), 2);
  EXPECT_FALSE(f.context.stopped);

  ReaderFixture g;
  g.observer.stop_at_bytes_read = true;
  ASSERT_TRUE(ReadKissFile(path.string(), g.context).ok);
  EXPECT_TRUE(g.context.stopped);
  EXPECT_EQ(g.observer.bytes_read.size(), 1u) << "no piece after the stop";
  EXPECT_EQ(g.decoding.records.RecordCount(), 1) << "the beacon of the first piece only";
  EXPECT_TRUE(g.observer.events.empty()) << "no end-of-file steps";
  std::filesystem::remove_all(dir);
}

TEST(ReadKissFile, ReportsAFileThatCannotBeRead) {
  for (const char* path : {"/nonexistent/korvel.kss", "/"}) {
    ReaderFixture f;
    const FileStatus status = ReadKissFile(path, f.context);
    EXPECT_FALSE(status.ok) << path;
    EXPECT_FALSE(status.reason.empty()) << path;
    EXPECT_TRUE(f.log.empty()) << path;
    EXPECT_TRUE(f.observer.events.empty()) << "no end-of-file steps for " << path;
  }
}

}  // namespace
}  // namespace korvel
