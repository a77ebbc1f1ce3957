#include "export/csv_export.h"

#include <gtest/gtest.h>

#include <random>

#include "support/readings.h"

namespace korvel {
namespace {

const std::string kHeader =
    "time;Battery Voltage;Battery Current;3V3 Current;5V Current;LO TRXVU Temp;PA TRXVU Temp;"
    "EPS 0 Temp;EPS 1 Temp;EPS 2 Temp;EPS 3 Temp;Battery 0 Temp;Battery 1 Temp;RX Doppler;"
    "RX RSSI;TX Power refl;TX Power forw;Filesystem last Err;Delayed Commands;"
    "Number of Resets;last Reset Time;State;\r\n";

std::string Collect(const RecordStore& store, const TextLocale& locale) {
  std::string out;
  EXPECT_TRUE(WriteCsv(store, locale, [&](std::string_view piece) {
    out.append(piece);
    return true;
  }));
  return out;
}

TEST(CsvExport, HeaderAloneWithoutRecords) {
  RecordStore store;
  EXPECT_EQ(Collect(store, TextLocale()), kHeader);
}

TEST(CsvExport, OneLinePerRecordWithStoredValues) {
  RecordStore store;
  TelemetryRecord r{};
  r.RxTime = "2019-02-13 10:20:30";
  for (int i = 0; i < kChannelCount; ++i) SetRaw(r.Value, i, static_cast<std::uint32_t>(i));
  SetRaw(r.Value, 0, 8500);        // 8.5 V
  SetRaw(r.Value, 4, 65535);       // -4830.27545, not cut to two decimals
  SetRaw(r.Value, 12, 0);          // -22300
  SetRaw(r.Value, 13, 0);          // -152
  SetRaw(r.Value, 14, 0);
  SetRaw(r.Value, 15, 1);          // 5.887e-05
  SetRaw(r.Value, 19, 1549933184); // seconds, not a date
  store.Append(r);
  store.Append(TelemetryRecord{});
  // An all-zero record: the channels with an offset show it.
  const std::string line1 =
      "2019-02-13 10:20:30;8.5;1;2;3;-4830.27545;195.22025;6;7;8;9;10;11;-22300;-152;0;5.887e-05;16;17;18;"
      "1549933184;20;\r\n";
  const std::string line2 = ";0;0;0;0;195.6037;195.6037;0;0;0;0;0;0;-22300;-152;0;0;0;0;0;0;0;\r\n";
  EXPECT_EQ(Collect(store, TextLocale()), kHeader + line1 + line2);

  const std::string german = Collect(store, TextLocale(',', "dd.MM.yyyy HH:mm:ss"));
  EXPECT_NE(german.find("\r\n2019-02-13 10:20:30;8,5;1;"), std::string::npos);
  EXPECT_NE(german.find(";-4830,27545;"), std::string::npos);
}

TEST(CsvExport, AReceptionTimeCannotBreakTheLines) {
  RecordStore store;
  TelemetryRecord record{};
  record.RxTime = "20;1\r\n9";
  store.Append(record);
  const std::string csv = Collect(store, TextLocale());
  EXPECT_EQ(csv.substr(kHeader.size(), 11), "20 1  9;0;0");
}

// The time field as AppendCsvLine writes it for a reception time.
std::string TimeField(const std::string& rx_time) {
  TelemetryRecord record;
  record.RxTime = rx_time;
  std::string line;
  AppendCsvLine(record, TextLocale(), line);
  return line.substr(0, line.find(';'));
}

TEST(CsvExport, TheTimeFieldIsPlainTextForAnyReceptionTime) {
  const std::pair<std::string, std::string> cases[] = {
      {"2019-02-13 10:20:30", "2019-02-13 10:20:30"},
      {"", ""},
      {"a\"b", "a b"},
      {"\"2019\"", " 2019 "},
      {std::string("20\0" "19", 5), "20 19"},
      {"\t\x01\x1B\x1F\x7F x", "      x"},
      {"2019\xC3\xA9\xFF", "2019\xC3\xA9\xFF"},  // bytes above 0x7F stay
      {"=1+1", "'=1+1"},
      {"+49 30", "'+49 30"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"2019-02-13 =1", "2019-02-13 =1"},  // only a field's start counts
      {"\"=1", " =1"},
      {"=\"x", "'= x"},
  };
  for (const auto& [rx_time, field] : cases) EXPECT_EQ(TimeField(rx_time), field) << rx_time;
}

// Rows and fields as a CSV reader takes them (Python's csv module with ";"
// as delimiter): a '"' at the start of a field opens a quoted field, which
// runs over separators and line ends up to the next lone '"'.
std::vector<std::vector<std::string>> ReadCsv(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool field_start = true;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c != '"') field.push_back(c);
      else if (i + 1 < csv.size() && csv[i + 1] == '"') field.push_back(csv[++i]);
      else quoted = false;
      continue;
    }
    if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
    } else if (c == ';') {
      row.push_back(field);
      field.clear();
      field_start = true;
    } else if (c == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      field_start = true;
    } else if (c != '\r') {
      field.push_back(c);
      field_start = false;
    }
  }
  return rows;
}

