// Text for a descriptor whose reader may stall (a pipe, a terminal, a FIFO,
// a socket): whoever produces it appends and goes on at once; a thread of
// the writer's own hands it to the descriptor as fast as the reader takes
// it. A live reception must never wait for the reader of its CSV: the
// capture is written on the same thread and would stop growing. A file on
// a disk has no reader and is written at once, on the producer's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "input/file_status.h"

namespace korvel {

class StreamWriter {
 public:
  // Text waits in memory up to this many bytes, beyond them in an unnamed
  // temporary file: a reader that stalls for hours costs disk, not memory.
  static constexpr std::size_t kMemoryBytes = std::size_t{4} << 20;

  // `fd` stays the caller's and open while the writer lives; `name` is how
  // messages call it ("standard output").
  StreamWriter(int fd, std::string name);
  ~StreamWriter();  // abandons what has not been written
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Starts the thread; it inherits the caller's signal mask. `failed` is
  // called once, on that thread, when the descriptor or the temporary file
  // fails.
  FileStatus Start(std::function<void()> failed);
  // Appends; never waits for the reader. False once the output has failed:
  // it takes nothing more. A file on a disk that takes only part of the
  // text (a full disk) is cut back to where it ended: it keeps whole lines.
  bool Write(std::string_view text);
  // No more text comes: the thread ends once it has written all of it.
  void Close();
  // Until everything has been written or the output failed and told of it
  // (true: the thread has ended), or `wait` passed without any byte taken
  // by the reader (false).
  bool WaitWritten(std::chrono::milliseconds wait);
  // Until everything has been written or the output failed (true), or
  // until `deadline` (false), however fast the reader takes meanwhile.
  bool WaitWrittenUntil(std::chrono::steady_clock::time_point deadline);

  const std::string& Name() const { return name_; }
  bool Failed() const;
  // "<name> could not be written: <reason>" or the like; empty before a failure.
  std::string Message() const;
  // Bytes taken and not yet written.
  std::uint64_t Waiting() const;

 private:
  void Run();
  // Under the lock: moves the oldest text of the temporary file to memory.
  bool Refill();
  bool Fail(std::string message);
  // Hands `text` to the descriptor, waiting with poll for room; the bytes
  // written, or -1 once it failed or was abandoned.
  ssize_t WriteOut(std::string_view text);

  const int fd_;
  const std::string name_;
  bool direct_ = false;    // a file on a disk: no thread
  std::size_t piece_ = 0;  // at most this much a write()
  std::function<void()> failed_call_;
  int wake_[2] = {-1, -1};  // a byte in it: the thread is abandoned
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The oldest text, in the pieces it came in (none is ever copied to grow
  // another); the first from front_at_ on.
  std::deque<std::string> memory_;
  std::size_t front_at_ = 0;
  std::size_t in_memory_ = 0;
  int spool_ = -1;             // the newer text, [spool_at_, spool_end_)
  std::uint64_t spool_at_ = 0;
  std::uint64_t spool_end_ = 0;
  std::uint64_t written_ = 0;  // bytes the reader took: progress
  bool closed_ = false;
  bool done_ = false;
  bool abandoned_ = false;
  bool failed_ = false;
  std::string message_;
};

}  // namespace korvel
