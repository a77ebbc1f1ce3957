// Shared by the input tests: a dispatcher wired as the engine wires it (log,
// decoder, store), and an observer that records what the load tells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/beacon.h"
#include "input/frame_dispatch.h"
#include "input/load.h"
#include "input/packet_log.h"
#include "support/window_listeners.h"
#include "support/decoding_state.h"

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
  WindowListeners listeners{decoding, counters, &log};
  FrameDispatcher& sink = listeners.dispatcher;
};

// What a load of the window keeps: its list, the file read last, the log
// and the counters.
struct LoadSession {
  FileList files;
  std::string current_file;
  PacketLog log;
  bool keep_log = true;
  LoadCounters counters;
};

// Notes the file being read, then tells the test's observer.
class CurrentFileObserver : public LoadObserver {
 public:
  CurrentFileObserver(std::string& current, LoadObserver* inner) : current_(current), inner_(inner) {}
  void FileStarting(const std::string& path, InputKind kind) override {
    current_ = path;
    if (inner_ != nullptr) inner_->FileStarting(path, kind);
  }
  void WalkProgress(std::size_t position) override {
    if (inner_ != nullptr) inner_->WalkProgress(position);
  }
  void BytesRead(std::uint64_t bytes) override {
    if (inner_ != nullptr) inner_->BytesRead(bytes);
  }
  void FileDone(InputKind kind) override {
    if (inner_ != nullptr) inner_->FileDone(kind);
  }
  bool StopRequested() const override { return inner_ != nullptr && inner_->StopRequested(); }

 private:
  std::string& current_;
  LoadObserver* inner_;
};

// A load as the engine runs one, on the test's thread: the store emptied,
// then the session's files through the window's listeners.
inline LoadResult LoadFiles(LoadSession& session, DecodingState& decoding, LoadObserver* observer) {
  decoding.records.Reset();
  WindowListeners listeners(decoding, session.counters, session.keep_log ? &session.log : nullptr);
  CurrentFileObserver current(session.current_file, observer);
  return LoadFiles(session.files.Entries(), listeners.dispatcher, &current);
}

// A beacon of 74 bytes whose first byte and battery voltage mark it.
inline std::vector<std::uint8_t> MarkedBeacon(std::uint8_t mark) {
  std::vector<std::uint8_t> beacon(74, 0x40);
  beacon[0] = mark;
  beacon[24] = 0x1C;  // battery voltage 0x1C00 + mark
  beacon[25] = mark;
  return beacon;
}

}  // namespace korvel::testing