TEST(CsvExport, ACsvReaderFindsEveryRecordInItsOwnRow) {
  RecordStore store;
  const std::string times[] = {"\"2019-02-13", "10:20:30\"", "x\r\ny", std::string("a\0;b", 4)};
  for (const std::string& time : times) {
    TelemetryRecord record{};
    record.RxTime = time;
    store.Append(record);
  }
  const auto rows = ReadCsv(Collect(store, TextLocale()));
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 23u) << row[0];  // 22 fields, each closed by ";"
    EXPECT_EQ(row[22], "");
  }
  EXPECT_EQ(rows[1][0], " 2019-02-13");
  EXPECT_EQ(rows[2][0], "10:20:30 ");
  EXPECT_EQ(rows[3][0], "x  y");
  EXPECT_EQ(rows[4][0], "a  b");
  EXPECT_EQ(rows[4][1], "0");
}

TEST(CsvExport, HandsOverPiecesAndStopsOnAFailedWrite) {
  RecordStore store;
  for (int i = 0; i < 20000; ++i) {
    TelemetryRecord record{};
    record.RxTime = "2019-02-13 10:20:30";
    store.Append(record);
  }
  int pieces = 0;
  std::size_t total = 0;
  EXPECT_TRUE(WriteCsv(store, TextLocale(), [&](std::string_view piece) {
    ++pieces;
    total += piece.size();
    return true;
  }));
  EXPECT_GT(pieces, 1);
  // All-zero readings: 195.6037 twice, -22300, -152 and seventeen 0.
  EXPECT_EQ(total, kHeader.size() + 20000 * (20 + 2 * 9 + 7 + 5 + 17 * 2 + 2));
  int calls = 0;
  EXPECT_FALSE(WriteCsv(store, TextLocale(), [&](std::string_view) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1);
}

// A writer restarted after a refused piece writes, header first, what a new
// writer writes, with the number texts it made before.
TEST(CsvExport, ARestartedWriterWritesWhatANewOneWrites) {
  RecordStore store;
  for (std::uint32_t i = 0; i < 3; ++i) {
    TelemetryRecord record{};
    record.RxTime = "2019-02-13 10:20:30";
    for (int ch = 0; ch < kChannelCount; ++ch) SetRaw(record.Value, ch, i * 40503u + static_cast<std::uint32_t>(ch));
    store.Append(record);
  }
  const TextLocale locale(',', "dd.MM.yyyy HH:mm:ss");
  CsvWriter writer(locale, [](std::string_view) { return false; });
  EXPECT_FALSE(WriteCsv(store, writer));
  std::string out;
  const auto append = [&](std::string_view piece) {
    out.append(piece);
    return true;
  };
  writer.Restart(append);
  EXPECT_TRUE(WriteCsv(store, writer));
  EXPECT_EQ(out, Collect(store, locale));
  out.clear();
  writer.Restart(append);
  EXPECT_TRUE(WriteCsv(RecordStore(), writer));
  EXPECT_EQ(out, kHeader);
}

// The line with every value in the plain number text of its double: what
// the formatter's integer arithmetic must reproduce byte for byte.
std::string PlainLine(const TelemetryRecord& r, const TextLocale& locale) {
  std::string line;
  TelemetryRecord time_only;
  time_only.RxTime = r.RxTime;
  AppendCsvLine(time_only, locale, line);
  line.resize(line.find(';') + 1);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    AppendNumberText(r.Value[ch], locale, line);
    line.push_back(';');
  }
  return line + "\r\n";
}

// Every reading of every one- and two-byte channel (the low bits of an odd
// multiple run through all of them); for the four-byte ones every power of
// ten with its neighbours, then random readings of every length in bits
// (each count of digits); odd times, both decimal separators: the
// formatter's lines are the plain texts'.
TEST(CsvExport, FormatterWritesThePlainNumberTexts) {
  const std::string_view times[] = {"2019-02-13 10:20:30", "", "=1+1", "a;b\"c\nd"};
  std::vector<std::uint32_t> edges = {0, 4294967295u, 4294967294u, 2147483647u, 2147483648u};
  for (std::uint64_t ten = 1; ten <= 4294967295u; ten *= 10) {
    for (const std::uint64_t near : {ten - 1, ten, ten + 1, ten * 5}) {
      if (near <= 4294967295u) edges.push_back(static_cast<std::uint32_t>(near));
    }
  }
  std::mt19937_64 random(20261214);
  for (const TextLocale& locale : {TextLocale(), TextLocale(',', "dd.MM.yyyy HH:mm:ss")}) {
    CsvLineFormatter formatter(locale);
    for (std::uint32_t reading = 0; reading < 65536; ++reading) {
      TelemetryRecord r;
      r.RxTime = times[reading % std::size(times)];
      for (int ch = 0; ch < kChannelCount; ++ch) {
        const std::uint64_t bits = random();
        const auto wide = reading < edges.size() ? edges[(reading + static_cast<std::uint32_t>(ch)) % edges.size()]
                                                 : static_cast<std::uint32_t>(bits) >> (bits >> 59);
        SetRaw(r.Value, ch, FieldWidth(ChannelTable[static_cast<std::size_t>(ch)].reader) <= 2
                              ? (reading + static_cast<std::uint32_t>(ch) * 7919) * 2654435761u : wide);
      }
      char line[CsvLineFormatter::kMaxLineBytes];
      ASSERT_EQ(std::string(line, formatter.Line(r, line)), PlainLine(r, locale)) << reading;
    }
  }
}

}  // namespace
}  // namespace korvel
