/*
 * Gathers frames as KISS bytes and writes them in batches. timed_ marks where the last frame that
 * is not a timestamp ends, so Flush holds back a trailing timestamp. After a failed append, writes
 * only discard.
 */
#include "input/capture_listener.h"

namespace korvel {

void CaptureListener::Frame(const ReceivedFrame& frame) {
  if (frame.kind == FrameKind::kNotData) return;
  AppendKissFrame(frame.bytes, buffer_);
  if (frame.kind != FrameKind::kTimestamp) timed_ = buffer_.size();
}

void CaptureListener::Flush() { Write(timed_); }

void CaptureListener::Finish() { Write(buffer_.size()); }

void CaptureListener::Write(std::size_t bytes) {
  if (bytes == 0) return;
  if (status_.ok) status_ = capture_.Append({buffer_.data(), bytes});
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
  timed_ = 0;
}

}  // namespace korvel
