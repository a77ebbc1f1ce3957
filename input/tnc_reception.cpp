#include "input/tnc_reception.h"

#include <algorithm>

namespace korvel {

namespace {

constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::size_t kTimestampLength = 9;

bool IsTimestamp(std::span<const std::uint8_t> frame) {
  return frame.size() == kTimestampLength && frame[0] == kTimestampCommand;
}

// A data frame: command 0 on any of the ports 0 to 15.
bool IsData(std::span<const std::uint8_t> frame) { return (frame[0] & 0x0F) == 0; }

}  // namespace

int ReconnectDelay::Next() {
  const int wait = next_;
  next_ = std::min(next_ * 2, kLongest);
  return wait;
}

void TncReception::Connected() {
  ++counters_.connections;
  delay_.Reset();
}

FileStatus TncReception::Received(std::span<const std::uint8_t> bytes, std::uint64_t unix_ms) {
  counters_.bytes += bytes.size();
  deframer_.Feed(
      bytes, [&](std::span<const std::uint8_t> frame) { Frame(frame, unix_ms); },
      [&](std::uint64_t length) {
        if (!Done()) sink_.KissFrameTooLong(length);
      });
  sink_.KissBadEscapes(deframer_.BadEscapes() - reported_escapes_);
  reported_escapes_ = deframer_.BadEscapes();
  return capture_status_;
}

void TncReception::Frame(std::span<const std::uint8_t> frame, std::uint64_t unix_ms) {
  if (Done()) return;
  ++counters_.frames;
  if (IsTimestamp(frame)) {
    Capture(frame);
    sink_.KissFrame(frame);
    timed_ = true;
    return;
  }
  if (!IsData(frame)) {
    // Never captured: loaded as a file, a frame's command is not looked at.
    sink_.KissOtherCommand(frame);
    return;
  }
  // The frame and the time it came in one write: a crash keeps both or
  // neither.
  buffer_.clear();
  const std::vector<std::uint8_t> stamp = timed_ ? std::vector<std::uint8_t>() : TimestampFrame(unix_ms);
  if (!stamp.empty()) AppendKissFrame(stamp, buffer_);
  AppendKissFrame(frame, buffer_);
  if (capture_ != nullptr && capture_status_.ok) capture_status_ = capture_->Append(buffer_);
  if (!stamp.empty()) sink_.KissFrame(stamp);
  sink_.KissFrame(frame);
  timed_ = false;
  if (frame.size() == kKissBeaconLength) ++counters_.beacons;
}

void TncReception::Capture(std::span<const std::uint8_t> frame) {
  if (capture_ == nullptr || !capture_status_.ok) return;
  buffer_.clear();
  AppendKissFrame(frame, buffer_);
  capture_status_ = capture_->Append(buffer_);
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

int TncReception::Lost() {
  if (DropFrameInProgress()) ++counters_.cut_frames;
  return delay_.Next();
}

void TncReception::End() { DropFrameInProgress(); }

}  // namespace korvel
