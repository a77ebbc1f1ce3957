// The KISS reader on arbitrary bytes.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/frame_bytes.h"
#include "fuzz_check.h"
#include "kept_state.h"
#include "support/window_listeners.h"
#include "input/kiss_reader.h"
#include "support/kiss_bytes.h"
#include "support/decoding_state.h"

namespace {

using Frame = std::vector<std::uint8_t>;

// A frame dropped as too long: its length, and the number of frames kept
// before it.
using Dropped = std::vector<std::pair<std::size_t, std::uint64_t>>;

// Fed in pieces of `piece` bytes: the frames must not depend on the cuts.
std::vector<Frame> Deframe(const std::uint8_t* data, std::size_t size, std::size_t piece = 1,
                           Dropped* dropped = nullptr, std::vector<bool>* cut_escapes = nullptr) {
  korvel::KissDeframer deframer;
  std::vector<Frame> frames;
  const auto keep = [&](std::span<const std::uint8_t> frame, bool cut_escape) {
    frames.emplace_back(frame.begin(), frame.end());
    if (cut_escapes != nullptr) cut_escapes->push_back(cut_escape);
  };
  const auto drop = [&](std::uint64_t length) {
    FUZZ_CHECK(length > korvel::kMaxKissFrame);
    if (dropped != nullptr) dropped->emplace_back(frames.size(), length);
  };
  for (std::size_t at = 0; at < size; at += piece) {
    deframer.Feed({data + at, std::min(piece, size - at)}, keep, drop);
  }
  deframer.Finish(keep, drop);
  return frames;
}

std::vector<std::uint8_t> Escape(const std::vector<Frame>& frames) {
  std::vector<std::uint8_t> out;
  for (const Frame& frame : frames) {
    out.push_back(korvel::kFend);
    for (std::uint8_t b : frame) {
      if (b == korvel::kFend) {
        out.insert(out.end(), {korvel::kFesc, korvel::kTfend});
      } else if (b == korvel::kFesc) {
        out.insert(out.end(), {korvel::kFesc, korvel::kTfesc});
      } else {
        out.push_back(b);
      }
    }
    out.push_back(korvel::kFend);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korvel::DecodingState kept_decoding;
  static korvel::PacketLog packet_log;
  korvel::DecodingState& decoding = korvel::fuzz::Restarted(kept_decoding);
  korvel::LoadCounters counters;
  korvel::testing::WindowListeners sink_listeners(decoding, counters, &packet_log);
  korvel::FrameDispatcher& sink = sink_listeners.dispatcher;
  korvel::ReadKissBytes({data, size}, sink);
  const std::string log = korvel::fuzz::TakeText(packet_log);

  korvel::fuzz::CheckRecords(decoding.records);
  FUZZ_CHECK(static_cast<std::uint64_t>(decoding.records.RecordCount()) == counters.beacons);
  FUZZ_CHECK(counters.frames == counters.beacons + counters.other_frames);

  // The frames found, escaped again and cut again, are the same frames.
  Dropped dropped;
  std::vector<bool> cut_escapes;
  const std::vector<Frame> frames = Deframe(data, size, 1, &dropped, &cut_escapes);
  FUZZ_CHECK(dropped.size() == counters.too_long_frames);
  FUZZ_CHECK(frames.size() == counters.frames);
  FUZZ_CHECK(Deframe(data, size, 1 + size / 3) == frames);
  FUZZ_CHECK(Deframe(data, size, size + 1) == frames);
  std::size_t beacons = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FUZZ_CHECK(!frames[i].empty());
    // A frame whose escape was cut holds a byte nobody sent: no beacon.
    beacons += frames[i].size() == korvel::kKissBeaconLength && !cut_escapes[i];
  }
  FUZZ_CHECK(beacons == counters.beacons);
  const std::vector<std::uint8_t> again = Escape(frames);
  FUZZ_CHECK(Deframe(again.data(), again.size()) == frames);

  // Every frame has its log line: length, " | ", the bytes in hex; a frame
  // dropped as too long a line with its length.
  std::size_t at = 0;
  // The log goes on with `text`, piece by piece, each made once.
  const auto next = [&](std::string_view text) {
    FUZZ_CHECK(log.compare(at, text.size(), text) == 0);
    at += text.size();
  };
  std::size_t next_dropped = 0;
  const auto dropped_lines = [&](std::size_t kept_before) {
    for (; next_dropped < dropped.size() && dropped[next_dropped].first == kept_before; ++next_dropped) {
      next("frame of more than 65536 bytes dropped | ");
      next(std::to_string(dropped[next_dropped].second));
      next("\r\n");
    }
  };
  std::string hex;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    dropped_lines(i);
    const Frame& f = frames[i];
    hex.clear();
    for (std::uint8_t b : f) hex.append(korvel::ByteToHex(b)).push_back(' ');
    next(std::to_string(f.size()));
    next(" | ");
    next(hex);
    next("\r\n");
    if (f.size() == korvel::kKissBeaconLength && !cut_escapes[i]) {
      // The second line of a beacon: its reception time, ": ", the bytes.
      const std::string tail = ": " + hex + "\r\n";
      const std::size_t end = log.find(tail, at);
      FUZZ_CHECK(end != std::string::npos);
      at = end + tail.size();
    }
  }
  dropped_lines(frames.size());
  FUZZ_CHECK(at == log.size());
  return 0;
}
