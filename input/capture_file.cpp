#include "input/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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

namespace {

// Two receptions appending to one capture would interleave their frames.
// The capture is locked by an open-file-description lock (the forwarder and
// the loads of the same process open and close the file freely, which would
// drop a process's own lock) far past any end a capture reaches; its length
// is the holder's process id plus one, so that whoever is refused can name it.
constexpr off_t kLockStart = off_t{1} << 62;

// "korvel-batch (pid 1234)", or what can be known of the holder.
std::string Holder(int fd) {
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  held.l_start = kLockStart;
  held.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &held) != 0 || held.l_type == F_UNLCK || held.l_start != kLockStart ||
      held.l_len < 2) {
    return "another program";
  }
  const std::string pid = std::to_string(held.l_len - 1);
  std::string program;
  if (const int comm = ::open(("/proc/" + pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC); comm >= 0) {
    char name[64];
    const ssize_t n = ::read(comm, name, sizeof name);
    if (n > 0) program.assign(name, static_cast<std::size_t>(n));
    ::close(comm);
    while (!program.empty() && program.back() == '\n') program.pop_back();
  }
  return (program.empty() ? std::string("a program") : program) + " (pid " + pid + ")";
}

// Locks the capture open at `fd`; the complaint when another holds it. A
// file system without such locks captures unlocked.
std::string Lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockStart;
  lock.l_len = static_cast<off_t>(::getpid()) + 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return {};
  if (errno != EAGAIN && errno != EACCES) return {};
  return "already being captured to by " + Holder(fd);
}

}  // namespace

FileStatus CaptureFile::Open() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) return FileStatus::Failed(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return {};  // a FIFO, a device: nothing to lock or mend
  if (std::string complaint = Lock(fd_); !complaint.empty()) {
    ::close(fd_);
    fd_ = -1;
    return FileStatus::Failed(std::move(complaint));
  }
  if (info.st_size == 0) return {};
  // A capture cut off in a frame (a power cut in a write) gets a FEND
  // before the frames of this reception, so that the cut frame ends there,
  // one frame of its own, and the first new frame starts clean. A FESC
  // whose escape was cut off goes first: ended by the FEND it would stand
  // for a byte it never was (a beacon's last 0xC0 read as 0xDB), so the cut
  // frame keeps only the bytes written whole. (FESCs before it are bad
  // escapes of no known byte either: a FESC after a FESC begins the escape.)
  const int reader = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (reader < 0) return {};
  off_t size = info.st_size;
  std::uint8_t last = kFend;
  bool read = ::pread(reader, &last, 1, size - 1) == 1;
  while (read && last == kFesc && ::ftruncate(fd_, size - 1) == 0) {
    last = kFend;
    read = --size > 0 && ::pread(reader, &last, 1, size - 1) == 1;
  }
  ::close(reader);
  if (read && last != kFend) return Append(std::span(&kFend, 1));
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
