// The SatNOGS reader on arbitrary text: the export held whole, and the same
// export read from a file in small blocks, which must hand over the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "kept_state.h"
#include "support/window_listeners.h"
#include "input/satnogs_reader.h"
#include "support/satnogs_text.h"
#include "support/decoding_state.h"

namespace {

// The log text and the records a sink was handed.
std::string Handed(std::string log, const korvel::RecordStore& records) {
  std::string out = std::move(log);
  for (int i = 1; i <= records.RecordCount(); ++i) {
    const korvel::TelemetryRecord& r = records.At(i);
    out.append("\n#").append(r.RxTime.view()).append("|");
    out.append(r.Value.bytes.begin(), r.Value.bytes.end());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static korvel::DecodingState kept_decoding;
  static korvel::PacketLog packet_log;
  korvel::DecodingState& decoding = korvel::fuzz::Restarted(kept_decoding);
  korvel::LoadCounters counters;
  korvel::testing::WindowListeners sink_listeners(decoding, counters, &packet_log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  const bool looks = korvel::ReadSatnogsText(text, sink);
  const std::string log = korvel::fuzz::TakeText(packet_log);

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

  // The same text as a file read in blocks of 3 to 66 bytes (the size taken
  // from the text), so that lines and line ends fall across block borders.
  // One file for all inputs, rewritten for each.
  static const int fd = ::memfd_create("export", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  static korvel::DecodingState kept_block_decoding;
  static korvel::PacketLog block_log;
  korvel::DecodingState& block_decoding = korvel::fuzz::Restarted(kept_block_decoding);
  korvel::LoadCounters block_counters;
  korvel::testing::WindowListeners block_sink_listeners(block_decoding, block_counters, &block_log);
  korvel::FrameDispatcher& block_sink = block_sink_listeners.dispatcher;
  korvel::SatnogsFileSource source(3 + (size == 0 ? 0 : data[size / 2] % 64));
  FUZZ_CHECK(source.Open(path, {}, std::uint64_t{1} << 30).ok);
  source.HandCounts(block_sink);
  while (source.Position() > 0) FUZZ_CHECK(source.HandNext(block_sink).ok);
  FUZZ_CHECK(Handed(korvel::fuzz::TakeText(block_log), block_decoding.records) == Handed(log, decoding.records));
  FUZZ_CHECK(block_counters.lines == counters.lines && block_counters.repeats == counters.repeats);
  FUZZ_CHECK(source.LooksLikeExport() == looks);
  return 0;
}
