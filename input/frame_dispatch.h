// Where every source hands what it read: the dispatcher applies the
// reception-time rules, counts, and hands each frame or SatNOGS line to the
// frame listeners its owner registered (the packet log, the beacon decoder,
// the capture, ...). The beacon decoder hands each record to the record
// listeners registered with it (the store, the CSV stream, ...). A new
// consumer is a new listener; the dispatcher does not change for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/beacon.h"

namespace korvel {

// What a load or a reception saw: cheap to keep, and they make a wrong input
// obvious.
struct LoadCounters {
  std::uint64_t files = 0;
  std::uint64_t frames = 0;        // KISS frames
  std::uint64_t beacons = 0;       // records decoded
  std::uint64_t other_frames = 0;  // KISS frames that are not beacons
  std::uint64_t bad_escapes = 0;   // FESC followed by neither TFEND nor TFESC
  std::uint64_t too_long_frames = 0;  // KISS frames over kMaxKissFrame, dropped
  std::uint64_t other_commands = 0;   // live KISS frames that are not data, skipped
  std::uint64_t cut_escapes = 0;      // KISS frames that end in a FESC cut off: never beacons
  // Live frames that cannot be beacons, past the rate the log and the
  // capture take: counted (as frames, not data or too long besides), not kept.
  std::uint64_t left_out = 0;
  std::uint64_t lines = 0;         // SatNOGS lines
  std::uint64_t repeats = 0;       // SatNOGS lines dropped as consecutive repeats
};

// A KISS frame of this length is a beacon: the command byte and 74 bytes.
inline constexpr std::size_t kKissBeaconLength = 75;

// What a frame or line may put into the reception time at most. A record
// keeps 19 characters, but every beacon's log line repeats the whole text: a
// huge frame holding "20" would make the log grow with the frame's size
// times the number of beacons after it.
inline constexpr std::size_t kRxTimeTextLength = 64;

enum class FrameKind {
  kBeacon,     // 75 bytes: decoded
  kTimestamp,  // command 0x09 and 8 bytes of milliseconds since 1970
  kOther,      // any other frame (one cut in an escape too); one holding "20" set the reception time
  kNotData,    // received live with a command other than data: never decoded
};

struct ReceivedFrame {
  std::span<const std::uint8_t> bytes;  // unescaped, the command byte first
  FrameKind kind;
  std::string_view rx_time;  // the reception time text once this frame's rules ran
  // Milliseconds since 1970 UTC of the last timestamp frame when it set the
  // time in force, else -1 (the time came from a text).
  std::int64_t rx_unix_ms = -1;
};

// Told of every frame and line in input order. A listener may be called from
// a worker thread: it touches nothing the window reads without the engine's
// care.
class FrameListener {
 public:
  virtual ~FrameListener() = default;
  virtual void Frame(const ReceivedFrame& frame) = 0;
  // A KISS frame of `length` bytes dropped as longer than kMaxKissFrame.
  virtual void FrameTooLong(std::uint64_t /*length*/) {}
  // An export's line count before and after dropping repeats, before its lines.
  virtual void SatnogsCounts(std::uint64_t /*lines*/, std::uint64_t /*kept*/) {}
  // One kept line of an export: its first 19 characters (the reception
  // time, also in force from now on) and its payload, the hex frame.
  virtual void SatnogsLine(std::string_view /*rx_time*/, std::string_view /*payload*/) {}
  // `n` frames received live that cannot be beacons were left out since
  // the frame before: past their rate, no listener is told of them one by one.
  virtual void FramesLeftOut(std::uint64_t /*n*/) {}
  // A live connection was lost or the reception ended: what a listener
  // holds back goes out now.
  virtual void EndOfInput() {}
};

class RecordListener {
 public:
  virtual ~RecordListener() = default;
  virtual void Record(const TelemetryRecord& record) = 0;
};

// Frames received live that cannot be beacons and were left out, by what
// they are.
struct LeftOutFrames {
  std::uint64_t frames = 0;    // KISS data and timestamp frames
  std::uint64_t not_data = 0;  // frames whose command is not data
  std::uint64_t too_long = 0;  // frames over kMaxKissFrame
  std::uint64_t Total() const { return frames + not_data + too_long; }
};

// The payload of a SatNOGS line holds n = half its length bytes, a half
// rounded to the even neighbour.
std::size_t SatnogsPayloadBytes(std::string_view payload);

class FrameDispatcher {
 public:
  // `rx_time`: the reception time in force; nothing resets it between files
  // or loads, so its owner keeps it.
  FrameDispatcher(LoadCounters& counters, std::string& rx_time) : counters_(counters), rx_time_(rx_time) {}
  FrameDispatcher(const FrameDispatcher&) = delete;
  FrameDispatcher& operator=(const FrameDispatcher&) = delete;

