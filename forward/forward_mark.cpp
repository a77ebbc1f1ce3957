#include "forward/forward_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "input/write_all.h"

namespace korvel {

namespace {

constexpr std::size_t kMarkLimit = 256;

bool ParseNumber(const char*& p, const char* end, std::uint64_t& value) {
  const auto [next, error] = std::from_chars(p, end, value);
  if (error != std::errc{} || next == p) return false;
  p = next;
  return true;
}

}  // namespace

std::string ForwardMarkPath(const std::string& capture_path) { return capture_path + ".forwarded"; }

// "OFFSET DEVICE INODE\n"
std::optional<ForwardMark> ReadForwardMark(const std::string& path, std::string& error) {
  error.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) error = std::strerror(errno);
    return std::nullopt;
  }
  char text[kMarkLimit];
  ssize_t n = 0;
  do {
    n = ::read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  const int read_error = errno;
  ::close(fd);
  if (n < 0) {
    error = std::strerror(read_error);
    return std::nullopt;
  }
  const char* p = text;
  const char* const end = text + n;
  std::uint64_t offset = 0, device = 0, inode = 0;
  const bool parsed = ParseNumber(p, end, offset) && p != end && *p++ == ' ' && ParseNumber(p, end, device) &&
                      p != end && *p++ == ' ' && ParseNumber(p, end, inode) && p != end && *p++ == '\n' && p == end;
  if (!parsed) {
    error = "not a mark of this program's";
    return std::nullopt;
  }
  return ForwardMark{offset, {static_cast<dev_t>(device), static_cast<ino_t>(inode)}};
}

FileStatus WriteForwardMark(const std::string& path, const ForwardMark& mark, bool sync) {
  const std::string text = std::to_string(mark.offset) + " " + std::to_string(mark.capture.device) + " " +
                           std::to_string(mark.capture.inode) + "\n";
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
  if (fd < 0) return FileStatus::Failed(std::strerror(errno));
  bool ok = WriteAll(fd, text) && (!sync || ::fdatasync(fd) == 0);
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return FileStatus::Failed(std::strerror(error));
  }
  return {};
}

}  // namespace korvel
