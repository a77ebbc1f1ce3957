/*
 * Checks a capture's .forwarded mark and forwards the capture on a thread of the job's own. Start
 * reads the mark to find where the backlog begins, reports how many beacons wait from there, then
 * runs the Forwarder through a relay that passes each event on and keeps the latest counts for
 * JobEnded. Stop asks the forwarder to end and joins the thread.
 */
#include "engine/forward_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "forward/forward_mark.h"

namespace korvel {

namespace {

// The forwarder's events passed on, the last counts kept for the end.
class CountingRelay : public ForwardEvents {
 public:
  explicit CountingRelay(ForwardJobEvents& events) : events_(events) {}
  // Only the counts are kept; if the forwarder never counts, JobEnded gets a default-constructed
  // ForwardCounts.
  void Counts(const ForwardCounts& counts) override {
    last = counts;
    events_.Counts(counts);
  }
  void Unreachable(const std::string& reason, int retry_seconds) override {
    events_.Unreachable(reason, retry_seconds);
  }
  void Refused(std::int64_t unix_ms, long status, const std::string& reason) override {
    events_.Refused(unix_ms, status, reason);
  }
  void Notice(const std::string& text) override { events_.Notice(text); }
  ForwardCounts last;

 private:
  ForwardJobEvents& events_;
};

}  // namespace

MarkCheck CheckForwardMark(const std::string& capture_path) {
  MarkCheck check;
  // The descriptor stays open so that MarkMisfit checks the mark against the very file that fstat
  // described.
  const int fd = ::open(capture_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    check.state = MarkCheck::State::kUnreadable;
    check.message = capture_path + " could not be read: " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return check;
  }
  check.size = static_cast<std::uint64_t>(info.st_size);
  const std::string mark_path = ForwardMarkPath(capture_path);
  std::string error;
  const std::optional<ForwardMark> mark = ReadForwardMark(mark_path, error);
  // kNotAMark comes back as the error text, so it is tested before any other error; otherwise a
  // damaged mark would be reported as unreadable.
  if (error == kNotAMark) {
    // Damaged: only starting over gets past it.
    check.state = MarkCheck::State::kWrong;
    check.message = mark_path + " is " + kNotAMark;
  } else if (!error.empty()) {
    check.state = MarkCheck::State::kUnreadable;
    check.message = mark_path + " could not be read: " + error;
  } else if (!mark) {
    check.state = MarkCheck::State::kNone;
  } else if (const std::string wrong = MarkMisfit(*mark, fd, info, capture_path); !wrong.empty()) {
    check.state = MarkCheck::State::kWrong;
    check.message = mark_path + wrong;
  } else {
    check.state = MarkCheck::State::kValid;
    check.offset = mark->offset;
  }
  ::close(fd);
  return check;
}

bool ForwardJob::Start(const std::string& capture_path, const ForwardOptions& options) {
  if (Running()) return false;
  // A finished job's thread stays joinable until joined, and assigning over a joinable std::thread
  // terminates the program.
  Join();
  // A stop asked of the job before belongs to it, not to this one.
  forwarder_.Rearm();
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this, capture_path, options] {
    const MarkCheck check = CheckForwardMark(capture_path);
    // Every state but kValid counts the waiting beacons from offset 0.
    const std::uint64_t from = check.state == MarkCheck::State::kValid ? check.offset : 0;
    events_.JobStarted(capture_path, CountWaiting(capture_path, from));
    CountingRelay relay(events_);
    const std::string failure = forwarder_.Run(capture_path, options, relay);
    // Read after Run returns, so that JobEnded can tell a stop apart from a natural end.
    const bool stopped = forwarder_.StopRequested();
    running_.store(false, std::memory_order_release);
    events_.JobEnded(capture_path, failure, stopped, relay.last);
  });
  return true;
}

void ForwardJob::Stop() {
  RequestStop();
  Join();
}

void ForwardJob::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvel
