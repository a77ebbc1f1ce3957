/*
 * Queues text for a descriptor whose reader may stall and hands it on from a thread of its own, so
 * that Write never waits for that reader. Writes to a regular file or block device go straight to
 * the descriptor on the caller's thread instead. Otherwise text collects in the memory_ deque up
 * to kMemoryBytes and beyond that in an unnamed temporary file at [spool_at_, spool_end_). Run
 * takes pieces of at most PIPE_BUF bytes, waits with poll until the descriptor has room, writes,
 * and drops what was taken. Every piece of shared state is guarded by mutex_, and changed_ signals
 * each change. The intended order is Start, then Write, Close, and a wait; the destructor abandons
 * whatever is still unwritten.
 */
#include "app/stream_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "input/file_read.h"
#include "input/write_all.h"

namespace korvel {

namespace {

// What one read of the temporary file moves back to memory.
constexpr std::size_t kRefillBytes = std::size_t{1} << 20;

}  // namespace

StreamWriter::StreamWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat info {};
  // A file on a disk has no reader to wait for: it is written at once. A
  // write of at most PIPE_BUF bytes after poll says a pipe has room never
  // blocks.
  direct_ = ::fstat(fd_, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
  // Set for every descriptor, though only the thread's pieces use it.
  piece_ = PIPE_BUF;
}

StreamWriter::~StreamWriter() {
  // The flag wakes a thread that waits on changed_, and the byte in wake_ wakes one blocked in
  // poll; the thread can be in either wait, so both are needed.
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    thread_.join();
  }
  // fd_ is left open because it stays the caller's.
  for (const int fd : {wake_[0], wake_[1], spool_}) {
    if (fd >= 0) ::close(fd);
  }
}

FileStatus StreamWriter::Start(std::function<void()> failed) {
  failed_call_ = std::move(failed);
  if (direct_) return {};
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return FileStatus::Failed(std::strerror(errno));
  try {
    thread_ = std::thread(&StreamWriter::Run, this);
  } catch (const std::system_error& error) {
    return FileStatus::Failed(error.what());
  }
  return {};
}

// Every caller holds mutex_. It returns true only for the first failure, so failed_call_ runs
// once.
bool StreamWriter::Fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  message_ = std::move(message);
  changed_.notify_all();
  return true;
}

