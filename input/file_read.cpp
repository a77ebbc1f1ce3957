/*
 * Reads files. ReadOnlyFile wraps a descriptor with a size check and a read that retries on EINTR,
 * and ReadFileInPieces feeds a file to a callback one buffer at a time. BlockFile gives sequential
 * and positioned reads of any input. A source that is neither a regular file nor a block device is
 * copied into an unnamed temporary spool as it is first read, so later passes and ReadAt read the
 * copy.
 */
#include "input/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <vector>

#include "input/write_all.h"

namespace korvel {

ReadOnlyFile::ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileStatus ReadOnlyFile::Check(off_t* size) const {
  // A failed open in the constructor is reported here from errno, so Check relies on nothing
  // having changed errno since.
  if (fd_ < 0) return FileStatus::Failed(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return FileStatus::Failed(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return FileStatus::Failed(std::strerror(EISDIR));
  *size = S_ISREG(info.st_mode) ? info.st_size : 0;
  return {};
}

ssize_t ReadOnlyFile::Read(void* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

FileStatus ReadFileInPieces(const std::string& path, std::span<std::uint8_t> buffer,
                            const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  ReadOnlyFile file(path);
  off_t size = 0;
  if (FileStatus status = file.Check(&size); !status.ok) return status;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = file.Read(buffer.data(), buffer.size());
    if (n < 0) return FileStatus::Failed(std::strerror(errno));
    if (n == 0) return {};
    // A consumer's false ends the read as a success.
    if (!consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) return {};
    total += static_cast<std::uint64_t>(n);
    // A regular file read to the size it had when opened, by a read that
    // took less than asked, is at its end: the read that would say so is
    // saved, one of a small file's few system calls.
    if (size > 0 && total >= static_cast<std::uint64_t>(size) && static_cast<std::size_t>(n) < buffer.size()) return {};
  }
}

namespace {

// Reads until `size` bytes or the end of the file, retrying on EINTR; a short count means the file
// ended, and -1 means an error.
ssize_t PreadAll(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t ReadAll(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

FileStatus OpenUnnamedTemporary(int& fd) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  // O_TMPFILE makes a file with no name in the directory, gone when its last descriptor closes.
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return {};
  // A file system without unnamed files: a name, removed at once.
  std::string name = dir + "/.korvel-spool-XXXXXX";
  // mkostemp rewrites the XXXXXX in place, hence the mutable string; unlinking at once leaves only
  // the descriptor.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return FileStatus::Failed(std::string("no temporary file in ") + dir + ": " + std::strerror(errno));
  ::unlink(name.c_str());
  return {};
}

BlockFile::~BlockFile() {
  if (fd_ >= 0) ::close(fd_);
  if (spool_ >= 0) ::close(spool_);
}

FileStatus BlockFile::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return FileStatus::Failed(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return FileStatus::Failed(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return FileStatus::Failed(std::strerror(EISDIR));
  // Pipes, FIFOs and character devices cannot be read twice, so they get a spool that ReadNext
  // fills as it goes.
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return OpenUnnamedTemporary(spool_);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return {};
}

FileStatus BlockFile::ReadNext(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  ssize_t n = 0;
  if (spool_ < 0) {
    n = PreadAll(fd_, buffer, size, next_);
  } else if (next_ < size_) {
    // A later pass reads the copy.
    n = PreadAll(spool_, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - next_)), next_);
  } else if (!at_end_) {
    // Each new piece from the source is appended to the spool before it is handed back.
    n = ReadAll(fd_, buffer, size);
    if (n > 0 && !WriteAll(spool_, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return FileStatus::Failed(std::string("no room for a copy of it: ") + std::strerror(errno));
    }
    if (n == 0) at_end_ = true;
  }
  if (n < 0) return FileStatus::Failed(std::strerror(errno));
  got = static_cast<std::size_t>(n);
  next_ += got;
  // size_ is the furthest offset reached, so a pass from offset 0 reads the spool up to there and
  // only then turns back to the source.
  size_ = std::max(size_, next_);
  return {};
}

FileStatus BlockFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  const ssize_t n = PreadAll(spool_ >= 0 ? spool_ : fd_, buffer, size, offset);
  if (n < 0) return FileStatus::Failed(std::strerror(errno));
  // ReadAt needs every byte asked for; PreadAll stopping short means the end of the file came
  // sooner.
  if (static_cast<std::size_t>(n) != size) return FileStatus::Failed("the file shrank while it was read");
  return {};
}

}  // namespace korvel
