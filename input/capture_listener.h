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

  // A timestamp frame waits for the frame it times: the two go out in one
  // write, so a crash keeps both or neither. Frames that are not data are
  // never captured: loaded as a file, a frame's command is not looked at.
  void Frame(const ReceivedFrame& frame) override;
  // Writes a timestamp frame still waiting (the end of a reception, a lost
  // link).
  void Flush();
  // Not ok once a write has failed; the first failure's reason. Nothing is
  // written after it.
  const FileStatus& Status() const { return status_; }

 private:
  void Write();
  FrameCapture& capture_;
  std::vector<std::uint8_t> buffer_;  // what the next write holds
  FileStatus status_;
};

}  // namespace korvel
