// The SatNOGS reader on arbitrary text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "input/satnogs_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvel::DecodingState decoding;
  korvel::LoadCounters counters;
  korvel::PacketLog packet_log;
  korvel::FrameSink sink(decoding, counters, &packet_log);
  korvel::ReadSatnogsText(text, sink);
  const std::string log = packet_log.Text();

  korvel::fuzz::CheckRecords(decoding.records);
  FUZZ_CHECK(static_cast<std::uint64_t>(decoding.records.RecordCount()) == counters.beacons);
  const auto lines = korvel::ExportLines(text);
  const auto kept = korvel::RemoveDuplicates(std::vector<std::string_view>(lines));
  FUZZ_CHECK(counters.lines == lines.size());
  FUZZ_CHECK(counters.repeats == lines.size() - kept.size());
  for (std::string_view line : lines) FUZZ_CHECK(line.find('\n') == std::string_view::npos);
  for (std::size_t i = 1; i < kept.size(); ++i) FUZZ_CHECK(kept[i] != kept[i - 1]);
  // Two count lines, then one line per kept line.
  std::size_t log_lines = 0;
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++log_lines;
  FUZZ_CHECK(log_lines >= 2 + kept.size());  // a time may hold a CR LF of its own
  FUZZ_CHECK(log.rfind("records from SatNOGS: " + std::to_string(lines.size()) + "\r\n", 0) == 0);
  return 0;
}
