// The frame listener that writes a live reception's capture: the frames a
// later load of the file turns into the same records, times and log.
#pragma once

#include <vector>

#include "input/capture_file.h"
#include "input/frame_dispatch.h"

namespace korvel {

class CaptureListener : public FrameListener {
 public:
  explicit CaptureListener(FrameCapture& capture) : capture_(capture) {}

  // Frames gather until Flush: the owner flushes after every read from
  // the TNC, so a flood costs one write and one sync a read, not one a
  // frame, and a crash loses at most the read in flight. Frames that are
  // not data are never captured: loaded as a file, a frame's command is not
  // looked at.
  void Frame(const ReceivedFrame& frame) override;
  // Writes what has gathered, but for a timestamp frame at its end: that
  // waits for the frame it times, so that the two go out in one write and
  // a crash keeps both or neither.
  void Flush();
  // Writes all that has gathered (the end of a reception).
  void Finish();
  // Not ok once a write has failed; the first failure's reason. Nothing is
  // written after it.
  const FileStatus& Status() const { return status_; }

 private:
  void Write(std::size_t bytes);
  FrameCapture& capture_;
  std::vector<std::uint8_t> buffer_;  // what the next write holds
  std::size_t timed_ = 0;  // bytes of buffer_ up to the end of its last frame that is no timestamp
  FileStatus status_;
};

}  // namespace korvel
