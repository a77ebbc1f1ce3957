// Where every input source hands what it read: KISS frames and SatNOGS
// lines become log entries, reception times and records here, whichever
// source (a file read in pieces, an export held in memory, a stream) they
// came from.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "decode/beacon.h"
#include "decode/text_format.h"
#include "input/packet_log.h"

namespace korvel {

// What a load saw: cheap to keep, and they make a wrong input obvious.
struct LoadCounters {
  std::uint64_t files = 0;
  std::uint64_t frames = 0;        // KISS frames
  std::uint64_t beacons = 0;       // records decoded
  std::uint64_t other_frames = 0;  // KISS frames that are not beacons
  std::uint64_t bad_escapes = 0;   // FESC followed by neither TFEND nor TFESC
  std::uint64_t too_long_frames = 0;  // KISS frames over kMaxKissFrame, dropped
  std::uint64_t other_commands = 0;   // live KISS frames that are not data, skipped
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

// Where a load that streams sends each record as it is decoded, instead of
// keeping it in the store.
class RecordOutput {
 public:
  virtual ~RecordOutput() = default;
  virtual void Record(const TelemetryRecord& record) = 0;
};

// Where a load that streams sends the log's text: the log is rendered into
// it and emptied whenever it holds kLogStreamBytes, and once at the end by
// the caller. False ends nothing here; the caller's observer stops the load.
using LogStream = std::function<bool(std::string_view)>;
inline constexpr std::uint64_t kLogStreamBytes = std::uint64_t{1} << 20;

class FrameSink {
 public:
  // `log` null: no log is kept. `records` null: records go to the store.
  // `log_stream` empty: the log grows with the load.
  FrameSink(DecodingState& decoding, LoadCounters& counters, PacketLog* log,
            RecordOutput* records = nullptr, LogStream log_stream = {})
      : decoding_(decoding), counters_(counters), log_(log), records_(records),
        log_stream_(std::move(log_stream)) {}

  // One unescaped KISS frame, the command byte first. A 0x09 frame of nine
  // bytes sets the reception time from its milliseconds since 1970; any
  // other frame that is no beacon and holds "20" sets it to its text (the
  // bytes after the command, at most kRxTimeTextLength). The frame is
  // logged; a beacon is decoded with the reception time. An empty frame is
  // nothing.
  void KissFrame(std::span<const std::uint8_t> frame);
  // FESC bytes followed by neither TFEND nor TFESC, kept as data.
  void KissBadEscapes(std::uint64_t count) { counters_.bad_escapes += count; }
  // A KISS frame of `length` bytes dropped as too long: counted, and logged
  // as "frame of more than 65536 bytes dropped | <length>\r\n".
  void KissFrameTooLong(std::uint64_t length);
  // A KISS frame received live whose command is not data (low nibble not
  // 0) and that is no timestamp: logged like any frame and counted, never
  // decoded, and it sets no reception time.
  void KissOtherCommand(std::span<const std::uint8_t> frame);

  // An export's line count before and after dropping repeats: logged and
  // counted, before its lines.
  void SatnogsCounts(std::uint64_t lines, std::uint64_t kept);
  // One kept line of an export: its first 19 characters become the
  // reception time; the payload (the hex frame) has n = half its length
  // bytes, a half rounded to the even neighbour. The time and n are
  // logged; a payload of 74 bytes is decoded.
  void SatnogsLine(std::string_view time, std::string_view payload);

 private:
  void SetTimeFromTimestampFrame(std::span<const std::uint8_t> frame, std::string& rx_time);
  TelemetryRecord& NextRecord() { return records_ != nullptr ? scratch_ : decoding_.records.Append(); }
  void RecordDone() {
    ++counters_.beacons;
    if (records_ != nullptr) records_->Record(scratch_);
  }
  void LogAdded() {
    if (log_stream_ && log_->StoredBytes() >= kLogStreamBytes) {
      log_->Drain(log_stream_);
    }
  }

  DecodingState& decoding_;
  LoadCounters& counters_;
  PacketLog* log_;
  RecordOutput* records_;
  LogStream log_stream_;
  TelemetryRecord scratch_;
  // The date part of the last timestamp frame's text and its day.
  std::uint64_t date_day_ = ~std::uint64_t{0};
  char date_[11] = {};
};

}  // namespace korvel
