#include "forward/capture_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/frame_dispatch.h"
#include "input/kiss_reader.h"

namespace korvel {

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 16;
constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::size_t kTimestampLength = 9;
// Milliseconds of 10000-01-01: a time past it has no date to send.
constexpr std::int64_t kEndOfDates = 253'402'300'800'000;

// KISS unescaping as the reader does it: a bad escape keeps both bytes.
std::vector<std::uint8_t> Unescaped(const std::uint8_t* p, const std::uint8_t* end) {
  std::vector<std::uint8_t> frame;
  frame.reserve(static_cast<std::size_t>(end - p));
  while (p != end) {
    const std::uint8_t byte = *p++;
    if (byte != kFesc) {
      frame.push_back(byte);
    } else if (p == end) {
      frame.push_back(kFesc);
    } else if (*p == kTfend) {
      frame.push_back(kFend);
      ++p;
    } else if (*p == kTfesc) {
      frame.push_back(kFesc);
      ++p;
    } else {
      frame.push_back(kFesc);  // the byte after it is read as any other
    }
  }
  return frame;
}

}  // namespace

CaptureQueue::~CaptureQueue() {
  if (fd_ >= 0) ::close(fd_);
}

FileStatus CaptureQueue::Open(const std::string& path, std::uint64_t offset) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return status_ = FileStatus::Failed(std::strerror(errno));
  buffer_offset_ = position_ = offset;
  return status_ = {};
}

FileStatus CaptureQueue::OpenSame(const CaptureQueue& other, std::uint64_t offset) {
  fd_ = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return status_ = FileStatus::Failed(std::strerror(errno));
  buffer_offset_ = position_ = offset;
  return status_ = {};
}

void CaptureQueue::Rewind(std::uint64_t offset) {
  buffer_.clear();
  buffer_offset_ = position_ = offset;
  pending_ms_ = -1;
  if (fd_ >= 0) status_ = {};
}

bool CaptureQueue::ReadMore() {
  // What lies before the position is done with.
  const std::size_t done = static_cast<std::size_t>(position_ - buffer_offset_);
  if (done > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
    buffer_offset_ = position_;
  }
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadSize);
  ssize_t n = 0;
  do {
    n = ::pread(fd_, buffer_.data() + old_size, kReadSize, static_cast<off_t>(buffer_offset_ + old_size));
  } while (n < 0 && errno == EINTR);
  buffer_.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n < 0) status_ = FileStatus::Failed(std::strerror(errno));
  return n > 0;
}

std::optional<QueuedBeacon> CaptureQueue::Next() {
  if (fd_ < 0 || !status_.ok) return std::nullopt;
  // An escaped beacon takes at most twice its bytes; anything longer is
  // passed over without being unescaped, as a load drops what is too long.
  constexpr std::size_t kLongestBeacon = 2 * kKissBeaconLength;
  for (;;) {
    const std::uint8_t* const begin = buffer_.data();
    const std::uint8_t* const end = begin + buffer_.size();
    const std::uint8_t* p = begin + (position_ - buffer_offset_);
    const std::uint8_t* const open = std::find(p, end, kFend);
    if (open == end) {
      position_ = buffer_offset_ + buffer_.size();  // bytes before a first FEND are no frame
      if (!ReadMore()) return std::nullopt;
      continue;
    }
    const std::uint8_t* const close = std::find(open + 1, end, kFend);
    if (close == end) {
      position_ = buffer_offset_ + static_cast<std::uint64_t>(open - begin);
      const bool endless = static_cast<std::size_t>(end - open) > kMaxKissFrame * 2 + 2;
      if (endless) position_ += 1;  // no frame this long is kept: look for the next FEND
      if (!endless && !ReadMore()) return std::nullopt;
      continue;
    }
    // The closing FEND may open the next frame: reading goes on from it.
    position_ = buffer_offset_ + static_cast<std::uint64_t>(close - begin);
    if (close == open + 1) continue;  // the FENDs between two frames
    const std::size_t escaped = static_cast<std::size_t>(close - open - 1);
    const std::int64_t pending = std::exchange(pending_ms_, -1);
    if (escaped > kLongestBeacon) continue;
    // A frame cut in its last escape is no beacon and no time, as the
    // reader sees it: its last byte is lost.
    if (close[-1] == kFesc) continue;
    std::vector<std::uint8_t> frame = Unescaped(open + 1, close);
    if (frame.size() == kTimestampLength && frame[0] == kTimestampCommand) {
      std::uint64_t ms = 0;
      for (std::size_t i = 1; i < kTimestampLength; ++i) ms = (ms << 8) | frame[i];
      if (ms < static_cast<std::uint64_t>(kEndOfDates)) pending_ms_ = static_cast<std::int64_t>(ms);
      continue;
    }
    if (frame.size() != kKissBeaconLength || (frame[0] & 0x0F) != 0) continue;
    if (pending < 0) {
      ++untimed_;
      continue;
    }
    frame.erase(frame.begin());
    return QueuedBeacon{std::move(frame), pending, position_};
  }
}

}  // namespace korvel
