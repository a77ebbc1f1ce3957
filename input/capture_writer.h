// What a live reception captures, gathered during a read and written after
// it: the frames a later load of the file turns into the same records,
// times and log.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "input/capture_file.h"

namespace korvel {

class CaptureWriter {
 public:
  explicit CaptureWriter(FrameCapture& capture) : capture_(capture) {}

  // A data frame or a timestamp frame, unescaped, the command byte first.
  void Add(std::span<const std::uint8_t> frame, bool timestamp);
  // Writes what has gathered in one write (and one sync), but for a
  // timestamp frame at its end: that waits for the frame it times, so that
  // a crash keeps both or neither. False once a write has failed: what it
  // held is dropped, and nothing is written after it.
  bool Flush() { return Write(timed_); }
  // Writes all that has gathered (the end of a reception).
  bool Finish() { return Write(buffer_.size()); }
  // Not ok once a write has failed; the first failure's reason.
  const FileStatus& Status() const { return status_; }

 private:
  bool Write(std::size_t bytes);
  FrameCapture& capture_;
  std::vector<std::uint8_t> buffer_;  // what the next write holds
  std::size_t timed_ = 0;  // bytes of buffer_ up to the end of its last frame that is no timestamp
  FileStatus status_;
};

}  // namespace korvel
