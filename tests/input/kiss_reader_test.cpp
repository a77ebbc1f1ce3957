/*
 * Checks KissDeframer, which cuts a byte stream into frames at each FEND (0xC0). It undoes the
 * FESC escapes, counts bad escapes, drops frames over kMaxKissFrame and keeps its state across
 * Feed calls until Finish or Abandon. It also checks KissSource and ReadKissBytes, which log every
 * frame in hex, decode beacons and take the reception time from text and timestamp frames. Local
 * Kiss, BeaconFrame and TimestampFrame build the inputs.
 */
#include "input/kiss_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "live_fixture.h"
#include "reader_fixture.h"
#include "support/kiss_bytes.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::MarkedBeacon;
using testing::ReaderFixture;
using testing::Text;

// The KISS special bytes: FEND, FESC, TFEND and TFESC.
constexpr std::uint8_t C0 = 0xC0, DB = 0xDB, DC = 0xDC, DD = 0xDD;

// The input fed in pieces of `piece` bytes (0: all at once).
std::vector<Bytes> Deframe(const Bytes& input, std::size_t piece = 0,
                           std::uint64_t* bad_escapes = nullptr) {
  // Feeds the input in pieces of piece bytes and collects every frame emitted. The bad-escape
  // count is read only after Finish.
  KissDeframer deframer;
  std::vector<Bytes> frames;
  const auto keep = [&](std::span<const std::uint8_t> frame) { frames.emplace_back(frame.begin(), frame.end()); };
  const std::span<const std::uint8_t> all(input);
  // 0 means the whole input in one Feed. The floor of 1 keeps the step above zero.
  if (piece == 0) piece = std::max<std::size_t>(input.size(), 1);
  for (std::size_t at = 0; at < input.size(); at += piece) {
    deframer.Feed(all.subspan(at, std::min(piece, input.size() - at)), keep);
  }
  // Finish emits a frame cut off by the end of input and counts a FESC left hanging there.
  deframer.Finish(keep);
  if (bad_escapes != nullptr) *bad_escapes = deframer.BadEscapes();
  return frames;
}

struct DeframeCase {
  const char* what;
  Bytes input;
  std::vector<Bytes> frames;
};

// One FEND can close one frame and open the next. Runs of FENDs give no empty frames, and bytes
// before the first FEND are dropped. A FESC followed by anything other than TFEND or TFESC is kept
// as data along with that byte, so FESC FESC TFEND gives DB C0.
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

// In the first case, DB 41 and DB DB are the two bad escapes, while DB DC, DB DD and the final DB
// DC are good. A FESC ended by a FEND or by the end of input also counts.
TEST(KissDeframer, CountsBadEscapes) {
  const std::pair<Bytes, std::uint64_t> cases[] = {
      {{C0, DB, 0x41, DB, DC, DB, DD, DB, DB, DC, C0}, 2},
      {{C0, 0x00, DB, C0, 0x01, C0}, 1},   // a FESC cut off by the closing FEND
      {{C0, 0x00, DB}, 1},                 // ... or by the end of the stream
      {{C0, DB, C0, DB, C0}, 2},
      {{DB, 0x41, C0, 0x00, C0}, 0},       // before the first FEND: skipped
      {{C0, 0x00, DB, DC, DB, DD, C0}, 0},
  };
  for (const auto& [input, count] : cases) {
    std::uint64_t bad_escapes = 0;
    Deframe(input, 0, &bad_escapes);
    EXPECT_EQ(bad_escapes, count) << ::testing::PrintToString(input);
  }
}

// Each frame holds one bad escape (DB 41), and the stream ends in a cut FESC, which makes 51.
// Every piece size from 1 byte to the whole stream must give the same frames and count. This
// proves the escape, frame and before-first-FEND states carry across Feed calls.
TEST(KissDeframer, ServesAStreamFedInAnyPieces) {
  // Every cut lands once inside an escape, between two frames, in idle fill
  // and before the first FEND.
  Bytes stream{0x41, 0x42};
  for (int i = 0; i < 50; ++i) {
    stream.insert(stream.end(), {C0, 0x00, static_cast<std::uint8_t>(i), DB, DC, DB, 0x41, C0});
    if (i % 7 == 0) stream.insert(stream.end(), {C0, C0});
  }
  stream.insert(stream.end(), {C0, 0x00, DB});
  std::uint64_t whole_escapes = 0;
  const auto frames = Deframe(stream, 0, &whole_escapes);
  ASSERT_EQ(frames.size(), 51u);
  // 49, then C0 from DB DC, then DB 41 kept as data from the bad escape.
  EXPECT_EQ(frames[49], (Bytes{0x00, 49, C0, DB, 0x41}));
  EXPECT_EQ(frames[50], (Bytes{0x00, DB}));
  EXPECT_EQ(whole_escapes, 51u);
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    std::uint64_t bad_escapes = 0;
    EXPECT_EQ(Deframe(stream, piece, &bad_escapes), frames) << "pieces of " << piece;
    EXPECT_EQ(bad_escapes, whole_escapes) << "pieces of " << piece;
  }
}

