#include "input/satnogs_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "decode/frame_bytes.h"
#include "input/file_read.h"
#include "reader_fixture.h"
#include "test_folder.h"

namespace korvel {
namespace {

using testing::MarkedBeacon;
using testing::ReaderFixture;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += ByteToHex(b);
  return out;
}

std::string Line(const std::string& time, std::uint8_t mark) {
  return time + "|" + Hex(MarkedBeacon(mark));
}

const std::string L0 = Line("2019-02-13 10:00:30", 3);  // newest
const std::string L1 = Line("2019-02-13 10:00:20", 2);
const std::string L2 = Line("2019-02-13 10:00:10", 1);  // oldest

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

TEST(RemoveDuplicates, DropsOnlyConsecutiveRepeats) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(RemoveDuplicates({"a", "b", "b", "c"}), (Lines{"a", "b", "c"}));
  EXPECT_EQ(RemoveDuplicates({"a", "b", "c", "b"}), (Lines{"a", "b", "c", "b"}));
  EXPECT_EQ(RemoveDuplicates({"a", "a", "a"}), (Lines{"a"}));
  EXPECT_EQ(RemoveDuplicates({"a", "A"}), (Lines{"a", "A"}));
  EXPECT_EQ(RemoveDuplicates({}), Lines{});
}

TEST(ReadSatnogsCsv, WalksEveryLineFromTheLastToTheFirst) {
  for (const char* end : {"\r\n", "\n"}) {
    for (bool final_end : {true, false}) {
      ReaderFixture f;
      ReadSatnogsText(L0 + end + L1 + end + L2 + (final_end ? end : ""), f.context);
      EXPECT_EQ(f.log,
                "records from SatNOGS: 3\r\nafter removing duplicates: 3\r\n"
                "2019-02-13 10:00:10 | 74\r\n2019-02-13 10:00:20 | 74\r\n"
                "2019-02-13 10:00:30 | 74\r\n");
      ASSERT_EQ(f.decoding.records.RecordCount(), 3);
      EXPECT_EQ(f.decoding.records.At(1).RxTime, "2019-02-13 10:00:10");
      EXPECT_EQ(f.decoding.records.At(3).RxTime, "2019-02-13 10:00:30") << "the newest line counts";
      EXPECT_EQ(f.decoding.records.At(3).Value[0], (0x1C00 + 3) / 1000.0);
      EXPECT_EQ(f.observer.events, std::vector<std::string>{"done satnogs"});
    }
  }
}

TEST(ReadSatnogsCsv, CountLinesAndRepeats) {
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
    ReadSatnogsText(c.text, f.context);
    EXPECT_EQ(f.log.substr(0, std::string(c.counts).size()), c.counts);
    EXPECT_EQ(f.decoding.records.RecordCount(), c.records) << c.counts;
    EXPECT_EQ(f.counters.repeats, c.repeats) << c.counts;
  }
}

TEST(ReadSatnogsCsv, PayloadLengthDecidesWhatIsABeacon) {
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
    ReadSatnogsText("2019-02-13 10:00:10|" + c.payload + "\n", f.context);
    EXPECT_NE(f.log.find("2019-02-13 10:00:10 | " + std::to_string(c.n) + "\r\n"), std::string::npos)
        << c.payload.size();
    EXPECT_EQ(f.decoding.records.RecordCount(), c.n == 74 ? 1 : 0) << c.payload.size();
  }
}

TEST(ReadSatnogsCsv, OddPayloadsAndBadHex) {
  ReaderFixture f;
  // 147 characters: the last byte is the value of the last digit alone.
  std::string payload = Hex(MarkedBeacon(9)).substr(0, 146) + "7";
  ReadSatnogsText("2019-02-13 10:00:10|" + payload, f.context);
  EXPECT_EQ(f.decoding.frame.At(74), 7);

  ReaderFixture g;
  payload = Hex(MarkedBeacon(9));
  payload.replace(50, 4, "1ZZ1");  // bytes 26 and 27: "1Z" gives 1, "Z1" gives 0
  ReadSatnogsText("2019-02-13 10:00:10|" + payload, g.context);
  EXPECT_EQ(g.decoding.frame.At(26), 1);
  EXPECT_EQ(g.decoding.frame.At(27), 0);
  EXPECT_EQ(g.decoding.records.RecordCount(), 1);
}

TEST(ReadSatnogsCsv, ShortAndEmptyLines) {
  ReaderFixture f;
  ReadSatnogsText("2019-02-13 10:00:10|\n\nshort\n", f.context);
  EXPECT_EQ(f.log,
            "records from SatNOGS: 3\r\nafter removing duplicates: 3\r\n"
            "short | 0\r\n | 0\r\n2019-02-13 10:00:10 | 0\r\n");
}

