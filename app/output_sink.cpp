/*
 * Implements the output sinks and the helpers they share: a spool in an unnamed temporary file
 * that keeps bytes until they are copied out, and an open for writing that waits for a FIFO's
 * reader. FileSink writes through a file committed at Finish; DescriptorSink and FifoSink write
 * straight to a descriptor; HeldBackSink spools its bytes and writes them to its descriptor only
 * at Finish; AppendSink appends to a named file or standard output. Each sink keeps its first
 * failure's message and refuses further writes once failed. FileSink and HeldBackSink must be
 * opened before their first Write.
 */
#include "app/output_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "app/batch_options.h"
#include "app/shown_text.h"
#include "input/write_all.h"
#include "input/file_read.h"

namespace korvel {

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

FileStatus Spool::Open() { return OpenUnnamedTemporary(fd_); }

bool Spool::Write(std::string_view bytes) { return WriteAll(fd_, bytes); }

// Reads from offset 0 with pread in 1 MiB pieces, leaving the descriptor's position alone. A
// writer that says no still returns ok, with refused set, so the caller takes the reason from
// errno.
FileStatus Spool::CopyTo(const std::function<bool(std::string_view)>& write, bool& refused) const {
  refused = false;
  std::vector<char> piece(std::size_t{1} << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
    // An interrupted read retries at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileStatus::Failed(std::strerror(errno));
    if (n == 0) return {};
    if (!write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) {
      refused = true;
      return {};
    }
    at += n;
  }
}

int OpenOutput(const std::string& path, int flags, const std::function<void()>& waiting) {
  bool said = false;
  for (;;) {
    // Opened non-blocking so a FIFO without a reader fails with ENXIO instead of hanging; the flag
    // is cleared at once so later writes block as usual.
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK, 0666);
    if (fd >= 0) {
      const int status = ::fcntl(fd, F_GETFL);
      if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        // close may change errno, and the caller's message reads it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
      }
      return fd;
    }
    // ENXIO: a FIFO without a reader (or a device that is not there).
    if (errno != ENXIO || !IsFifo(path)) return -1;
    // The waiting message goes out once; the open is then retried every 50 ms until a reader
    // appears, without a limit.
    if (!said && waiting) waiting();
    said = true;
    const timespec pause{0, 50'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

bool IsFifo(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

void SayWaitingForReader(const std::string& name) {
  std::cerr << std::string(kBatchProgram) + ": waiting for a reader of " + name + ", a FIFO (Ctrl+C ends)\n"
            << std::flush;
}

bool OutputSink::Fail(std::string message) {
  // A later failure keeps the first message but still returns false.
  if (!failed_) message_ = std::move(message);
  failed_ = true;
  return false;
}

bool FileSink::Check(const FileStatus& status) {
  return status.ok || Fail(Shown(path_) + " could not be written: " + status.reason);
}

bool FileSink::Open() {
  file_.emplace(path_);
  return Check(file_->Open());
}

bool FileSink::Write(std::string_view bytes) { return !Failed() && Check(file_->Write(bytes)); }

bool FileSink::Finish() { return !Failed() && Check(file_->Commit()); }

bool DescriptorSink::Write(std::string_view bytes) {
  if (Failed()) return false;
  return WriteAll(fd_, bytes) || Fail(name_ + " could not be written: " + std::strerror(errno));
}

FifoSink::~FifoSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool FifoSink::Open() {
  fd_ = OpenOutput(path_, O_CLOEXEC | O_NOCTTY, [&] { SayWaitingForReader(Shown(path_)); });
  return fd_ >= 0 || Fail(Shown(path_) + " could not be written: " + std::strerror(errno));
}

bool FifoSink::Write(std::string_view bytes) {
  if (Failed()) return false;
  return WriteAll(fd_, bytes) || Fail(Shown(path_) + " could not be written: " + std::strerror(errno));
}

bool HeldBackSink::HoldingFailed(const std::string& reason) {
  return Fail(option_ + " " + name_ + " could not be held back until " + behind_ + " is written: " + reason);
}

bool HeldBackSink::Open() {
  const FileStatus status = spool_.Open();
  return status.ok || HoldingFailed(status.reason);
}

bool HeldBackSink::Write(std::string_view bytes) {
  if (Failed()) return false;
  return spool_.Write(bytes) || HoldingFailed(std::strerror(errno));
}

// A refused copy is a write to the descriptor failing, so errno comes from WriteAll; a failed
// spool read is reported as the holding failing.
bool HeldBackSink::Finish() {
  if (Failed()) return false;
  bool refused = false;
  const FileStatus status = spool_.CopyTo([&](std::string_view piece) { return WriteAll(fd_, piece); }, refused);
  if (refused) return Fail(name_ + " could not be written: " + std::strerror(errno));
  return status.ok || HoldingFailed(status.reason);
}

AppendSink::~AppendSink() {
  // Standard output was never opened here, so it is left open.
  if (fd_ >= 0 && !IsStandardOutput()) ::close(fd_);
}

std::string AppendSink::Name() const { return IsStandardOutput() ? "standard output" : Shown(path_); }

bool AppendSink::Open() {
  if (IsStandardOutput()) {
    fd_ = STDOUT_FILENO;
    return true;
  }
  fd_ = OpenOutput(path_, O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, [&] { SayWaitingForReader(Name()); });
  return fd_ >= 0 || Fail(Name() + " could not be written: " + std::strerror(errno));
}

bool AppendSink::IsFifo() const { return !IsStandardOutput() && korvel::IsFifo(path_); }

bool AppendSink::Write(std::string_view bytes) {
  if (Failed()) return false;
  return WriteAll(fd_, bytes) || Fail(Name() + " could not be written: " + std::strerror(errno));
}

bool AppendSink::HoldsText() const {
  struct stat info {};
  // True only for a regular file that already has bytes; a pipe, a terminal or an empty file gives
  // false.
  return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace korvel
