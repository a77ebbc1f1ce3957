// The capture of a live reception: every frame appended to a KISS file as it
// arrives, so that a crash or a power cut loses at most the frame in flight.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/file_status.h"

namespace korvel {

// Appends `frame` to `out` as a KISS frame: FEND, the bytes with FEND and
// FESC escaped, FEND. Each frame has its own pair of FENDs.
void AppendKissFrame(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);

// The 0x09 timestamp frame of `unix_ms` milliseconds since 1970 UTC: the
// command byte, then the milliseconds as eight bytes, big-endian.
std::vector<std::uint8_t> TimestampFrame(std::uint64_t unix_ms);

// For a process that must end at once (a second Ctrl+C): from this call on
// no capture write starts, and it returns once the write in flight, if any,
// has ended, so that the capture holds whole writes only. Safe in a signal
// handler.
void HoldCaptureWritesForExit();

// Where a reception appends what it captures.
class FrameCapture {
 public:
  virtual ~FrameCapture() = default;
  virtual FileStatus Append(std::span<const std::uint8_t> bytes) = 0;
};

class CaptureFile : public FrameCapture {
 public:
  // `sync`: each append is also flushed to the disk (fdatasync) before it
  // returns, so that a power cut keeps it too.
  explicit CaptureFile(std::string path, bool sync = true) : path_(std::move(path)), sync_(sync) {}
  ~CaptureFile() override;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Opens the file for appending, creating it when missing, and locks it
  // while open: a second reception capturing to it, in this process or
  // another, is refused ("already being captured to by korvel-batch (pid
  // 1234)"). An existing capture keeps its frames; one that ends inside a
  // frame gets a FEND, a FESC cut off at its end dropped first.
  FileStatus Open();
  // Writes the bytes at the end of the file with one write() (repeated only
  // for what a short write left), then flushes them when `sync`. A write
  // that fails part way is cut back off: the file ends where it did.
  FileStatus Append(std::span<const std::uint8_t> bytes) override;
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

 private:
  std::string path_;
  bool sync_;
  int fd_ = -1;
};

}  // namespace korvel
