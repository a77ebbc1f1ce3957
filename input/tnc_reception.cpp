#include "input/tnc_reception.h"

#include <algorithm>
#include <utility>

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
  now_ms_ = unix_ms;
  CheckUptime(unix_ms);
  deframer_.Feed(
      bytes, [&](std::span<const std::uint8_t> frame, bool cut_escape) { Frame(frame, cut_escape); },
      [&](std::uint64_t length) { TooLong(length); });
  HandOn(false);
  sink_.KissBadEscapes(deframer_.BadEscapes() - reported_escapes_);
  reported_escapes_ = deframer_.BadEscapes();
}

bool TncReception::Keep(std::uint64_t& left) {
  const std::uint64_t second = now_ms_ == kNoTime ? kNoTime : now_ms_ / 1000;
  if (second != kept_second_) {
    kept_second_ = second;
    kept_ = 0;
  }
  if (kept_ < kOddFramesPerSecond) {
    ++kept_;
    return true;
  }
  ++left;
  ++counters_.left_out;
  return false;
}

void TncReception::Frame(std::span<const std::uint8_t> frame, bool cut_escape) {
  if (Done()) return;
  ++counters_.frames;
  const bool timestamp = IsTimestamp(frame) && !cut_escape;
  if (!IsData(frame) && !timestamp) {
    if (Keep(left_out_.not_data)) Stage(Staged::kNotData, frame);
    return;
  }
  if (cut_escape) {
    // Its last byte is unknown: captured, it would load as a byte it never
    // was. It stays out of the capture, and so the TNC's timestamp before
    // it times the next frame captured.
    if (Keep(left_out_.frames)) Stage(Staged::kUncaptured, frame);
    return;
  }
  if (timestamp) {
    if (!Keep(left_out_.frames)) {
      timed_ = false;  // the frame it times gets the host's clock
      return;
    }
    StageCaptured(frame, true);
    // One without a date would leave the next frame the time before it.
    timed_ = GivesDate(frame);
    if (!timed_) ++counters_.bad_timestamps;
    return;
  }
  const bool beacon = frame.size() == kKissBeaconLength;
  if (!beacon && !Keep(left_out_.frames)) {
    timed_ = false;  // a timestamp of the TNC before it was its own
    return;
  }
  if (!timed_) StageCaptured(TimestampFrame(now_ms_), true);
  StageCaptured(frame, false);
  timed_ = false;
  if (beacon) {
    ++counters_.beacons;
    proven_ = true;
  }
}

void TncReception::TooLong(std::uint64_t length) {
  if (!Done() && Keep(left_out_.too_long)) Stage(Staged::kTooLong, {}, length);
}

void TncReception::Stage(Staged kind, std::span<const std::uint8_t> frame, std::uint64_t too_long) {
  // The frames left out before this one are said before it.
  if (left_out_.Total() > 0) {
    staged_.push_back({Staged::kLeftOut, 0, staged_left_out_.size()});
    staged_left_out_.push_back(std::exchange(left_out_, {}));
  }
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
      const bool has_bytes = entry.kind != Staged::kTooLong && entry.kind != Staged::kLeftOut;
      const std::span<const std::uint8_t> frame(staged_bytes_.data() + entry.offset, has_bytes ? entry.size : 0);
      switch (entry.kind) {
        case Staged::kFrame: sink_.KissFrame(frame); break;
        case Staged::kUncaptured: sink_.KissFrame(frame, true); break;
        case Staged::kNotData: sink_.KissOtherCommand(frame); break;
        case Staged::kTooLong: sink_.KissFrameTooLong(entry.size); break;
        case Staged::kLeftOut: sink_.KissLeftOut(staged_left_out_[entry.size]); break;
      }
    }
  }
  staged_.clear();
  staged_bytes_.clear();
  staged_left_out_.clear();
}

void TncReception::SayLeftOut() {
  if (left_out_.Total() > 0) sink_.KissLeftOut(std::exchange(left_out_, {}));
}

bool TncReception::DropFrameInProgress() {
  // A frame already over the limit is reported as such, whatever cut it.
  const std::uint64_t too_long = deframer_.DroppingLength();
  const bool in_progress = deframer_.Abandon();
  if (too_long > 0) {
    TooLong(too_long);
    HandOn(false);  // nothing to capture: the frame goes straight on
  }
  // A timestamp of the TNC before the cut times nothing after it.
  timed_ = false;
  return in_progress && too_long == 0;
}

int TncReception::Lost(std::uint64_t unix_ms) {
  if (DropFrameInProgress()) ++counters_.cut_frames;
  SayLeftOut();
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
  SayLeftOut();
  sink_.EndOfInput();
}

}  // namespace korvel
