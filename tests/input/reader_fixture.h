// Shared by the input tests: a sink that keeps the log, and an observer that
// records what the load tells the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/beacon.h"
#include "input/frame_sink.h"
#include "input/load.h"
#include "input/packet_log.h"

namespace korvel::testing {

class RecordingObserver : public LoadObserver {
 public:
  void FileStarting(const std::string& path, InputKind) override { events.push_back("start " + path); }
  void WalkProgress(std::size_t position) override {
    events.push_back("progress " + std::to_string(position));
  }
  void FileDone(InputKind kind) override {
    events.push_back(kind == InputKind::kKiss ? "done kiss" : "done satnogs");
  }
  // Apart from the events: a read reports many of them.
  void BytesRead(std::uint64_t bytes) override {
    bytes_read.push_back(bytes);
    if (stop_at_bytes_read) stop_requested = true;
  }
  bool StopRequested() const override { return stop_requested; }
  std::vector<std::string> events;
  std::vector<std::uint64_t> bytes_read;
  bool stop_at_bytes_read = false;  // the user quits as soon as a read reports
  bool stop_requested = false;
};

struct ReaderFixture {
  DecodingState decoding;
  LoadCounters counters;
  PacketLog log;
  FrameSink sink{decoding, counters, &log};
};

// A beacon of 74 bytes whose first byte and battery voltage mark it.
inline std::vector<std::uint8_t> MarkedBeacon(std::uint8_t mark) {
  std::vector<std::uint8_t> beacon(74, 0x40);
  beacon[0] = mark;
  beacon[24] = 0x1C;  // battery voltage 0x1C00 + mark
  beacon[25] = mark;
  return beacon;
}

}  // namespace korvel::testing
