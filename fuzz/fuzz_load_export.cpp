// A whole load (the first byte picks the reader), then the CSV export and
// the report of the first record, into memory.
#include <algorithm>
#include <cstdint>
#include <string>

#include "export/csv_export.h"
#include "export/tlm_report.h"
#include "fuzz_check.h"
#include "kept_state.h"
#include "support/window_listeners.h"
#include "input/kiss_reader.h"
#include "input/satnogs_reader.h"
#include "support/kiss_bytes.h"
#include "support/satnogs_text.h"
#include "support/decoding_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool kiss = (data[0] & 1) != 0;
  const bool comma = (data[0] & 2) != 0;
  const korvel::TextLocale locale = comma ? korvel::TextLocale(',', "dd.MM.yyyy HH:mm:ss") : korvel::TextLocale();
  static korvel::DecodingState kept_decoding;
  static korvel::PacketLog packet_log;
  korvel::DecodingState& decoding = korvel::fuzz::Restarted(kept_decoding);
  korvel::LoadCounters counters;
  korvel::testing::WindowListeners sink_listeners(decoding, counters, &packet_log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  if (kiss) {
    korvel::ReadKissBytes({data + 1, size - 1}, sink);
  } else {
    korvel::ReadSatnogsText({reinterpret_cast<const char*>(data + 1), size - 1}, sink);
  }
  const std::string log = korvel::fuzz::TakeText(packet_log);
  korvel::fuzz::CheckRecords(decoding.records);
  const int count = decoding.records.RecordCount();

  // A writer for each locale, restarted for each input.
  static std::string csv;
  const auto append = [](std::string_view piece) {
    csv.append(piece);
    return true;
  };
  static korvel::CsvWriter point_writer(korvel::TextLocale(), append);
  static korvel::CsvWriter comma_writer(korvel::TextLocale(',', "dd.MM.yyyy HH:mm:ss"), append);
  korvel::CsvWriter& writer = comma ? comma_writer : point_writer;
  csv.clear();
  writer.Restart(append);
  FUZZ_CHECK(korvel::WriteCsv(decoding.records, writer));
  // One line per record and the header; 22 fields, each ending in ";".
  FUZZ_CHECK(std::count(csv.begin(), csv.end(), '\n') == count + 1);
  FUZZ_CHECK(std::count(csv.begin(), csv.end(), '\r') == count + 1);
  FUZZ_CHECK(std::count(csv.begin(), csv.end(), ';') == 22 * (count + 1));

  const korvel::TelemetryRecord* first = count > 0 ? &decoding.records.At(1) : nullptr;
  // The report with the log's text from above: rendering the log once more
  // would take a fresh mebibyte an input.
  std::string report;
  FUZZ_CHECK(korvel::WriteReport(
      korvel::ViewOfRecord(first, locale), [&](const korvel::TextWriter& write) { return write(log); },
      [&](std::string_view piece) {
        report.append(piece);
        return true;
      }));
  FUZZ_CHECK(report.size() >= log.size() + 53);
  FUZZ_CHECK(report.compare(report.size() - log.size() - 2, log.size(), log) == 0);
  return 0;
}
