// The one write loop of the batch tool's outputs.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace korvel {

// Writes all of `bytes` to `fd`, again after an interruption; false with
// errno set when a write fails (EIO for one that wrote nothing).
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace korvel
