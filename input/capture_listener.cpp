#include "input/capture_listener.h"

namespace korvel {

void CaptureListener::Frame(const ReceivedFrame& frame) {
  if (frame.kind == FrameKind::kNotData) return;
  AppendKissFrame(frame.bytes, buffer_);
  if (frame.kind != FrameKind::kTimestamp) Write();
}

void CaptureListener::Flush() {
  if (!buffer_.empty()) Write();
}

void CaptureListener::Write() {
  if (status_.ok) status_ = capture_.Append(buffer_);
  buffer_.clear();
}

}  // namespace korvel