// A frame may have up to kMaxKissFrame bytes after unescaping, and an escaped byte counts as one.
// A dropped frame reports its full length to the drop callback, and the frame after it is still
// kept. Pieces of 1000 check that the length is counted across Feed calls.
TEST(KissDeframer, DropsFramesOverTheLimitAndGoesOn) {
  // Lengths after unescaping: an escaped FEND at the end counts one byte.
  struct Case {
    const char* what;
    std::size_t plain;  // bytes of 0x41 after the command byte
    bool escaped_end;   // one FESC TFEND more
    bool kept;
  };
  const Case cases[] = {
      {"at the limit", kMaxKissFrame - 1, false, true},
      {"one over", kMaxKissFrame, false, false},
      {"at the limit with an escape", kMaxKissFrame - 2, true, true},
      {"over by its escape", kMaxKissFrame - 1, true, false},
      {"far over", 5 * kMaxKissFrame, false, false},
  };
  for (const Case& c : cases) {
    Bytes input{C0, 0x00};
    input.insert(input.end(), c.plain, 0x41);
    if (c.escaped_end) input.insert(input.end(), {DB, DC});
    input.insert(input.end(), {C0, 0x00, 0x42, C0});
    // For example, "over by its escape" is 1 + (kMaxKissFrame - 1) + 1 = kMaxKissFrame + 1.
    const std::uint64_t length = 1 + c.plain + (c.escaped_end ? 1 : 0);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1000}}) {
      KissDeframer deframer;
      std::vector<std::size_t> frames;
      std::vector<std::uint64_t> dropped;
      const auto keep = [&](std::span<const std::uint8_t> f) { frames.push_back(f.size()); };
      const auto drop = [&](std::uint64_t n) { dropped.push_back(n); };
      const std::span<const std::uint8_t> all(input);
      const std::size_t step = piece == 0 ? input.size() : piece;
      for (std::size_t at = 0; at < input.size(); at += step) {
        deframer.Feed(all.subspan(at, std::min(step, input.size() - at)), keep, drop);
      }
      deframer.Finish(keep, drop);
      if (c.kept) {
        EXPECT_EQ(frames, (std::vector<std::size_t>{length, 2})) << c.what;
        EXPECT_TRUE(dropped.empty()) << c.what;
      } else {
        EXPECT_EQ(frames, (std::vector<std::size_t>{2})) << c.what << ": the frame after it stays";
        EXPECT_EQ(dropped, (std::vector<std::uint64_t>{length})) << c.what;
      }
      EXPECT_EQ(deframer.TooLongFrames(), c.kept ? 0u : 1u) << c.what;
    }
  }
}

// Abandon returns true only when a frame has begun, with bytes after its FEND or a FESC pending. A
// FEND that just closed a frame leaves nothing begun.
TEST(KissDeframer, AbandonDropsTheFrameInProgressOnly) {
  const std::pair<Bytes, bool> cases[] = {
      {{}, false},
      {{0x41, 0x42}, false},             // before any FEND: nothing begun
      {{C0, 0x00, 0x41}, true},
      {{C0, 0x00, DB}, true},            // inside an escape
      {{C0, 0x00, 0x41, C0}, false},     // a FEND just closed the frame
      {{C0, 0x00, 0x41, C0, C0}, false},
  };
  for (const auto& [input, in_progress] : cases) {
    KissDeframer deframer;
    std::vector<Bytes> frames;
    const auto keep = [&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };
    deframer.Feed(input, keep);
    EXPECT_EQ(deframer.Abandon(), in_progress) << ::testing::PrintToString(input);
    // What follows is a new stream: its bytes up to the first FEND are
    // skipped, never joined to the abandoned frame.
    frames.clear();
    // After Abandon, the bytes up to the next FEND (0x43) are skipped, as at the start of a
    // stream.
    deframer.Feed(Bytes{0x43, C0, 0x00, 0x44, C0}, keep);
    deframer.Finish(keep);
    EXPECT_EQ(frames, (std::vector<Bytes>{{0x00, 0x44}})) << ::testing::PrintToString(input);
  }
}

