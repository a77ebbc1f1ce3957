// Live reception from a TNC that serves KISS over TCP, apart from any socket:
// it is told of the link's events and fed the bytes read, in pieces of any
// size, and says how long to wait before the next connection attempt. The
// TNC link (input/tnc_client.h) drives it from its poll loop.
//
// The frames go to the dispatcher as a capture's bytes would when the
// capture is loaded later: every data frame that no 0x09 timestamp frame of
// the TNC precedes gets one made from the host's clock, handed on before it.
// So the live records, their reception times and the packet log are those
// of the capture loaded as a file; the log has lines besides for what was
// received but is not captured (frames that are not data, frames over the
// limit, frames cut in an escape). A TNC timestamp that gives no date times
// nothing: the frame after it gets the host's too.
//
// A TNC may flood frames that no beacon can be (`C0 00` over and over, 2
// bytes received becoming 14 captured and a log line each): of the frames
// that cannot be beacons (any but a whole data frame of a beacon's length)
// only kOddFramesPerSecond a second by the host's clock go to the capture
// and the log; the rest are counted, and the count is handed on before the
// next frame that is, or when the connection is lost or the reception ends.
//
// The capture comes first: a read's frames are gathered, written to the
// capture, and only then handed on; when the capture cannot be written they
// are dropped and the reception is done, so that no record exists that the
// capture does not hold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "input/capture_writer.h"
#include "input/frame_dispatch.h"
#include "input/kiss_reader.h"

namespace korvel {

// The waits between connection attempts: 1, 2, 4, ... seconds, at most 30;
// back to 1 once a connection proved itself (TncReception::Lost).
class ReconnectDelay {
 public:
  static constexpr int kFirst = 1;
  static constexpr int kLongest = 30;
  // The wait before the next attempt; each call doubles the one after.
  int Next();
  void Reset() { next_ = kFirst; }

 private:
  int next_ = kFirst;
};

// A connection that stayed up this long, or delivered a beacon, was a
// working one: the waits after it start over. One the TNC closes at once,
// or after a frame of another kind, must not be retried every second
// forever.
inline constexpr std::uint64_t kSteadyConnectionMs = 30'000;

// Frames that cannot be beacons kept (captured when data, logged) a second
// at most; the rest are counted only.
inline constexpr std::uint64_t kOddFramesPerSecond = 10;

// What the reception saw of the link; the sink's counters hold the rest.
struct ReceptionCounters {
  std::uint64_t connections = 0;   // made
  std::uint64_t bytes = 0;         // read from the connections
  std::uint64_t frames = 0;        // KISS frames received whole, of any kind
  std::uint64_t beacons = 0;       // beacon frames handed on
  std::uint64_t cut_frames = 0;    // cut off by a lost connection, dropped
  std::uint64_t bad_timestamps = 0;  // TNC timestamps that give no date: the host's clock times their frame
  std::uint64_t unread_at_stop = 0;  // bytes the TNC had sent that a stop left unread
  std::uint64_t left_out = 0;  // frames that cannot be beacons, past kOddFramesPerSecond: neither captured nor logged
};

class TncReception {
 public:
  static constexpr std::uint64_t kNoTime = ~std::uint64_t{0};
  // `capture`: where the frames are captured before they are handed on;
  // null: nothing is captured.
  explicit TncReception(FrameDispatcher& sink, CaptureWriter* capture = nullptr)
      : sink_(sink), capture_(capture) {}

  // After this many beacons (0: no limit) the reception is done: later bytes
  // are neither captured nor decoded.
  void SetBeaconLimit(std::uint64_t beacons) { beacon_limit_ = beacons; }
  // Done at the beacon limit, or once the capture could not be written.
  bool Done() const {
    return (beacon_limit_ != 0 && counters_.beacons >= beacon_limit_) || (capture_ != nullptr && !capture_->Status().ok);
  }

  // A connection is made at `unix_ms` (kNoTime: unknown).
  void Connected(std::uint64_t unix_ms = kNoTime);
  // Bytes read from the connection, at `unix_ms` milliseconds since 1970
  // UTC by the host's clock. Every frame they complete is handed on.
  void Received(std::span<const std::uint8_t> bytes, std::uint64_t unix_ms);
  // The connection is lost at `unix_ms`, or an attempt to make one failed: a
  // frame in progress is dropped and counted. Returns the seconds to wait
  // before the next attempt: the first again after a connection that
  // delivered a beacon or stayed up kSteadyConnectionMs.
  int Lost(std::uint64_t unix_ms = kNoTime);
  // The reception ends (stopped by the user, or an output failed): a frame
  // in progress is dropped; no connection was lost, so it is not counted.
  void End();
  // A stop left this many bytes the TNC had sent unread.
  void LeftUnread(std::uint64_t bytes) { counters_.unread_at_stop += bytes; }

  const ReceptionCounters& Counters() const { return counters_; }

 private:
  void Frame(std::span<const std::uint8_t> frame, bool cut_escape);
  void TooLong(std::uint64_t length);
  // Whether one more frame that cannot be a beacon is kept in the second
  // of the time last received; one that is not is counted in `left`.
  bool Keep(std::uint64_t& left);
  // A frame kept for handing on after the capture: `kind` says how.
  // kUncaptured: a frame cut in an escape, handed on as such.
  enum class Staged : std::uint8_t { kFrame, kUncaptured, kNotData, kTooLong, kLeftOut };
  void Stage(Staged kind, std::span<const std::uint8_t> frame, std::uint64_t too_long = 0);
  // A data or timestamp frame: staged, and gathered for the capture.
  void StageCaptured(std::span<const std::uint8_t> frame, bool timestamp);
  // The count of frames left out since the last one kept, if any, to the
  // sink (nothing staged: at a loss or the end).
  void SayLeftOut();
  // Captures what was staged (all of it at the end, else all but a last
  // timestamp frame), then hands it on; drops it when the capture fails.
  void HandOn(bool end);
  // Drops the frame in progress; one over the limit is handed on as too
  // long (or left out). True when a frame of normal size was cut off.
  bool DropFrameInProgress();
  // The connection proved itself once it has been up long enough at `unix_ms`.
  void CheckUptime(std::uint64_t unix_ms);

  struct StagedEntry {
    Staged kind;
    std::size_t offset;  // into staged_bytes_
    std::uint64_t size;  // of the frame; kTooLong: its length; kLeftOut: the index into staged_left_out_
  };

  FrameDispatcher& sink_;
  CaptureWriter* capture_;
  std::vector<StagedEntry> staged_;
  std::vector<std::uint8_t> staged_bytes_;
  std::vector<LeftOutFrames> staged_left_out_;
  LeftOutFrames left_out_;  // since the last frame kept
  std::uint64_t now_ms_ = kNoTime;  // of the last read
  std::uint64_t kept_second_ = kNoTime;  // of the frames that cannot be beacons kept below
  std::uint64_t kept_ = 0;
  KissDeframer deframer_;
  ReconnectDelay delay_;
  ReceptionCounters counters_;
  std::uint64_t beacon_limit_ = 0;
  std::uint64_t reported_escapes_ = 0;
  std::uint64_t connected_ms_ = kNoTime;  // when the connection was made
  bool proven_ = false;  // the connection delivered a beacon or stayed up
  bool timed_ = false;  // the TNC's timestamp frame came last: it times the next frame
};

}  // namespace korvel