  // Listeners are told in the order they were added.
  void AddListener(FrameListener& listener) { listeners_.push_back(&listener); }

  // One unescaped KISS frame, the command byte first. A 0x09 frame of nine
  // bytes sets the reception time from its milliseconds since 1970; any
  // other frame that is no beacon and holds "20" sets it to its text (the
  // bytes after the command, at most kRxTimeTextLength). An empty frame is
  // nothing. `cut_escape`: the frame ends in a FESC whose escape was cut
  // off, so its last byte is unknown: never a beacon, a timestamp nor a
  // time.
  void KissFrame(std::span<const std::uint8_t> frame, bool cut_escape = false);
  // FESC bytes followed by neither TFEND nor TFESC, kept as data.
  void KissBadEscapes(std::uint64_t count) { counters_.bad_escapes += count; }
  // A KISS frame of `length` bytes dropped as too long.
  void KissFrameTooLong(std::uint64_t length);
  // A KISS frame received live whose command is not data (low nibble not
  // 0) and that is no timestamp: counted and handed on, it sets no time.
  void KissOtherCommand(std::span<const std::uint8_t> frame);
  // Frames received live that cannot be beacons, left out past their rate:
  // counted as what they are, and the listeners told how many.
  void KissLeftOut(const LeftOutFrames& left);
  void SatnogsCounts(std::uint64_t lines, std::uint64_t kept);
  // The line's first 19 characters become the reception time.
  void SatnogsLine(std::string_view time, std::string_view payload);

  void EndOfInput() {
    for (FrameListener* listener : listeners_) listener->EndOfInput();
  }

  // A file of a load read to its end.
  void CountFile() { ++counters_.files; }
  const LoadCounters& Counters() const { return counters_; }

 private:
  void SetTimeFromTimestampFrame(std::span<const std::uint8_t> frame);
  void Hand(const ReceivedFrame& frame) {
    for (FrameListener* listener : listeners_) listener->Frame(frame);
  }

  LoadCounters& counters_;
  std::string& rx_time_;
  std::vector<FrameListener*> listeners_;
  std::int64_t rx_unix_ms_ = -1;
  // The date part of the last timestamp frame's text and its day.
  std::uint64_t date_day_ = ~std::uint64_t{0};
  char date_[11] = {};
};

// The frame listener that turns beacons (75-byte KISS frames, 74-byte
// SatNOGS payloads) into records for its record listeners.
class BeaconDecoder : public FrameListener {
 public:
  void AddListener(RecordListener& listener) { listeners_.push_back(&listener); }

  void Frame(const ReceivedFrame& frame) override;
  void SatnogsLine(std::string_view rx_time, std::string_view payload) override;

 private:
  void Hand() {
    for (RecordListener* listener : listeners_) listener->Record(record_);
  }
  std::vector<RecordListener*> listeners_;
  TelemetryRecord record_;
};

// Keeps every record in the store.
class StoreListener : public RecordListener {
 public:
  explicit StoreListener(RecordStore& store) : store_(store) {}
  void Record(const TelemetryRecord& record) override { store_.Append(record); }

 private:
  RecordStore& store_;
};

}  // namespace korvel