TEST(ReadSatnogsCsv, LongPayloadsFillAtMost512Positions) {
  ReaderFixture f;
  ReadSatnogsText("2019-02-13 10:00:10|" + std::string(2000, 'A'), f.context);
  EXPECT_NE(f.log.find(" | 1000\r\n"), std::string::npos);
  EXPECT_EQ(f.decoding.frame.At(512), 0xAA);
}

TEST(ReadSatnogsCsv, ReportsProgressEveryHundredLines) {
  ReaderFixture f;
  std::string text;
  for (int i = 0; i < 250; ++i) text += "2019-02-13 10:00:" + std::to_string(i) + "|00\n";
  ReadSatnogsText(text, f.context);
  EXPECT_EQ(f.observer.events,
            (std::vector<std::string>{"progress 200", "progress 100", "done satnogs"}));
}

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

// The text in UTF-16, as some tools save a CSV.
std::string Utf16(const std::string& text, bool little_endian) {
  std::string out;
  for (char c : text) {
    if (little_endian) out += {c, '\0'};
    else out += {'\0', c};
  }
  return out;
}

TEST_F(SatnogsFileTest, OtherEncodingsLoadOrWarn) {
  const std::string export_text = L0 + "\r\n" + L1 + "\r\n" + L2 + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int records;
    bool warns;
  };
  const Case cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + export_text, 3, false},
      {"CR line ends", L0 + "\r" + L1 + "\r" + L2 + "\r", 3, false},
      {"UTF-16LE with a byte-order mark", "\xFF\xFE" + Utf16(export_text, true), 0, true},
      {"UTF-16BE with a byte-order mark", "\xFE\xFF" + Utf16(export_text, false), 0, true},
      {"UTF-16LE without a mark", Utf16(export_text, true), 0, true},
      {"not an export at all", "time;Battery Voltage;\r\n1;2;\r\n", 0, true},
      {"blank lines only", "\n\n", 0, true},
      {"only other satellites' frames", "2019-02-13 10:00:10|0011AA\n2019-02-13 10:00:00|01\n", 0, false},
      {"a header line, then frames", "timestamp|frame\n" + L0 + "\n", 1, false},
      {"empty", "", 0, false},
      {"a byte-order mark alone", "\xEF\xBB\xBF", 0, false},
  };
  for (const auto& c : cases) {
    ReaderFixture f;
    const std::string path = Write("export.csv", c.bytes);
    ASSERT_TRUE(ReadSatnogsCsv(path, f.context).ok) << c.what;
    ASSERT_EQ(f.decoding.records.RecordCount(), c.records) << c.what;
    if (c.records == 3) {
      // The first line of the file is the newest record, with all its data.
      EXPECT_EQ(f.decoding.records.At(3).RxTime, "2019-02-13 10:00:30") << c.what;
      EXPECT_EQ(f.decoding.records.At(3).Value[0], (0x1C00 + 3) / 1000.0) << c.what;
    }
    const std::vector<std::string> warnings =
        c.warns ? std::vector<std::string>{"no line of " + path + " looks like a SatNOGS export line"}
                : std::vector<std::string>{};
    EXPECT_EQ(f.context.warnings, warnings) << c.what;
  }
}

TEST_F(SatnogsFileTest, ReportsTheReadAndStopsAtOnce) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += Line("2019-02-13 10:00:10", static_cast<std::uint8_t>(i)) + "\n";
  const std::string path = Write("large.csv", text);  // 3.4 MB

  ReaderFixture f;
  ASSERT_TRUE(ReadSatnogsCsv(path, f.context).ok);
  const std::vector<std::uint64_t>& bytes = f.observer.bytes_read;
  ASSERT_GE(bytes.size(), 3u) << "a report between the reads of a file read whole";
  EXPECT_TRUE(std::adjacent_find(bytes.begin(), bytes.end(), std::greater_equal<>()) == bytes.end());
  EXPECT_EQ(bytes.back(), text.size());
  EXPECT_EQ(f.decoding.records.RecordCount(), 20000);
  EXPECT_FALSE(f.context.stopped);

  ReaderFixture g;
  g.observer.stop_at_bytes_read = true;
  ASSERT_TRUE(ReadSatnogsCsv(path, g.context).ok);
  EXPECT_TRUE(g.context.stopped);
  EXPECT_EQ(g.observer.bytes_read.size(), 1u) << "no read after the stop";
  EXPECT_EQ(g.decoding.records.RecordCount(), 0);
  EXPECT_TRUE(g.log.empty());
  EXPECT_TRUE(g.observer.events.empty()) << "no end-of-file steps";
}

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

TEST(ReadSatnogsCsv, ReportsAFileThatCannotBeRead) {
  ReaderFixture f;
  const FileStatus status = ReadSatnogsCsv("/nonexistent/export.csv", f.context);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.reason, "No such file or directory");
  EXPECT_TRUE(f.log.empty());
  EXPECT_TRUE(f.observer.events.empty());
}

}  // namespace
}  // namespace korvel