// Wraps each frame in its own pair of FENDs, writing 0xC0 as DB DC and 0xDB as DB DD.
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

// Command byte 0x00 followed by the 74 beacon bytes gives the 75-byte frame that counts as a
// beacon.
Bytes BeaconFrame(std::uint8_t mark) {
  Bytes b{0x00};
  const auto beacon = MarkedBeacon(mark);
  b.insert(b.end(), beacon.begin(), beacon.end());
  return b;
}

// Command byte 0x09 followed by the milliseconds as 8 big-endian bytes. For example, 1550053230123
// gives 00 00 01 68 E6 5F 46 2B, as the log test shows.
Bytes TimestampFrame(std::uint64_t ms) {
  Bytes b{0x09};
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(ms >> (8 * i)));
  return b;
}

// Each frame is logged as its unescaped length, " | ", then each byte as two upper-case hex digits
// and a blank, ending in CR LF.
TEST(KissSource, LogsEveryFrameInHex) {
  ReaderFixture f;
  ReadKissBytes(Kiss({{0x00, 0x41, 0x42}, {0x00}}), f.sink);
  EXPECT_EQ(f.log.Text(), "3 | 00 41 42 \r\n1 | 00 \r\n");
  EXPECT_EQ(f.decoding.records.RecordCount(), 0);
  EXPECT_EQ(f.counters.frames, 2u);
  EXPECT_EQ(f.counters.other_frames, 2u);
}

// Marks 0xC0 and 0xDB force escapes inside the frames. The decoded values show the bytes arrive
// unescaped.
TEST(KissSource, DecodesBeaconsWithTheTimeOfTheFrameBefore) {
  ReaderFixture f;
  ReadKissBytes(Kiss({Text("2019-02-13 10:20:30"), BeaconFrame(0xC0), BeaconFrame(0xDB)}), f.sink);
  ASSERT_EQ(f.decoding.records.RecordCount(), 2);
  const TelemetryRecord& first = f.decoding.records.At(1);
  EXPECT_EQ(first.RxTime, "2019-02-13 10:20:30");
  EXPECT_EQ(first.Value[0], (0x1C00 + 0xC0) / 1000.0) << "escaped bytes arrive unescaped";
  EXPECT_EQ(f.decoding.records.At(2).Value[0], (0x1C00 + 0xDB) / 1000.0);
  // Two log lines per beacon; the second starts with the reception time.
  const std::string hex_start = "00 C0 40 40 ";
  EXPECT_NE(f.log.Text().find("75 | " + hex_start), std::string::npos);
  EXPECT_NE(f.log.Text().find("\r\n2019-02-13 10:20:30: " + hex_start), std::string::npos);
  EXPECT_EQ(f.counters.beacons, 2u);
}

// 74 and 76 bytes are only logged, never decoded.
TEST(KissSource, OnlyFramesOfSeventyFiveBytesAreBeacons) {
  ReaderFixture f;
  Bytes short_frame = BeaconFrame(1);
  short_frame.pop_back();
  Bytes long_frame = BeaconFrame(1);
  long_frame.push_back(0);
  ReadKissBytes(Kiss({short_frame, long_frame}), f.sink);
  EXPECT_EQ(f.decoding.records.RecordCount(), 0);
  EXPECT_EQ(f.log.Text().rfind("74 | ", 0), 0u);
  EXPECT_NE(f.log.Text().find("\r\n76 | "), std::string::npos);
}

