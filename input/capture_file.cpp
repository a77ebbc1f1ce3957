#include "input/capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/kiss_reader.h"
#include "input/write_all.h"

namespace korvel {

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
  return {};
}

FileStatus CaptureFile::Append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return FileStatus::Failed(std::strerror(EBADF));
  if (!WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return FileStatus::Failed(std::strerror(errno));
  }
  // A device or pipe cannot be synced (EINVAL): there is nothing to keep.
  if (sync_ && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    return FileStatus::Failed(std::strerror(errno));
  }
  return {};
}

}  // namespace korvel
