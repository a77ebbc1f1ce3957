#include "export/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvel {

namespace {

FileStatus Errno() { return FileStatus::Failed(std::strerror(errno)); }

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

FileStatus AtomicFile::Open() {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return FileStatus::Failed(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      return fd_ < 0 ? Errno() : FileStatus{};
    }
    // A read-only file stays as it is, also for a user whom the system would
    // let write anyway.
    if (::access(path_.c_str(), W_OK) != 0) return Errno();
    if ((info.st_mode & 0222) == 0) return FileStatus::Failed(std::strerror(EACCES));
    // Replace the file a link names, not the link.
    if (char* real = ::realpath(path_.c_str(), nullptr); real != nullptr) {
      path_ = real;
      std::free(real);
    }
  }
  const std::size_t slash = path_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string pattern = folder + "." + name + ".tmpXXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  fd_ = ::mkstemp(buffer.data());
  if (fd_ < 0) return Errno();
  temp_path_.assign(buffer.data());
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  // mkstemp makes the file private; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return {};
}

FileStatus AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return FileStatus::Failed(std::strerror(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const FileStatus status = Errno();
      Discard();
      return status;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

FileStatus AtomicFile::Commit() {
  if (fd_ < 0) return FileStatus::Failed(std::strerror(EBADF));
  const bool direct = temp_path_.empty();
  // Devices and pipes need no flush to a disk (and may refuse one).
  const bool flushed = direct || ::fsync(fd_) == 0;
  const int saved_errno = errno;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!flushed || !closed) {
    if (!flushed) errno = saved_errno;
    const FileStatus status = Errno();
    Discard();
    return status;
  }
  if (!direct && ::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const FileStatus status = Errno();
    Discard();
    return status;
  }
  temp_path_.clear();
  return {};
}

FileStatus WriteFileAtomically(const std::string& path, std::string_view bytes) {
  AtomicFile file(path);
  if (FileStatus s = file.Open(); !s.ok) return s;
  if (FileStatus s = file.Write(bytes); !s.ok) return s;
  return file.Commit();
}

}  // namespace korvel
