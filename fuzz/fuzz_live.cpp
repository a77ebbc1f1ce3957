// The live KISS reception on arbitrary bytes read in arbitrary pieces: the
// records do not depend on the cuts, equal those of the capture it writes
// loaded as a file, and their values are those of the same bytes read as a
// file.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/window_listeners.h"
#include "input/capture_file.h"
#include "input/capture_listener.h"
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

struct Outcome {
  korvel::DecodingState decoding;
  korvel::LoadCounters counters;
  korvel::PacketLog log;
  MemoryCapture capture;
  korvel::ReceptionCounters reception;
};

// Pieces of 1 to 256 bytes as the seed's generator says; the host clock
// moves on with each piece.
void Receive(std::span<const std::uint8_t> stream, std::uint32_t seed, Outcome& out) {
  korvel::testing::WindowListeners sink_listeners(out.decoding, out.counters, &out.log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  korvel::CaptureListener captured(out.capture);
  sink.AddListener(captured);
  korvel::TncReception reception(sink);
  reception.Connected();
  std::uint64_t ms = 1'700'000'000'000;
  while (!stream.empty()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(stream.size(), 1 + ((seed >> 16) & 0xFF));
    reception.Received(stream.first(piece), ms);
    stream = stream.subspan(piece);
    ms += (seed >> 8) & 0xFFFF;
  }
  reception.End();
  captured.Finish();
  out.reception = reception.Counters();
}

std::vector<std::string> Records(const korvel::RecordStore& records, bool with_time) {
  std::vector<std::string> out;
  for (int i = 1; i <= records.RecordCount(); ++i) {
    const korvel::TelemetryRecord& r = records.At(i);
    std::string text = with_time ? std::string(r.RxTime.view()) : std::string();
    for (int ch = 0; ch < korvel::kChannelCount; ++ch) text += " " + std::to_string(r.Value[ch]);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
  const std::span<const std::uint8_t> stream(data + 4, size - 4);

  Outcome pieces;
  Receive(stream, seed, pieces);
  korvel::fuzz::CheckRecords(pieces.decoding.records);
  FUZZ_CHECK(static_cast<std::uint64_t>(pieces.decoding.records.RecordCount()) == pieces.reception.beacons);

  // Other cuts, the same records and values.
  Outcome other;
  Receive(stream, seed ^ 0x5A5A5A5Au, other);
  FUZZ_CHECK(Records(other.decoding.records, false) == Records(pieces.decoding.records, false));

  // The capture loaded as a file: the same records, times included.
  korvel::DecodingState loaded;
  korvel::LoadCounters loaded_counters;
  korvel::PacketLog loaded_log;
  korvel::testing::WindowListeners sink_listeners(loaded, loaded_counters, &loaded_log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  korvel::ReadKissBytes(pieces.capture.bytes_, sink);
  FUZZ_CHECK(Records(loaded.records, true) == Records(pieces.decoding.records, true));
  // Frames not captured are logged live only.
  if (pieces.counters.other_commands == 0 && pieces.counters.too_long_frames == 0) {
    FUZZ_CHECK(loaded_log.Text() == pieces.log.Text());
  }

  // The same bytes as a file: its data frames of beacon length, whole
  // (not cut off by the end), are the live records' values.
  korvel::KissDeframer deframer;
  std::vector<std::string> file_values;
  deframer.Feed(stream, [&](std::span<const std::uint8_t> frame) {
    if (frame.size() != korvel::kKissBeaconLength || (frame[0] & 0x0F) != 0) return;
    korvel::TelemetryRecord record;
    korvel::DecodeBeacon(frame.subspan<1, korvel::kBeaconLength>(), "", record);
    std::string text;
    for (int ch = 0; ch < korvel::kChannelCount; ++ch) text += " " + std::to_string(record.Value[ch]);
    file_values.push_back(std::move(text));
  });
  FUZZ_CHECK(file_values == Records(pieces.decoding.records, false));
  return 0;
}
