#include "input/tnc_reception.h"

#include <algorithm>

#include "decode/text_format.h"
#include "input/capture_file.h"

namespace korvel {

namespace {

constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::size_t kTimestampLength = 9;

bool IsTimestamp(std::span<const std::uint8_t> frame) {
  return frame.size() == kTimestampLength && frame[0] == kTimestampCommand;
}

// The dispatcher's rule: a timestamp whose day the calendar cannot name
// sets no time.
bool GivesDate(std::span<const std::uint8_t> timestamp) {
  std::uint64_t ms = 0;
  for (std::size_t i = 1; i < kTimestampLength; ++i) ms = (ms << 8) | timestamp[i];
  const std::uint64_t day = ms / 1000 / 86400;
  return UnixToDate(static_cast<double>(day * 86400)).has_value();
}

// A data frame: command 0 on any of the ports 0 to 15.
bool IsData(std::span<const std::uint8_t> frame) { return (frame[0] & 0x0F) == 0; }

}  // namespace

int ReconnectDelay::Next() {
  const int wait = next_;
  next_ = std::min(next_ * 2, kLongest);
  return wait;
}

void TncReception::Connected(std::uint64_t unix_ms) {
  ++counters_.connections;
  connected_ms_ = unix_ms;
  proven_ = false;
}

void TncReception::CheckUptime(std::uint64_t unix_ms) {
  if (connected_ms_ == kNoTime || unix_ms == kNoTime || unix_ms < connected_ms_) return;
  if (unix_ms - connected_ms_ >= kSteadyConnectionMs) proven_ = true;
}

void TncReception::Received(std::span<const std::uint8_t> bytes, std::uint64_t unix_ms) {
  counters_.bytes += bytes.size();
  CheckUptime(unix_ms);
  deframer_.Feed(
      bytes, [&](std::span<const std::uint8_t> frame) { Frame(frame, unix_ms); },
      [&](std::uint64_t length) {
        if (!Done()) sink_.KissFrameTooLong(length);
      });
  sink_.KissBadEscapes(deframer_.BadEscapes() - reported_escapes_);
  reported_escapes_ = deframer_.BadEscapes();
}

void TncReception::Frame(std::span<const std::uint8_t> frame, std::uint64_t unix_ms) {
  if (Done()) return;
  ++counters_.frames;
  proven_ = true;
  if (IsTimestamp(frame)) {
    sink_.KissFrame(frame);
    // One without a date would leave the next frame the time before it.
    timed_ = GivesDate(frame);
    if (!timed_) ++counters_.bad_timestamps;
    return;
  }
  if (!IsData(frame)) {
    sink_.KissOtherCommand(frame);
    return;
  }
  if (!timed_) sink_.KissFrame(TimestampFrame(unix_ms));
  sink_.KissFrame(frame);
  timed_ = false;
  if (frame.size() == kKissBeaconLength) ++counters_.beacons;
}

bool TncReception::DropFrameInProgress() {
  // A frame already over the limit is reported as such, whatever cut it.
  const std::uint64_t too_long = deframer_.DroppingLength();
  const bool in_progress = deframer_.Abandon();
  if (too_long > 0) sink_.KissFrameTooLong(too_long);
  // A timestamp of the TNC before the cut times nothing after it.
  timed_ = false;
  return in_progress && too_long == 0;
}

int TncReception::Lost(std::uint64_t unix_ms) {
  if (DropFrameInProgress()) ++counters_.cut_frames;
  CheckUptime(unix_ms);
  if (proven_) delay_.Reset();
  proven_ = false;
  connected_ms_ = kNoTime;  // a failed attempt after it proves nothing
  return delay_.Next();
}

void TncReception::End() { DropFrameInProgress(); }

}  // namespace korvel
