// A whole load (the first byte picks the reader), then the CSV export and
// the report of the first record, into memory.
#include <algorithm>
#include <cstdint>
#include <string>

#include "export/csv_export.h"
#include "export/tlm_report.h"
#include "fuzz_check.h"
#include "support/window_listeners.h"
#include "input/kiss_reader.h"
#include "input/satnogs_reader.h"
#include "support/kiss_bytes.h"
#include "support/satnogs_text.h"
#include "support/decoding_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool kiss = (data[0] & 1) != 0;
  const korvel::TextLocale locale = (data[0] & 2) != 0
                                        ? korvel::TextLocale(',', "dd.MM.yyyy HH:mm:ss")
                                        : korvel::TextLocale();
  korvel::DecodingState decoding;
  korvel::LoadCounters counters;
  korvel::PacketLog packet_log;
  korvel::testing::WindowListeners sink_listeners(decoding, counters, &packet_log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  if (kiss) {
    korvel::ReadKissBytes({data + 1, size - 1}, sink);
  } else {
    korvel::ReadSatnogsText({reinterpret_cast<const char*>(data + 1), size - 1}, sink);
  }
  const std::string log = packet_log.Text();
  korvel::fuzz::CheckRecords(decoding.records);
  const int count = decoding.records.RecordCount();

  std::string csv;
  FUZZ_CHECK(korvel::WriteCsv(decoding.records, locale, [&](std::string_view piece) {
    csv.append(piece);
    return true;
  }));
  // One line per record and the header; 22 fields, each ending in ";".
  FUZZ_CHECK(std::count(csv.begin(), csv.end(), '\n') == count + 1);
  FUZZ_CHECK(std::count(csv.begin(), csv.end(), '\r') == count + 1);
  FUZZ_CHECK(std::count(csv.begin(), csv.end(), ';') == 22 * (count + 1));

  const korvel::TelemetryRecord* first = count > 0 ? &decoding.records.At(1) : nullptr;
  const std::string report = korvel::FormatReport(korvel::ViewOfRecord(first, locale), packet_log);
  FUZZ_CHECK(report.size() >= log.size() + 53);
  FUZZ_CHECK(report.compare(report.size() - log.size() - 2, log.size(), log) == 0);
  return 0;
}