bool StreamWriter::Write(std::string_view text) {
  if (text.empty()) return !Failed();
  bool first_failure = false;
  if (direct_) {
    {
      std::lock_guard lock(mutex_);
      if (failed_) return false;
      // The end is taken before writing so that a partial write can be cut back to it. For
      // example, a 1000-byte file that takes 120 of 300 bytes on a full disk is truncated back to
      // 1000.
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      if (!WriteAll(fd_, text)) {
        const int error = errno;
        if (end >= 0 && ::ftruncate(fd_, end) != 0) {
          // Then the cut line stays; the next run ends it before its own.
        }
        first_failure = Fail(name_ + " could not be written: " + std::strerror(error));
      }
    }
    // Called after the lock is released: failed_call_ may call Failed or Message, which lock the
    // same non-recursive mutex.
    if (first_failure && failed_call_) failed_call_();
    return !first_failure;
  }
  {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    // Once text waits in the file, later text follows it there: order is kept.
    if (spool_at_ == spool_end_ && in_memory_ + text.size() <= kMemoryBytes) {
      memory_.emplace_back(text);
      in_memory_ += text.size();
    } else {
      FileStatus status;
      if (spool_ < 0) status = OpenUnnamedTemporary(spool_);
      for (std::string_view rest = text; status.ok && !rest.empty();) {
        // Written at an explicit offset so that Refill's reads from spool_at_ never move a shared
        // file position.
        const ssize_t n = ::pwrite(spool_, rest.data(), rest.size(), static_cast<off_t>(spool_end_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          status = FileStatus::Failed(std::strerror(n == 0 ? EIO : errno));
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
        spool_end_ += static_cast<std::uint64_t>(n);
      }
      if (!status.ok) {
        first_failure = Fail(name_ + " could not be written: its reader takes nothing and the text waiting for it "
                                     "could not be kept in a temporary file: " + status.reason);
      }
    }
    changed_.notify_all();
  }
  if (first_failure && failed_call_) failed_call_();
  return !first_failure;
}

void StreamWriter::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool StreamWriter::Refill() {
  // At most 1 MiB moves back per call. It runs only when memory is empty, so text in memory is
  // always older than text in the file.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(spool_end_ - spool_at_, kRefillBytes));
  std::string text(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(spool_, text.data() + got, want - got, static_cast<off_t>(spool_at_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(name_ + " could not be written: the text waiting for its reader could not be read back: " +
           std::strerror(n == 0 ? EIO : errno));
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  memory_.push_back(std::move(text));
  in_memory_ += want;
  spool_at_ += want;
  if (spool_at_ == spool_end_) {
    // All of it is in memory: the file starts over, giving its room back.
    spool_at_ = spool_end_ = 0;
    [[maybe_unused]] const int ignored = ::ftruncate(spool_, 0);
  }
  return true;
}

ssize_t StreamWriter::WriteOut(std::string_view text) {
  struct stat info {};
  // Sends to a socket use MSG_NOSIGNAL, so a peer that has gone away gives an error instead of
  // SIGPIPE.
  const bool socket = ::fstat(fd_, &info) == 0 && S_ISSOCK(info.st_mode);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      // A result of -2 tells Run that this call recorded the first failure and must call
      // failed_call_. A result of -1 means the writer was abandoned or had already failed.
      return Fail(name_ + " could not be written: " + std::strerror(errno)) ? -2 : -1;
    }
    // Checked first, so abandonment wins even when the descriptor has room.
    if (fds[1].revents != 0) return -1;
    if (fds[0].revents == 0) continue;
    // An error or a reader gone shows in what write() says.
    const ssize_t n = socket ? ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(fd_, text.data(), text.size());
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    const int error = n == 0 ? EIO : errno;
    std::lock_guard lock(mutex_);
    return Fail(name_ + " could not be written: " + std::strerror(error)) ? -2 : -1;
  }
}

void StreamWriter::Run() {
  std::string piece;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return abandoned_ || failed_ || closed_ || in_memory_ > 0 || spool_end_ > spool_at_;
      });
      if (abandoned_ || failed_) break;
      if (in_memory_ == 0 && spool_end_ > spool_at_ && !Refill()) {
        lock.unlock();
        if (failed_call_) failed_call_();
        break;
      }
      if (in_memory_ == 0) {
        // Closed, and all of it written.
        done_ = true;
        changed_.notify_all();
        return;
      }
      piece.clear();
      // front_at_ skips the part of the oldest string that has already been written; the piece
      // gathers up to piece_ bytes across strings.
      std::size_t at = front_at_;
      for (const std::string& text : memory_) {
        piece.append(text, at, piece_ - piece.size());
        at = 0;
        if (piece.size() == piece_) break;
      }
      // A piece ends at a line end where it can: a program ended at once
      // leaves whole lines in a pipe.
      if (piece.size() < in_memory_ + (spool_end_ - spool_at_)) {
        const std::size_t line_end = piece.rfind('\n');
        if (line_end != std::string::npos) piece.resize(line_end + 1);
      }
    }
    // Written without the lock, so Write keeps appending meanwhile.
    const ssize_t n = WriteOut(piece);
    if (n == -2 && failed_call_) failed_call_();
    if (n < 0) break;
    std::lock_guard lock(mutex_);
    in_memory_ -= static_cast<std::size_t>(n);
    // For example, if the front string has 100 bytes left and n is 150, it is popped, and
    // front_at_ becomes 50 in the next string.
    for (std::size_t taken = static_cast<std::size_t>(n); taken > 0;) {
      const std::size_t rest = memory_.front().size() - front_at_;
      if (taken < rest) {
        front_at_ += taken;
        break;
      }
      taken -= rest;
      memory_.pop_front();
      front_at_ = 0;
    }
    written_ += static_cast<std::uint64_t>(n);
    changed_.notify_all();
  }
  // Also reached after a failure or abandonment, so waiters stop waiting.
  std::lock_guard lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

bool StreamWriter::WaitWritten(std::chrono::milliseconds wait) {
  if (direct_) return true;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Each new byte written restarts the wait, so false means a whole `wait` went by with no
    // progress.
    const std::uint64_t before = written_;
    // Done, also after a failure, once the thread has told of it.
    const bool changed = changed_.wait_for(lock, wait, [&] { return done_ || written_ != before; });
    if (done_) return true;
    if (!changed) return false;
  }
}

bool StreamWriter::WaitWrittenUntil(std::chrono::steady_clock::time_point deadline) {
  if (direct_) return true;
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return done_; });
}

bool StreamWriter::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string StreamWriter::Message() const {
  std::lock_guard lock(mutex_);
  return message_;
}

std::uint64_t StreamWriter::Waiting() const {
  std::lock_guard lock(mutex_);
  return in_memory_ + (spool_end_ - spool_at_);
}

}  // namespace korvel
