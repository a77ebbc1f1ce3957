// A capture read as the forwarder's queue: the beacons it holds from a byte
// offset on, each with the reception time of the 0x09 timestamp frame right
// before it. The file may grow while it is read (a live reception appends
// to it); a frame counts once its closing FEND is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/file_status.h"

namespace korvel {

struct QueuedBeacon {
  std::vector<std::uint8_t> frame;  // the AX.25 bytes, after the command byte
  std::int64_t unix_ms = 0;         // when it was received
  std::uint64_t next_offset = 0;    // where the frame after it starts: its closing FEND
};

class CaptureQueue {
 public:
  CaptureQueue() = default;
  ~CaptureQueue();
  CaptureQueue(const CaptureQueue&) = delete;
  CaptureQueue& operator=(const CaptureQueue&) = delete;

  // Reads `path` from `offset` on (a frame boundary an earlier Next gave).
  FileStatus Open(const std::string& path, std::uint64_t offset);
  // Reads the file `other` has open (the same one, whatever its name
  // leads to by now) from `offset` on.
  FileStatus OpenSame(const CaptureQueue& other, std::uint64_t offset);
  // Reads on from `offset` again, as if just opened there.
  void Rewind(std::uint64_t offset);
  // The next beacon with a reception time; none when no whole frame is left
  // yet (or a read failed: see Status).
  std::optional<QueuedBeacon> Next();

  // Beacons passed over since Open: no timestamp frame came right before.
  std::uint64_t Untimed() const { return untimed_; }
  // Where reading goes on: past every frame looked at.
  std::uint64_t Position() const { return position_; }
  const FileStatus& Status() const { return status_; }
  int Descriptor() const { return fd_; }

 private:
  // More of the file into the buffer; false when there is none or a read failed.
  bool ReadMore();

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;  // the file from buffer_offset_ on
  std::uint64_t buffer_offset_ = 0;
  std::uint64_t position_ = 0;  // a file offset within the buffer's reach
  std::int64_t pending_ms_ = -1;  // the time of a timestamp frame that came last
  std::uint64_t untimed_ = 0;
  FileStatus status_;
};

}  // namespace korvel