// A beacon whose last byte (0xC0, sent as FESC TFEND) was cut after its
// FESC holds 75 bytes with a FESC kept as data: its last byte is unknown,
// so it is logged and counted, never decoded.
TEST(KissSource, AFrameCutInAnEscapeIsNeverABeacon) {
  // The beacon now ends in C0, so Kiss ends it with DB DC C0. Cutting 2 bytes leaves a trailing
  // FESC, and the frame is 75 bytes with that DB kept.
  Bytes beacon = BeaconFrame(1);
  beacon.back() = C0;
  Bytes cut = Kiss({beacon});
  cut.resize(cut.size() - 2);  // "DC C0" missing
  struct Case {
    const char* what;
    Bytes after;
  };
  const Case cases[] = {
      {"ended by the file's end", {}},
      {"ended by a FEND", {C0}},
      {"ended by the next frame", Kiss({BeaconFrame(2)})},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    Bytes capture = cut;
    capture.insert(capture.end(), c.after.begin(), c.after.end());
    ReadKissBytes(capture, f.sink);
    EXPECT_EQ(f.counters.cut_escapes, 1u) << c.what;
    EXPECT_EQ(f.counters.bad_escapes, 1u) << c.what;
    EXPECT_EQ(f.log.Text().rfind("75 | 00 ", 0), 0u) << c.what;
    EXPECT_NE(f.log.Text().find(" DB \r\n"), std::string::npos) << c.what;
    // Only the next-frame case has more than one byte after the cut. Its opening FEND ends the
    // torn frame, so beacon 2 still decodes.
    ASSERT_EQ(f.decoding.records.RecordCount(), c.after.size() > 1 ? 1 : 0) << c.what;
    if (c.after.size() > 1) EXPECT_EQ(f.decoding.records.At(1).Value[0], (0x1C00 + 2) / 1000.0);
  }
  // The escape whole: a beacon ending in 0xC0.
  ReaderFixture whole;
  ReadKissBytes(Kiss({beacon}), whole.sink);
  EXPECT_EQ(whole.decoding.records.RecordCount(), 1);
}

TEST(KissSource, ReceptionTimeRules) {
  struct Case {
    const char* what;
    Bytes capture;
    std::string rx_time_before;
    std::string expected_rx_time;
  };
  // Bytes 30 and 31 put "20" inside a beacon. Beacons never set the time.
  Bytes beacon_with_twenty = BeaconFrame(7);
  beacon_with_twenty[30] = '2';
  beacon_with_twenty[31] = '0';
  // A record keeps 19 characters of the time text, as the 0x09 case shows: a 0x09 frame that is
  // not 9 bytes is read as text and gives "x2019-02-13 10:20:3". A timestamp frame gives the date
  // of its milliseconds / 1000. One past any date leaves the time unchanged.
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
    ReadKissBytes(c.capture, f.sink);
    ASSERT_EQ(f.decoding.records.RecordCount(), 1) << c.what;
    EXPECT_EQ(f.decoding.records.At(1).RxTime, c.expected_rx_time) << c.what;
  }
}

// The time of a run of timestamp frames, within a day, across days, back
// and forth, and up to the last second a date has: each the date text of
// its own milliseconds.
TEST(KissSource, EveryTimestampFrameGivesItsOwnTime) {
  constexpr std::uint64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59
  const std::uint64_t seconds[] = {1550053230, 1550053231, 1550053230 + 3600, 1550102399, 1550102400,
                                   1550053230, 0, 86399, 86400, kLastSecond - 86400, kLastSecond};
  std::vector<Bytes> frames;
  for (const std::uint64_t s : seconds) {
    // The added 999 ms show that the fraction of a second is dropped.
    frames.push_back(TimestampFrame(s * 1000 + 999));
    frames.push_back(BeaconFrame(1));
  }
  // One second past the last date has no date text, so this beacon keeps "9999-12-31 23:59:59"
  // from the frame before.
  frames.push_back(TimestampFrame((kLastSecond + 1) * 1000));  // no date: the time stays
  frames.push_back(BeaconFrame(1));
  Bytes capture;
  for (const Bytes& frame : frames) {
    const Bytes one = Kiss({frame});
    capture.insert(capture.end(), one.begin(), one.end());
  }
  ReaderFixture f;
  ReadKissBytes(capture, f.sink);
  ASSERT_EQ(f.decoding.records.RecordCount(), static_cast<int>(std::size(seconds)) + 1);
  for (std::size_t i = 0; i < std::size(seconds); ++i) {
    EXPECT_EQ(f.decoding.records.At(static_cast<int>(i) + 1).RxTime,
              DateText(UnixToDate(static_cast<double>(seconds[i])), TextLocale()))
        << seconds[i];
  }
  EXPECT_EQ(f.decoding.records.At(f.decoding.records.RecordCount()).RxTime, "9999-12-31 23:59:59");
}

