#include "input/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "input/kiss_reader.h"
#include "input/write_all.h"

namespace korvel {

namespace {

std::atomic<bool> exiting{false};
std::atomic<int> writes_in_flight{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Counts a write in flight unless the process is ending: the order (count,
// then look) against HoldCaptureWritesForExit's (mark, then look) lets no
// write slip between the two.
class WriteInFlight {
 public:
  WriteInFlight() { writes_in_flight.fetch_add(1); allowed_ = !exiting.load(); }
  ~WriteInFlight() { writes_in_flight.fetch_sub(1); }
  bool Allowed() const { return allowed_; }

 private:
  bool allowed_;
};

}  // namespace

void HoldCaptureWritesForExit() {
  exiting.store(true);
  const timespec pause{0, 1'000'000};
  while (writes_in_flight.load() > 0) ::nanosleep(&pause, nullptr);
}

void AppendKissFrame(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) {
  out.push_back(kFend);
  for (const std::uint8_t byte : frame) {
    if (byte == kFend) {
      out.insert(out.end(), {kFesc, kTfend});
    } else if (byte == kFesc) {
      out.insert(out.end(), {kFesc, kTfesc});
    } else {
      out.push_back(byte);
    }
  }
  out.push_back(kFend);
}

std::vector<std::uint8_t> TimestampFrame(std::uint64_t unix_ms) {
  std::vector<std::uint8_t> frame{0x09};
  for (int shift = 56; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<std::uint8_t>(unix_ms >> shift));
  }
  return frame;
}

CaptureFile::~CaptureFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileStatus CaptureFile::Open() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) return FileStatus::Failed(std::strerror(errno));
  // A capture cut off in a frame (a power cut in a write) gets a FEND
  // before the frames of this reception, so that the cut frame ends there,
  // one frame of its own, and the first new frame starts clean even after a
  // cut FESC.
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const int reader = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    std::uint8_t last = kFend;
    const bool read = reader >= 0 && ::pread(reader, &last, 1, info.st_size - 1) == 1;
    if (reader >= 0) ::close(reader);
    if (read && last != kFend) return Append(std::span(&kFend, 1));
  }
  return {};
}

FileStatus CaptureFile::Append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return FileStatus::Failed(std::strerror(EBADF));
  {
    // Only the write: the sync after it may take long and tears nothing.
    const WriteInFlight in_flight;
    if (!in_flight.Allowed()) return FileStatus::Failed("the program is ending");
    // Where the capture's whole frames end, for a write that fails part way.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (!WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      const int error = errno;
      // A full disk may have taken part of a frame: cut it off, so that the
      // capture ends with the last frame written whole.
      if (end >= 0 && ::ftruncate(fd_, end) != 0) {
        // Then the cut frame stays, ended by the next frame's FEND.
      }
      return FileStatus::Failed(std::strerror(error));
    }
  }
  // A device or pipe cannot be synced (EINVAL): there is nothing to keep.
  if (sync_ && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    return FileStatus::Failed(std::strerror(errno));
  }
  return {};
}

}  // namespace korvel
