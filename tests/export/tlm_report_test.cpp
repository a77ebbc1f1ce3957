/*
 * Tests the text report of one telemetry record. PadRight pads labels to a width. FormatReport
 * writes a 53-character title and rule, the OBC time, one "label : value unit" line per channel,
 * and then the raw packet log, which may also be empty and come without a record. WriteReport must
 * hand the same text to a writer in pieces no larger than PacketLog::kPieceSize, in order, and
 * stop after the first refused piece.
 */
#include "export/tlm_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "support/readings.h"

namespace korvel {
namespace {

// Splits on CR LF only. A final CR LF ends the last line rather than opening an empty one, so
// "a\r\n\r\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Pads with blanks up to the width. A longer text or a negative width leaves the text as it is.
TEST(PadRight, PadsAndNeverCuts) {
  EXPECT_EQ(PadRight("Battery Voltage", 20), "Battery Voltage     ");
  EXPECT_EQ(PadRight("", 3), "   ");
  EXPECT_EQ(PadRight("exactly twenty chars", 20), "exactly twenty chars");
  EXPECT_EQ(PadRight("longer than twenty chars", 20), "longer than twenty chars");
  EXPECT_EQ(PadRight("x", -1), "x");
}

TEST(TelemetryReport, LayoutOfARecord) {
  TelemetryRecord record;
  SetRaw(record.Value, 0, 7401);   // 7.401
  SetRaw(record.Value, 4, 65535);  // -4830.27545
  SetRaw(record.Value, 19, 1549933184);
  SetRaw(record.Value, 20, 3);
  record.ObcSeconds = 1549933184;
  PacketLog log;
  // A frame is shown as its length, "|", then each byte in hex followed by a blank.
  log.AddFrame(std::vector<std::uint8_t>{0x00, 0x41, 0x42});
  const std::vector<std::string> lines = Lines(FormatReport(ViewOfRecord(&record, TextLocale()), log));
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0], "KOR-VEL Telemetry Decoder   by the KORVEL ground team");
  EXPECT_EQ(lines[0].size(), 53u);
  EXPECT_EQ(lines[1], std::string(53, '='));
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "OBC Time: 2019-02-12 00:59:44");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Battery Voltage     : 7.401 V");
  // The report rounds to two decimals, while the CSV keeps -4830.27545 in full.
  EXPECT_EQ(lines[9], "LO TRXVU Temp       : -4830.28 C");
  // Channels without a unit still end in a blank after the value.
  EXPECT_EQ(lines[21], "Filesystem last Err : 0 ");
  EXPECT_EQ(lines[24], "last Reset Time     : 2019-02-12 00:59:44 ");
  EXPECT_EQ(lines[25], "State               : 3 ");
  EXPECT_EQ(lines[26], "");
  EXPECT_EQ(lines[27], "Raw Packets:");
  EXPECT_EQ(lines[28], "");
  EXPECT_EQ(lines[29], "3 | 00 41 42 ");
  EXPECT_EQ(lines[30], "") << "the log's own line end, then one more";
}

TEST(TelemetryReport, EmptyLogAndNoRecord) {
  const std::string report = FormatReport(ViewOfRecord(nullptr, TextLocale()), PacketLog());
  const std::vector<std::string> lines = Lines(report);
  // 30 lines, one fewer than with a frame, because no packet line stands between the blank lines
  // after "Raw Packets:".
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[3], "");
  // Without a record every value is empty, leaving ": ", the empty value, a blank and the unit.
  EXPECT_EQ(lines[5], "Battery Voltage     :  V");
  EXPECT_EQ(lines[27], "Raw Packets:");
  EXPECT_EQ(lines[28], "");
  EXPECT_EQ(lines[29], "");
  EXPECT_TRUE(report.ends_with("Raw Packets:\r\n\r\n\r\n"));
}

TEST(TelemetryReport, WrittenPieceByPiece) {
  // A log of several mebibytes reaches the writer in pieces, in order.
  PacketLog log;
  const std::vector<std::uint8_t> beacon(75, 0x5A);
  for (int i = 0; i < 20000; ++i) log.AddBeacon(beacon, "2019-02-13 10:20:30");
  const ReportView view = ViewOfRecord(nullptr, TextLocale());
  const std::string whole = FormatReport(view, log);
  // More than three pieces' worth of text, so WriteReport has to split it.
  ASSERT_GT(whole.size(), 3 * PacketLog::kPieceSize);
  std::string written;
  std::size_t largest = 0;
  ASSERT_TRUE(WriteReport(view, log, [&](std::string_view piece) {
    written.append(piece);
    largest = std::max(largest, piece.size());
    return true;
  }));
  EXPECT_EQ(written, whole);
  std::string hex;
  for (int i = 0; i < 75; ++i) hex += "5A ";
  EXPECT_TRUE(whole.ends_with("\r\n2019-02-13 10:20:30: " + hex + "\r\n\r\n"));
  EXPECT_LE(largest, PacketLog::kPieceSize);
  std::size_t calls = 0;
  // The writer refuses its third piece. WriteReport then returns false and calls the writer no
  // more.
  EXPECT_FALSE(WriteReport(view, log, [&](std::string_view) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3u) << "nothing more after a failed write";
}

TEST(TelemetryReport, DecimalComma) {
  TelemetryRecord record;
  SetRaw(record.Value, 0, 8500);  // 8.5
  const auto view = ViewOfRecord(&record, TextLocale(',', "dd.MM.yyyy HH:mm:ss"));
  // The view holds the formatted texts, with the locale's decimal comma and date pattern. A
  // zero-second time shows as the start of 1970.
  EXPECT_EQ(view.values[0], "8,5");
  EXPECT_EQ(view.values[19], "01.01.1970 00:00:00");
}

}  // namespace
}  // namespace korvel
