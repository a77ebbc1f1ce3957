/*
 * Tests the reading of SatNOGS exports, from line splitting and export-line recognition to
 * duplicate removal. The in-memory ReadSatnogsText is checked through a ReaderFixture's log,
 * records and counters. The block-wise SatnogsFileSource is checked by comparing what it hands the
 * sink with what the in-memory reading hands it. File tests write into a fresh folder that is
 * removed afterwards. FromFile shows the call order the source needs: Open, then HandCounts, then
 * HandNext for as long as Position is above zero and the status stays ok.
 */
#include "input/satnogs_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "decode/frame_bytes.h"
#include "input/file_read.h"
#include "reader_fixture.h"
#include "support/satnogs_text.h"
#include "support/whole_file.h"
#include "test_folder.h"

namespace korvel {
namespace {

using testing::MarkedBeacon;
using testing::ReaderFixture;

// Two hex digits per byte with no separator, as in an export payload; for example {0x1C, 0x03}
// gives "1C03".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += ByteToHex(b);
  return out;
}

// One export line: the time, a bar, then the 148 hex digits of the 74-byte beacon marked with
// `mark`.
std::string Line(const std::string& time, std::uint8_t mark) {
  return time + "|" + Hex(MarkedBeacon(mark));
}

// The three lines are written newest first, as an export lists them. The reader walks from the
// last line to the first, so records come out oldest first.
const std::string L0 = Line("2019-02-13 10:00:30", 3);  // newest
const std::string L1 = Line("2019-02-13 10:00:20", 2);
const std::string L2 = Line("2019-02-13 10:00:10", 1);  // oldest

// A lone CR never ends a line, and only the one CR right before an LF is dropped, so "a\r\r\n"
// keeps "a\r". A final LF adds no empty line, but "\n" alone gives one empty line.
TEST(SplitLines, EndsLinesAtLfWithOrWithoutCr) {
  using Lines = std::vector<std::string_view>;
  const std::pair<const char*, Lines> cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"a\rb\r", {"a\rb\r"}},
      {"", {}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(SplitLines(text), lines) << text;
}

// The mark is skipped only as all three bytes at the very start. CRs end lines only in a text with
// no LF at all; one LF anywhere makes LF the only line end, and lone CRs then stay inside lines.
TEST(ExportLines, SkipsAByteOrderMarkAndSplitsTextsWithoutLfAtCr) {
  using Lines = std::vector<std::string_view>;
  const std::pair<std::string, Lines> cases[] = {
      {"\xEF\xBB\xBF" "a\r\nb\r\n", {"a", "b"}},
      {"\xEF\xBB\xBF", {}},
      {"a\xEF\xBB\xBF\n", {"a\xEF\xBB\xBF"}},      // only at the very start
      {"\xEF\xBB" "a\n", {"\xEF\xBB" "a"}},           // not a whole mark
      {"a\rb\rc", {"a", "b", "c"}},
      {"a\r\rb\r", {"a", "", "b"}},
      {"\xEF\xBB\xBF" "a\rb\r", {"a", "b"}},
      {"a\rb\nc\r\n", {"a\rb", "c"}},                 // one LF: LF ends the lines
      {"a\r\nb\n", {"a", "b"}},
      {"", {}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(ExportLines(text), lines) << text;
}

// Only the digit pattern of the time and the bar right after it are checked, not the digits'
// ranges, so 0000-00-00 passes. Whatever follows the bar is ignored. A leading mark or UTF-16 text
// fails.
TEST(LooksLikeExportLine, ATimeInItsFormThenABar) {
  const std::pair<std::string, bool> cases[] = {
      {"2019-02-13 10:00:10|", true},
      {"2019-02-13 10:00:10|0011AA", true},  // any frame, of any satellite
      {"0000-00-00 00:00:00|x|y", true},
      {"2019-02-13 10:00:10", false},
      {"2019-02-13 10:00:10;0011AA", false},
      {"2019-02-13T10:00:10|0011AA", false},
      {"2019/02/13 10:00:10|0011AA", false},
      {"2019-2-13 10:00:10|0011AA", false},
      {"2019-02-13 10:00:1x|0011AA", false},
      {"\xEF\xBB\xBF" "2019-02-13 10:00:10|", false},
      {std::string("2\0" "0\0" "1\0" "9\0" "-\0", 10), false},
      {"timestamp|frame|observation", false},
      {"", false},
  };
  for (const auto& [line, looks] : cases) EXPECT_EQ(LooksLikeExportLine(line), looks) << line;
}

// Only adjacent equal lines are dropped, compared case-sensitively; an equal line that comes back
// later is kept.
TEST(RemoveDuplicates, DropsOnlyConsecutiveRepeats) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(RemoveDuplicates({"a", "b", "b", "c"}), (Lines{"a", "b", "c"}));
  EXPECT_EQ(RemoveDuplicates({"a", "b", "c", "b"}), (Lines{"a", "b", "c", "b"}));
  EXPECT_EQ(RemoveDuplicates({"a", "a", "a"}), (Lines{"a"}));
  EXPECT_EQ(RemoveDuplicates({"a", "A"}), (Lines{"a", "A"}));
  EXPECT_EQ(RemoveDuplicates({}), Lines{});
}

// Each kind of line end, with or without a final one, gives the same log: the two counts first,
// then the lines oldest first, each with its byte count. Record 3 comes from L0, so its first
// channel is 0x1C03 / 1000.
TEST(SatnogsSource, WalksEveryLineFromTheLastToTheFirst) {
  for (const char* end : {"\r\n", "\n"}) {
    for (bool final_end : {true, false}) {
      ReaderFixture f;
      ReadSatnogsText(L0 + end + L1 + end + L2 + (final_end ? end : ""), f.sink);
      EXPECT_EQ(f.log.Text(),
                "records from SatNOGS: 3\r\nafter removing duplicates: 3\r\n"
                "2019-02-13 10:00:10 | 74\r\n2019-02-13 10:00:20 | 74\r\n"
                "2019-02-13 10:00:30 | 74\r\n");
      ASSERT_EQ(f.decoding.records.RecordCount(), 3);
      EXPECT_EQ(f.decoding.records.At(1).RxTime, "2019-02-13 10:00:10");
      EXPECT_EQ(f.decoding.records.At(3).RxTime, "2019-02-13 10:00:30") << "the newest line counts";
      EXPECT_EQ(f.decoding.records.At(3).Value[0], (0x1C00 + 3) / 1000.0);
    }
  }
}

// `repeats` counts the lines dropped as adjacent repeats. In the first case four lines with L1
// twice give three records and one repeat. Empty text still logs both counts as 0.
TEST(SatnogsSource, CountLinesAndRepeats) {
  struct Case {
    std::string text;
    const char* counts;
    int records;
    unsigned repeats;
  };
  const Case cases[] = {
      {L0 + "\n" + L1 + "\n" + L1 + "\n" + L2 + "\n",
       "records from SatNOGS: 4\r\nafter removing duplicates: 3\r\n", 3, 1},
      {L0 + "\n" + L1 + "\n" + L2 + "\n" + L1 + "\n",
       "records from SatNOGS: 4\r\nafter removing duplicates: 4\r\n", 4, 0},
      {"", "records from SatNOGS: 0\r\nafter removing duplicates: 0\r\n", 0, 0},
      {L0, "records from SatNOGS: 1\r\nafter removing duplicates: 1\r\n", 1, 0},
  };
  for (const auto& c : cases) {
    ReaderFixture f;
    ReadSatnogsText(c.text, f.sink);
    EXPECT_EQ(f.log.Text().substr(0, std::string(c.counts).size()), c.counts);
    EXPECT_EQ(f.decoding.records.RecordCount(), c.records) << c.counts;
    EXPECT_EQ(f.counters.repeats, c.repeats) << c.counts;
  }
}

// Only a payload logged as 74 bytes makes a record. The logged count comes from the hex digits
// before any further bar, and the cases below pin down how odd digit counts are counted.
TEST(SatnogsSource, PayloadLengthDecidesWhatIsABeacon) {
  const std::string beacon_hex = Hex(MarkedBeacon(9));  // 148 characters
  struct Case {
    std::string payload;
    int n;
  };
  const Case cases[] = {
      {beacon_hex, 74},
      {beacon_hex.substr(0, 147), 74},
      {beacon_hex + "A", 74},
      {beacon_hex.substr(0, 145), 72},
      {beacon_hex.substr(0, 146), 73},
      {beacon_hex + "AB", 75},
      {beacon_hex + "ABC", 76},
      {beacon_hex + "|7000123|QQ1AB", 74},   // fields after the frame
      {beacon_hex + "|", 74},
      {"", 0},
  };
  for (const auto& c : cases) {
    ReaderFixture f;
    ReadSatnogsText("2019-02-13 10:00:10|" + c.payload + "\n", f.sink);
    EXPECT_NE(f.log.Text().find("2019-02-13 10:00:10 | " + std::to_string(c.n) + "\r\n"), std::string::npos)
        << c.payload.size();
    EXPECT_EQ(f.decoding.records.RecordCount(), c.n == 74 ? 1 : 0) << c.payload.size();
  }
}

TEST(SatnogsSource, OddPayloadsAndBadHex) {
  // The 147th digit stands alone as byte 74, so the State channel reads 7.
  ReaderFixture f;
  // 147 characters: the last byte is the value of the last digit alone.
  std::string payload = Hex(MarkedBeacon(9)).substr(0, 146) + "7";
  ReadSatnogsText("2019-02-13 10:00:10|" + payload, f.sink);
  ASSERT_EQ(f.decoding.records.RecordCount(), 1);
  EXPECT_EQ(f.decoding.records.At(1).Value[20], 7) << "position 74, the State channel";

  ReaderFixture g;
  payload = Hex(MarkedBeacon(9));
  // Characters 50..53 hold the beacon's bytes 26 and 27, counted from one: byte 26 was the mark 9
  // and byte 27 was 0x40.
  payload.replace(50, 4, "1ZZ1");  // bytes 26 and 27: "1Z" gives 1, "Z1" gives 0
  ReadSatnogsText("2019-02-13 10:00:10|" + payload, g.sink);
  ASSERT_EQ(g.decoding.records.RecordCount(), 1);
  // Positions 25..26 and 27..28 are the first two channels.
  EXPECT_EQ(g.decoding.records.At(1).Value[0], (0x1C00 + 1) / 1000.0);
  // "Z1" makes byte 27 zero; byte 28 keeps 0x40 from the fill, so the channel reads 0x0040.
  EXPECT_EQ(g.decoding.records.At(1).Value[1], 0x0040);
}

// Lines that are not export lines are still counted and logged, with length 0 and their whole text
// as the time. The empty middle line logs an empty time.
TEST(SatnogsSource, ShortAndEmptyLines) {
  ReaderFixture f;
  ReadSatnogsText("2019-02-13 10:00:10|\n\nshort\n", f.sink);
  EXPECT_EQ(f.log.Text(),
            "records from SatNOGS: 3\r\nafter removing duplicates: 3\r\n"
            "short | 0\r\n | 0\r\n2019-02-13 10:00:10 | 0\r\n");
}

// 2000 hex digits log as 1000 bytes, far from 74, so no record is made.
TEST(SatnogsSource, LongPayloadsAreLoggedWithTheirLength) {
  ReaderFixture f;
  ReadSatnogsText("2019-02-13 10:00:10|" + std::string(2000, 'A'), f.sink);
  EXPECT_NE(f.log.Text().find("2019-02-13 10:00:10 | 1000\r\n"), std::string::npos);
  EXPECT_EQ(f.decoding.records.RecordCount(), 0);
}

// Each test gets its own folder, removed in TearDown. Write opens in binary mode so line ends
// reach the file exactly as given.
class SatnogsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("korvel_satnogs_"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::filesystem::path dir_;
};

// Reading exactly the limit succeeds. Going over it fails with kNotEnoughMemory and leaves the
// content empty. A regular file is refused from its size before any read, and an endless device is
// refused once it has given the limit. /dev/null with limit 0 succeeds empty.
TEST_F(SatnogsFileTest, ReadWholeFileHoldsNoMoreThanItsLimit) {
  const std::string path = Write("hundred.csv", std::string(100, 'x'));
  struct Case {
    std::string path;
    std::uint64_t limit;
    bool ok;
  };
  const Case cases[] = {
      {path, 100, true},
      {path, 99, false},                // a regular file: at once
      {"/dev/zero", 3 << 20, false},    // a device without end: once it gave that much
      {"/dev/null", 0, true},
  };
  for (const auto& c : cases) {
    FileContent content;
    const FileStatus status = ReadWholeFile(c.path, content, nullptr, c.limit);
    EXPECT_EQ(status.ok, c.ok) << c.path << " " << c.limit;
    if (c.ok) {
      EXPECT_EQ(content.View().size(), c.limit) << c.path;
    } else {
      EXPECT_EQ(status.reason, kNotEnoughMemory) << c.path;
      EXPECT_TRUE(content.View().empty()) << c.path;
    }
  }
}


// What a sink was handed, to compare two ways of reading one export.
struct Handed {
  std::string log;
  std::vector<std::string> records;  // reception time and reading bytes
  std::uint64_t lines = 0;
  std::uint64_t repeats = 0;
  bool looks_like_export = false;
  // The defaulted equality compares all five fields, so any difference between the two readings
  // fails the comparison.
  friend bool operator==(const Handed&, const Handed&) = default;
};

// Each record becomes its reception time, a bar, then the raw bytes of its reading, so equal
// records compare equal as strings.
Handed Collect(ReaderFixture& f, bool looks) {
  Handed h{f.log.Text(), {}, f.counters.lines, f.counters.repeats, looks};
  for (int i = 1; i <= f.decoding.records.RecordCount(); ++i) {
    const TelemetryRecord& r = f.decoding.records.At(i);
    h.records.push_back(std::string(r.RxTime.view()) + "|" +
                        std::string(r.Value.bytes.begin(), r.Value.bytes.end()));
  }
  return h;
}

Handed FromText(const std::string& text) {
  ReaderFixture f;
  const bool looks = ReadSatnogsText(text, f.sink);
  return Collect(f, looks);
}

// A failed Open returns an empty Handed. The walk stops at the first failing HandNext and leaves
// that status for the caller to check.
Handed FromFile(const std::string& path, std::size_t block, FileStatus& status) {
  ReaderFixture f;
  SatnogsFileSource source(block);
  status = source.Open(path);
  if (!status.ok) return {};
  source.HandCounts(f.sink);
  while (source.Position() > 0 && status.ok) status = source.HandNext(f.sink);
  return Collect(f, source.LooksLikeExport());
}

// Read in blocks of any size, an export gives the sink exactly what the
// whole text in memory gives: counts, repeats across block borders, the
// backward walk, every kind of line end.
TEST_F(SatnogsFileTest, BlocksGiveWhatTheWholeTextGives) {
  const std::string bom = "\xEF\xBB\xBF";
  // At 3000 characters each wide line spans many of the small blocks below, so one line has to be
  // held across several reads.
  const std::string wide(3000, 'A');  // longer than most blocks below
  // Lines growing and shrinking, each with its own time at its start, the
  // part held longest while the walk reads the lines before: repeats and
  // near-repeats of long lines, a frame followed by a long field.
  std::string lengths;
  const std::pair<const char*, std::string> rows[] = {
      {"10:00:09", ""},
      {"10:00:08", std::string(5, 'B')},
      {"10:00:07", std::string(300, 'C')},
      {"10:00:06", std::string(2500, 'D')},
      {"10:00:06", std::string(2500, 'D')},
      {"10:00:05", std::string(2500, 'D')},
      {"10:00:04", Hex(MarkedBeacon(7)) + "|" + std::string(4000, 'E')},
      {"10:00:03", std::string(40, 'F')},
      {"10:00:02", std::string(6000, '0')},
      {"10:00:01", "1"},
  };
  for (const auto& [time, payload] : rows) lengths += std::string("2019-02-13 ") + time + "|" + payload + "\r\n";
  // Ranges from empty and end-only texts to mark-only texts, CR-only texts, repeats across
  // line-end kinds and lines far longer than a block.
  const std::string cases[] = {
      "",
      "\n",
      "\r\n",
      "x",
      "\n\n\n",
      L0 + "\r\n" + L1 + "\r\n" + L2 + "\r\n",
      L0 + "\n" + L1 + "\n" + L1 + "\n" + L2,  // a repeat; no line end at the end
      L0 + "\r\n" + L1 + "\r\n" + L1 + "\r\n" + L1 + "\r\n" + L2 + "\r\n" + L1 + "\r\n",
      bom + L0 + "\n" + L1 + "\n",
      bom,
      bom + "\r\n",
      L0 + "\r" + L1 + "\r" + L2 + "\r",  // old Mac line ends
      L0 + "\r" + L1 + "\n" + L2,         // a CR inside a line of an LF text
      "\r\r\n\r\n\r",
      wide + "\n" + L1 + "\n" + wide + "\n" + wide + "\n" + wide,
      L2 + "\n" + L2 + "\r\n" + L2 + "\n",  // equal once the CR is left out
      lengths,
  };
  // Every case is read with each block size, from one byte up to the default. The same file name
  // is rewritten for each case.
  for (const std::size_t block : {std::size_t{1}, std::size_t{4}, std::size_t{7}, std::size_t{64},
                                  SatnogsFileSource::kDefaultBlock}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string path = Write("export.csv", cases[i]);
      FileStatus status;
      const Handed blocks = FromFile(path, block, status);
      ASSERT_TRUE(status.ok) << status.reason;
      EXPECT_EQ(blocks, FromText(cases[i])) << "case " << i << ", blocks of " << block;
    }
  }
}

// A pipe is copied as it is read, then walked like a file.
TEST_F(SatnogsFileTest, AnExportFromAPipe) {
  const std::string text = L0 + "\r\n" + L1 + "\r\n" + L1 + "\r\n" + L2 + "\r\n";
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a fifo blocks until both ends are open, so the writer runs on its own thread while
  // FromFile opens the read end. It is joined once the reading is done.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  FileStatus status;
  const Handed piped = FromFile(fifo, 16, status);
  writer.join();
  ASSERT_TRUE(status.ok) << status.reason;
  EXPECT_EQ(piped, FromText(text));
  // Four lines with one adjacent repeat give three records, as from a regular file.
  EXPECT_EQ(piped.records.size(), 3u);
}

// Only a line is held, never the export, and no line longer than the limit.
TEST_F(SatnogsFileTest, ALineLongerThanTheLimitEndsTheRead) {
  const std::string path = Write("long.csv", L0 + "\n" + std::string(500, 'F') + "\n" + L1 + "\n");
  // The line of 500 'F's passes with a limit of 500 and fails with 499. The failure already comes
  // from Open, and its reason names the limit.
  for (const std::uint64_t longest : {std::uint64_t{499}, std::uint64_t{500}}) {
    SatnogsFileSource source(64);
    const FileStatus status = source.Open(path, {}, longest);
    EXPECT_EQ(status.ok, longest >= 500) << longest;
    if (!status.ok) {
      EXPECT_EQ(status.reason, "a line longer than 499 bytes: no SatNOGS export line is that long");
    }
  }
}

}  // namespace
}  // namespace korvel
