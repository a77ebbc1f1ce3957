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
        if (!Done()) Stage(Staged::kTooLong, {}, length);
      });
  HandOn(false);
  sink_.KissBadEscapes(deframer_.BadEscapes() - reported_escapes_);
  reported_escapes_ = deframer_.BadEscapes();
}

void TncReception::Frame(std::span<const std::uint8_t> frame, std::uint64_t unix_ms) {
  if (Done()) return;
  ++counters_.frames;
  proven_ = true;
  if (IsTimestamp(frame)) {
    StageCaptured(frame, true);
    // One without a date would leave the next frame the time before it.
    timed_ = GivesDate(frame);
    if (!timed_) ++counters_.bad_timestamps;
    return;
  }
  if (!IsData(frame)) {
    Stage(Staged::kNotData, frame);
    return;
  }
  if (!timed_) StageCaptured(TimestampFrame(unix_ms), true);
  StageCaptured(frame, false);
  timed_ = false;
  if (frame.size() == kKissBeaconLength) ++counters_.beacons;
}

void TncReception::Stage(Staged kind, std::span<const std::uint8_t> frame, std::uint64_t too_long) {
  staged_.push_back({kind, staged_bytes_.size(), kind == Staged::kTooLong ? too_long : frame.size()});
  staged_bytes_.insert(staged_bytes_.end(), frame.begin(), frame.end());
}

void TncReception::StageCaptured(std::span<const std::uint8_t> frame, bool timestamp) {
  Stage(Staged::kFrame, frame);
  if (capture_ != nullptr) capture_->Add(frame, timestamp);
}

void TncReception::HandOn(bool end) {
  const bool captured = capture_ == nullptr || (end ? capture_->Finish() : capture_->Flush());
  if (captured) {
    for (const StagedEntry& entry : staged_) {
      const std::span<const std::uint8_t> frame(staged_bytes_.data() + entry.offset,
                                                entry.kind != Staged::kTooLong ? entry.size : 0);
      switch (entry.kind) {
        case Staged::kFrame: sink_.KissFrame(frame); break;
        case Staged::kNotData: sink_.KissOtherCommand(frame); break;
        case Staged::kTooLong: sink_.KissFrameTooLong(entry.size); break;
      }
    }
  }
  staged_.clear();
  staged_bytes_.clear();
}

bool TncReception::DropFrameInProgress() {
  // A frame already over the limit is reported as such, whatever cut it.
  const std::uint64_t too_long = deframer_.DroppingLength();
  const bool in_progress = deframer_.Abandon();
  // Nothing is staged here: HandOn ran after the last read.
  if (too_long > 0 && !Done()) sink_.KissFrameTooLong(too_long);
  // A timestamp of the TNC before the cut times nothing after it.
  timed_ = false;
  return in_progress && too_long == 0;
}

int TncReception::Lost(std::uint64_t unix_ms) {
  if (DropFrameInProgress()) ++counters_.cut_frames;
  sink_.EndOfInput();
  CheckUptime(unix_ms);
  if (proven_) delay_.Reset();
  proven_ = false;
  connected_ms_ = kNoTime;  // a failed attempt after it proves nothing
  return delay_.Next();
}

void TncReception::End() {
  // A timestamp frame still waiting for its frame goes to the capture too.
  HandOn(true);
  DropFrameInProgress();
  sink_.EndOfInput();
}

}  // namespace korvel