// The time text keeps the frame's first 64 bytes. Each of the three beacons' second log lines
// starts with those bytes followed by ": 00 ".
TEST(KissSource, AHugeTextFrameLendsTheReceptionTimeOnlyItsStart) {
  // Every beacon's log line repeats the reception time text: a frame of any
  // size holding "20" must not be copied into each of them.
  ReaderFixture f;
  const std::string text = "2019-02-13 10:20:30" + std::string(1000, 'x');
  ReadKissBytes(Kiss({Text(text), BeaconFrame(1), BeaconFrame(2), BeaconFrame(3)}), f.sink);
  const std::string start = text.substr(0, 64);
  EXPECT_EQ(f.decoding.rx_time_text, start);
  ASSERT_EQ(f.decoding.records.RecordCount(), 3);
  EXPECT_EQ(f.decoding.records.At(3).RxTime, "2019-02-13 10:20:30");
  std::size_t beacon_lines = 0;
  for (std::size_t at = f.log.Text().find("\r\n" + start); at != std::string::npos;
       at = f.log.Text().find("\r\n" + start, at + 2)) {
    // at + 2 skips the CR LF before the time text.
    EXPECT_EQ(f.log.Text().substr(at + 2 + start.size(), 5), ": 00 ") << "at " << at;
    ++beacon_lines;
  }
  EXPECT_EQ(beacon_lines, 3u);
}

TEST(KissSource, AFrameOverTheLimitIsCountedAndNotedInTheLog) {
  // A file without a FEND after its first would once be one frame of any
  // size, held whole and logged as hex three times its size.
  ReaderFixture f;
  // The frame holds 1 + 3 * kMaxKissFrame bytes, 196609 in the log, and has no closing FEND. It is
  // dropped and is not counted as a frame.
  Bytes capture{C0, 0x00};
  capture.insert(capture.end(), 3 * kMaxKissFrame, 0x41);
  ReadKissBytes(capture, f.sink);
  EXPECT_EQ(f.log.Text(), "frame of more than 65536 bytes dropped | 196609\r\n");
  EXPECT_EQ(f.counters.too_long_frames, 1u);
  EXPECT_EQ(f.counters.frames, 0u);
}

TEST(KissSource, TimestampFramesAreLoggedLikeAnyFrame) {
  ReaderFixture f;
  ReadKissBytes(Kiss({TimestampFrame(1550053230123)}), f.sink);
  // The milliseconds are logged big-endian, and the time text drops the 123 ms.
  EXPECT_EQ(f.log.Text(), "9 | 09 00 00 01 68 E6 5F 46 2B \r\n");
  EXPECT_EQ(f.decoding.rx_time_text, "2019-02-13 10:20:30");
}

// The piece sizes include 74 to 76, which straddle a beacon's length. Record 2 takes its time from
// the timestamp frame, which formats to the same text as the text frame. Bad escapes are added to
// the counters only when Finish is called.
TEST(KissSource, PiecesOfAnySizeGiveTheWholeCapturesResult) {
  Bytes capture = Kiss({Text("2019-02-13 10:20:30"), BeaconFrame(0xC0), {0x00, 0x41}, TimestampFrame(1550053230123),
                        BeaconFrame(0xDB), BeaconFrame(3)});
  capture.insert(capture.end(), {C0, 0x00, DB, 0x41, DB});  // two bad escapes, the last cut off
  ReaderFixture whole;
  ReadKissBytes(capture, whole.sink);
  ASSERT_EQ(whole.decoding.records.RecordCount(), 3);
  EXPECT_EQ(whole.counters.bad_escapes, 2u);
  for (std::size_t piece : {1, 2, 3, 7, 74, 75, 76, 200}) {
    ReaderFixture f;
    KissSource source(f.sink);
    for (std::size_t at = 0; at < capture.size(); at += piece) {
      source.Feed(std::span<const std::uint8_t>(capture).subspan(at, std::min(piece, capture.size() - at)));
    }
    EXPECT_EQ(f.counters.bad_escapes, 0u) << "counted when the capture ends";
    source.Finish();
    EXPECT_EQ(f.log.Text(), whole.log.Text()) << piece;
    EXPECT_EQ(f.decoding.records.RecordCount(), 3) << piece;
    EXPECT_EQ(f.decoding.records.At(2).Value[0], whole.decoding.records.At(2).Value[0]) << piece;
    EXPECT_EQ(f.decoding.records.At(2).RxTime, "2019-02-13 10:20:30") << piece;
    EXPECT_EQ(f.counters.frames, whole.counters.frames) << piece;
    EXPECT_EQ(f.counters.bad_escapes, 2u) << piece;
  }
}

}  // namespace
}  // namespace korvel
