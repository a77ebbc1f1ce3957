#include "export/csv_export.h"

#include <gtest/gtest.h>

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
  TelemetryRecord& r = store.Append();
  r.RxTime = "2019-02-13 10:20:30";
  for (int i = 0; i < kChannelCount; ++i) r.Value[i] = i;
  r.Value[0] = 8.5;
  r.Value[4] = -4830.27545;     // not cut to two decimals
  r.Value[15] = 5.887e-5;
  r.Value[19] = 1549933184;     // seconds, not a date
  store.Append() = TelemetryRecord{};
  const std::string line1 =
      "2019-02-13 10:20:30;8.5;1;2;3;-4830.27545;5;6;7;8;9;10;11;12;13;14;5.887e-05;16;17;18;"
      "1549933184;20;\r\n";
  const std::string line2 = ";0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\r\n";
  EXPECT_EQ(Collect(store, TextLocale()), kHeader + line1 + line2);

  const std::string german = Collect(store, TextLocale(',', "dd.MM.yyyy HH:mm:ss"));
  EXPECT_NE(german.find("\r\n2019-02-13 10:20:30;8,5;1;"), std::string::npos);
  EXPECT_NE(german.find(";-4830,27545;"), std::string::npos);
}

TEST(CsvExport, AReceptionTimeCannotBreakTheLines) {
  RecordStore store;
  TelemetryRecord& record = store.Append();
  record = TelemetryRecord{};
  record.RxTime = "20;1\r\n9";
  const std::string csv = Collect(store, TextLocale());
  EXPECT_EQ(csv.substr(kHeader.size(), 11), "20 1  9;0;0");
}

TEST(CsvExport, HandsOverPiecesAndStopsOnAFailedWrite) {
  RecordStore store;
  for (int i = 0; i < 20000; ++i) store.Append().RxTime = "2019-02-13 10:20:30";
  int pieces = 0;
  std::size_t total = 0;
  EXPECT_TRUE(WriteCsv(store, TextLocale(), [&](std::string_view piece) {
    ++pieces;
    total += piece.size();
    return true;
  }));
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(total, kHeader.size() + 20000 * (20 + 21 * 2 + 2));
  int calls = 0;
  EXPECT_FALSE(WriteCsv(store, TextLocale(), [&](std::string_view) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvel
