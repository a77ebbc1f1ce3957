// The live KISS reception on arbitrary bytes read in arbitrary pieces: the
// records do not depend on the cuts, equal those of the capture it writes
// loaded as a file, and their values are those of the same bytes read as a
// file.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kept_state.h"
#include "support/window_listeners.h"
#include "input/capture_file.h"
#include "input/capture_writer.h"
#include "input/kiss_reader.h"
#include "input/tnc_reception.h"
#include "support/kiss_bytes.h"
#include "support/decoding_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class MemoryCapture : public korvel::FrameCapture {
 public:
  korvel::FileStatus Append(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  Bytes bytes_;
};

// Kept from one input to the next, started afresh by Receive; `log_text`
// is the log's, which is left empty.
struct Outcome {
  korvel::DecodingState decoding;
  korvel::LoadCounters counters;
  korvel::PacketLog log;
  std::string log_text;
  MemoryCapture capture;
  korvel::ReceptionCounters reception;
};

// Pieces of 1 to 256 bytes as the seed's generator says; the host clock
// moves on with each piece.
void Receive(std::span<const std::uint8_t> stream, std::uint32_t seed, Outcome& out) {
  korvel::fuzz::Restarted(out.decoding);
  out.counters = {};
  out.capture.bytes_.clear();
  korvel::testing::WindowListeners sink_listeners(out.decoding, out.counters, &out.log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  korvel::CaptureWriter captured(out.capture);
  korvel::TncReception reception(sink, &captured);
  reception.Connected();
  std::uint64_t ms = 1'700'000'000'000;
  while (!stream.empty()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(stream.size(), 1 + ((seed >> 16) & 0xFF));
    reception.Received(stream.first(piece), ms);
    stream = stream.subspan(piece);
    ms += (seed >> 8) & 0xFFFF;
  }
  reception.End();  // writes what the capture holds back
  out.reception = reception.Counters();
  out.log_text = korvel::fuzz::TakeText(out.log);
}

// A record's values bit for bit, and its reception time when asked for.
struct Values {
  std::string time;
  std::array<std::uint64_t, korvel::kChannelCount> bits;
  bool operator==(const Values&) const = default;
};

Values ValuesOf(const korvel::TelemetryRecord& r, bool with_time) {
  Values values{with_time ? std::string(r.RxTime.view()) : std::string(), {}};
  for (int ch = 0; ch < korvel::kChannelCount; ++ch) {
    values.bits[static_cast<std::size_t>(ch)] = std::bit_cast<std::uint64_t>(r.Value[ch]);
  }
  return values;
}

std::vector<Values> Records(const korvel::RecordStore& records, bool with_time) {
  std::vector<Values> out;
  for (int i = 1; i <= records.RecordCount(); ++i) out.push_back(ValuesOf(records.At(i), with_time));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
  const std::span<const std::uint8_t> stream(data + 4, size - 4);

  static Outcome pieces;
  Receive(stream, seed, pieces);
  korvel::fuzz::CheckRecords(pieces.decoding.records);
  FUZZ_CHECK(static_cast<std::uint64_t>(pieces.decoding.records.RecordCount()) == pieces.reception.beacons);

  // Other cuts, the same records and values.
  static Outcome other;
  Receive(stream, seed ^ 0x5A5A5A5Au, other);
  FUZZ_CHECK(Records(other.decoding.records, false) == Records(pieces.decoding.records, false));

  // The capture loaded as a file: the same records, times included.
  static korvel::DecodingState kept_loaded;
  static korvel::PacketLog loaded_log;
  korvel::DecodingState& loaded = korvel::fuzz::Restarted(kept_loaded);
  korvel::LoadCounters loaded_counters;
  korvel::testing::WindowListeners sink_listeners(loaded, loaded_counters, &loaded_log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  korvel::ReadKissBytes(pieces.capture.bytes_, sink);
  const std::string loaded_log_text = korvel::fuzz::TakeText(loaded_log);
  FUZZ_CHECK(Records(loaded.records, true) == Records(pieces.decoding.records, true));
  // Frames not captured are logged live only.
  if (pieces.counters.other_commands == 0 && pieces.counters.too_long_frames == 0 &&
      pieces.counters.cut_escapes == 0 && pieces.counters.left_out == 0) {
    FUZZ_CHECK(loaded_log_text == pieces.log_text);
  }

  // The same bytes as a file: its data frames of beacon length, whole
  // (not cut off by the end, nor in an escape), are the live records' values.
  korvel::KissDeframer deframer;
  std::vector<Values> file_values;
  deframer.Feed(stream, [&](std::span<const std::uint8_t> frame, bool cut_escape) {
    if (cut_escape || frame.size() != korvel::kKissBeaconLength || (frame[0] & 0x0F) != 0) return;
    korvel::TelemetryRecord record;
    korvel::DecodeBeacon(frame.subspan<1, korvel::kBeaconLength>(), "", record);
    file_values.push_back(ValuesOf(record, false));
  });
  FUZZ_CHECK(file_values == Records(pieces.decoding.records, false));
  return 0;
}
