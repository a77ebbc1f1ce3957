#include "forward/forwarder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "forward/capture_queue.h"
#include "forward/forward_mark.h"
#include "forward/submission_poster.h"
#include "input/write_all.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

// A refused frame's line: "TIME HEX STATUS REASON".
bool AppendRejected(const std::string& path, const QueuedBeacon& beacon, const PostAnswer& answer) {
  const std::string line = IsoTimeMs(beacon.unix_ms) + " " + ContiguousHex(beacon.frame) + " " +
                           std::to_string(answer.status) + " " + answer.reason + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, line);
  return ::close(fd) == 0 && written;
}

}  // namespace

Forwarder::Forwarder() {
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category());
}

Forwarder::~Forwarder() {
  for (const int fd : stop_pipe_) ::close(fd);
}

void Forwarder::RequestStop() {
  stop_.store(true, std::memory_order_relaxed);
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
}

void Forwarder::Rearm() {
  char bytes[64];
  while (::read(stop_pipe_[0], bytes, sizeof bytes) > 0) {
  }
  stop_.store(false, std::memory_order_relaxed);
}

bool Forwarder::Pause(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!StopRequested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p{stop_pipe_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return false;
}

std::uint64_t CountWaiting(const std::string& capture_path, std::uint64_t offset) {
  CaptureQueue queue;
  if (!queue.Open(capture_path, offset).ok) return 0;
  std::uint64_t n = 0;
  while (queue.Next()) ++n;
  return n;
}

std::string Forwarder::Run(const std::string& capture_path, const ForwardOptions& options, ForwardEvents& events) {
  const std::string mark_path = ForwardMarkPath(capture_path);
  CaptureQueue queue;
  struct stat info {};
  if (::stat(capture_path.c_str(), &info) != 0) return capture_path + " could not be read: " + std::strerror(errno);
  // The queue is read back from its mark: only a file on a disk can be.
  // Opening a FIFO would take the frames its reader is waiting for.
  if (!S_ISREG(info.st_mode)) {
    return capture_path + " is no regular file; frames are forwarded from a capture on a disk, read back from its mark";
  }
  const FileIdentity identity{info.st_dev, info.st_ino};
  std::string mark_error;
  const std::optional<ForwardMark> old_mark = ReadForwardMark(mark_path, mark_error);
  if (!mark_error.empty()) return mark_path + " could not be read: " + mark_error;
  ForwardMark mark{0, identity};
  if (old_mark) {
    std::string wrong;
    if (old_mark->capture != identity) {
      wrong = " is for another file than " + capture_path;
    } else if (old_mark->offset > static_cast<std::uint64_t>(info.st_size)) {
      wrong = " points past the end of " + capture_path;
    }
    if (!wrong.empty() && !options.restart) {
      return mark_path + wrong + "; to send the whole capture again, start over (--forward-restart)";
    }
    if (wrong.empty()) mark.offset = old_mark->offset;
  }
  if (const FileStatus opened = queue.Open(capture_path, mark.offset); !opened.ok) {
    return capture_path + " could not be read: " + opened.reason;
  }

  SubmissionPoster poster(options.station, options.version, stop_);
  ForwardCounts counts;
  const auto interval = options.station.rate > 0
                            ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.station.rate))
                            : Clock::duration::zero();
  Clock::time_point last_request{};
  Clock::time_point last_counts = Clock::now();
  Clock::time_point last_sync = Clock::now();
  const auto report = [&](bool always) {
    const auto now = Clock::now();
    if (!always && now - last_counts < std::chrono::milliseconds(kCountsMs)) return;
    last_counts = now;
    counts.untimed = queue.Untimed();
    // From the mark: a beacon in hand waits too until it has its answer.
    counts.waiting = CountWaiting(capture_path, mark.offset);
    events.Counts(counts);
  };
  std::string failure;
  int delay = 1;
  while (!StopRequested()) {
    std::optional<QueuedBeacon> beacon = queue.Next();
    if (!beacon) {
      if (!queue.Status().ok) {
        failure = capture_path + " could not be read: " + queue.Status().reason;
        break;
      }
      if (!options.follow) break;
      report(false);
      Pause(kFollowMs);
      continue;
    }
    const std::string body = SubmissionBody(options.station, beacon->frame, beacon->unix_ms, options.version);
    if (options.dry_run) {
      options.dry_run(body);
      ++counts.forwarded;
      mark.offset = beacon->next_offset;
      continue;
    }
    if (interval > Clock::duration::zero()) {
      const auto wait = last_request + interval - Clock::now();
      if (wait > Clock::duration::zero() &&
          !Pause(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1)) {
        break;
      }
    }
    bool answered = false;
    while (!StopRequested()) {
      last_request = Clock::now();
      const PostAnswer answer = poster.Post(body);
      if (answer.kind == PostAnswer::Kind::kStopped) break;
      if (answer.kind == PostAnswer::Kind::kSent) {
        ++counts.forwarded;
        delay = 1;
        answered = true;
        break;
      }
      if (answer.kind == PostAnswer::Kind::kRefused) {
        ++counts.refused;
        events.Refused(beacon->unix_ms, answer.status, answer.reason);
        if (!AppendRejected(capture_path + ".rejected", *beacon, answer)) {
          failure = capture_path + ".rejected could not be written: " + std::strerror(errno) + "; forwarding stopped";
          break;
        }
        answered = true;
        break;
      }
      const int wait = answer.retry_after_s >= 0 ? std::min(answer.retry_after_s, kLongestRetrySeconds) : delay;
      delay = std::min(delay * 2, kLongestRetrySeconds);
      events.Unreachable(answer.reason, wait);
      if (!Pause(wait * 1000)) break;
    }
    if (!answered) break;
    mark.offset = beacon->next_offset;
    const bool sync = Clock::now() - last_sync >= std::chrono::seconds(1);
    if (const FileStatus written = WriteForwardMark(mark_path, mark, sync); !written.ok) {
      failure = mark_path + " could not be written: " + written.reason + "; forwarding stopped, the frames are kept";
      break;
    }
    if (sync) last_sync = Clock::now();
    report(false);
  }
  if (!options.dry_run && failure.empty()) {
    if (const FileStatus written = WriteForwardMark(mark_path, mark, true); !written.ok) {
      failure = mark_path + " could not be written: " + written.reason + "; forwarding stopped, the frames are kept";
    }
  }
  report(true);
  return failure;
}

}  // namespace korvel
