#include "forward/forwarder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "forward/capture_queue.h"
#include "forward/forward_mark.h"
#include "forward/submission_poster.h"
#include "input/write_all.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr const char* kKept = "; forwarding stopped, the frames are kept";

// A refused frame's line: "TIME HEX STATUS REASON".
std::string RejectedLine(std::int64_t unix_ms, const std::vector<std::uint8_t>& frame, const PostAnswer& answer) {
  return IsoTimeMs(unix_ms) + " " + ContiguousHex(frame) + " " + std::to_string(answer.status) + " " + answer.reason +
         "\n";
}

bool AppendText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text);
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  errno = written ? errno : error;
  return closed && written;
}

// Whether a refusal is about the frame sent rather than about where it went:
// a 400 (or 422) whose body names a field of the submission, as the
// database's do ({"frame": ["..."]}). A proxy's or a wrong address's page
// names none of them.
bool NamesTheFrame(const PostAnswer& answer) {
  if (answer.status != 400 && answer.status != 422) return false;
  std::string body = answer.reason;
  for (char& c : body) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* field : {"frame", "timestamp", "norad", "source", "latitude", "longitude", "locator", "version"}) {
    if (body.find(field) != std::string::npos) return true;
  }
  return false;
}

std::string RefusalText(const PostAnswer& answer) {
  return answer.reason.empty() ? std::to_string(answer.status) : std::to_string(answer.status) + ": " + answer.reason;
}

// One body at a time to the server, with every wait the server or the rate
// asks for: FORWARD_RATE between any two requests, and before a retry the
// back-off of 1, 2, 4 ... s at least, longer when a Retry-After says so, at
// most kLongestRetrySeconds.
class Sender {
 public:
  enum class Outcome { kSent, kRefused, kStopped, kFailed };

  // `before_wait`: told before a retry's wait (a moment to keep the mark).
  Sender(const ForwardOptions& options, const std::atomic<bool>& stop, ForwardEvents& events,
         std::function<bool(int)> pause, std::function<void()> before_wait = {})
      : before_wait_(std::move(before_wait)),
        poster_(options.station, options.version, stop),
        url_(options.station.url),
        events_(events),
        pause_(std::move(pause)),
        interval_(options.station.rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(1.0 / options.station.rate))
                                            : Clock::duration::zero()) {}

  Outcome Send(const std::string& body) {
    for (;;) {
      if (interval_ > Clock::duration::zero() && sent_before_) {
        const auto wait = last_request_ + interval_ - Clock::now();
        if (wait > Clock::duration::zero() &&
            !pause_(static_cast<int>(std::chrono::duration_cast<Milliseconds>(wait).count()) + 1)) {
          return Outcome::kStopped;
        }
      }
      last_request_ = Clock::now();
      sent_before_ = true;
      answer_ = poster_.Post(body);
      switch (answer_.kind) {
        case PostAnswer::Kind::kStopped:
          return Outcome::kStopped;
        case PostAnswer::Kind::kSent:
          Answered();
          return Outcome::kSent;
        case PostAnswer::Kind::kFatal:
          failure_ = "SatNOGS DB at " + url_ + ": " + answer_.reason + kKept;
          return Outcome::kFailed;
        case PostAnswer::Kind::kRefused:
          if (NamesTheFrame(answer_)) {
            Answered();
            return Outcome::kRefused;
          }
          failure_ = "SatNOGS DB at " + url_ + " answered " + RefusalText(answer_) +
                     ": the address (SATNOGS_DB_URL) or a proxy is wrong, not the frame" + kKept;
          return Outcome::kFailed;
        case PostAnswer::Kind::kRetry:
          break;
      }
      const int wait_s = std::min(std::max(delay_s_, answer_.retry_after_s), Forwarder::kLongestRetrySeconds);
      delay_s_ = std::min(delay_s_ * 2, Forwarder::kLongestRetrySeconds);
      retried_ = true;
      const auto interval_ms = std::chrono::duration_cast<Milliseconds>(interval_).count();
      const auto wait_ms = std::max<std::int64_t>(wait_s * 1000LL, interval_ms);
      events_.Unreachable(answer_.reason, static_cast<int>((wait_ms + 999) / 1000));
      if (before_wait_) before_wait_();
      if (!pause_(static_cast<int>(wait_ms))) return Outcome::kStopped;
    }
  }

  const PostAnswer& Answer() const { return answer_; }
  const std::string& Failure() const { return failure_; }
  // The last answer came after tries that failed: told once.
  bool Recovered() { return std::exchange(recovered_, false); }

 private:
  void Answered() {
    delay_s_ = 1;
    recovered_ = std::exchange(retried_, false);
  }

  std::function<void()> before_wait_;
  SubmissionPoster poster_;
  std::string url_;
  ForwardEvents& events_;
  std::function<bool(int)> pause_;
  Clock::duration interval_;
  Clock::time_point last_request_{};
  bool sent_before_ = false;
  int delay_s_ = 1;
  bool retried_ = false;
  bool recovered_ = false;
  PostAnswer answer_;
  std::string failure_;
};

// Refusals held back: a frame refused is set aside only once an answer of
// another kind shows that the server takes others, so that an endpoint
// refusing everything moves no mark.
struct HeldRefusal {
  QueuedBeacon beacon;
  PostAnswer answer;
  std::uint64_t sequence = 0;  // the beacon's place since the run started
};

bool SameRefusal(const PostAnswer& a, const PostAnswer& b) { return a.status == b.status && a.reason == b.reason; }

std::string SameRefusalsText(const std::string& url, const PostAnswer& answer) {
  return "SatNOGS DB at " + url + " refused " + std::to_string(Forwarder::kSameRefusals) +
         " frames in a row for the same reason (" + RefusalText(answer) +
         "): the station's settings or SATNOGS_DB_URL are wrong, not the frames" + kKept;
}

std::string RefusalsText(const std::string& url, const PostAnswer& last) {
  return "SatNOGS DB at " + url + " refused " + std::to_string(Forwarder::kRefusalsInARow) +
         " frames in a row and took none between them (the last: " + RefusalText(last) +
         "): the station's settings or SATNOGS_DB_URL are wrong, not the frames" + kKept;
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

void Forwarder::FinishFollowing() {
  std::unique_lock lock(run_mutex_);
  const auto deadline = Clock::now() + std::chrono::seconds(finish_seconds_);
  // A run that starts only now, or misses the wake, sees the deadline.
  finish_deadline_ns_.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
  finishing_.store(true, std::memory_order_release);
  if (!run_ended_.wait_until(lock, deadline, [this] { return !running_; })) {
    lock.unlock();
    RequestStop();
  }
}

void Forwarder::SetRunning(bool running, int finish_seconds) {
  {
    std::lock_guard lock(run_mutex_);
    running_ = running;
    finish_seconds_ = finish_seconds;
  }
  run_ended_.notify_all();
}

void Forwarder::Rearm() {
  char bytes[64];
  while (::read(stop_pipe_[0], bytes, sizeof bytes) > 0) {
  }
  stop_.store(false, std::memory_order_relaxed);
  finishing_.store(false, std::memory_order_relaxed);
}

bool Forwarder::Pause(int ms) {
  const auto deadline = Clock::now() + Milliseconds(ms);
  while (!StopRequested()) {
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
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

std::uint64_t CountWaitingAfterMark(const std::string& capture_path) {
  const int fd = ::open(capture_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat info {};
  std::uint64_t from = 0;
  std::string error;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const std::optional<ForwardMark> mark = ReadForwardMark(ForwardMarkPath(capture_path), error);
    if (mark && MarkMisfit(*mark, fd, info, capture_path).empty()) from = mark->offset;
  }
  const bool regular = S_ISREG(info.st_mode);
  ::close(fd);
  return regular ? CountWaiting(capture_path, from) : 0;
}

std::string Forwarder::Run(const std::string& capture_path, const ForwardOptions& options, ForwardEvents& events) {
  server_failed_ = false;
  const std::string mark_path = ForwardMarkPath(capture_path);
  ForwardCounts counts;
  // A run that cannot start still says what waits: every beacon after a
  // mark that fits, all of them when it does not.
  const auto cannot_start = [&](std::string why) {
    counts.waiting = CountWaitingAfterMark(capture_path);
    events.Counts(counts);
    return why;
  };
  struct stat info {};
  if (::stat(capture_path.c_str(), &info) != 0) return capture_path + " could not be read: " + std::strerror(errno);
  // The queue is read back from its mark: only a file on a disk can be.
  // Opening a FIFO would take the frames its reader is waiting for.
  if (!S_ISREG(info.st_mode)) {
    return capture_path + " is no regular file; frames are forwarded from a capture on a disk, read back from its mark";
  }
  CaptureQueue queue;
  if (const FileStatus opened = queue.Open(capture_path, 0); !opened.ok) {
    return capture_path + " could not be read: " + opened.reason;
  }
  ::fstat(queue.Descriptor(), &info);  // the file opened, should the name have moved on
  // One forwarder a capture: two would send every frame twice. The lock
  // goes with the open file (a window's, a reception's, another run's);
  // it is not the reception's lock on the capture, which is another kind.
  if (!options.dry_run && ::flock(queue.Descriptor(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return capture_path + " is being forwarded already (by another korvel-batch --forward, a reception's "
                            "--forward or the window); this run leaves it to that one";
    }
  }
  const FileIdentity identity{info.st_dev, info.st_ino};
  std::string mark_error;
  const std::optional<ForwardMark> old_mark = ReadForwardMark(mark_path, mark_error);
  ForwardMark mark{0, identity, std::nullopt};
  if (!mark_error.empty()) {
    if (!options.restart) {
      return cannot_start(mark_path + " could not be read: " + mark_error +
                          "; to send the whole capture again, start over (--forward-restart), which replaces it");
    }
  } else if (old_mark) {
    const std::string wrong = MarkMisfit(*old_mark, queue.Descriptor(), info, capture_path);
    if (!wrong.empty() && !options.restart) {
      return cannot_start(mark_path + wrong + "; to send the whole capture again, start over (--forward-restart)");
    }
    if (wrong.empty()) mark.offset = old_mark->offset;
  }
  queue.Rewind(mark.offset);

  const bool dry = static_cast<bool>(options.dry_run);
  Clock::time_point mark_kept{};
  std::uint64_t kept_offset = ~std::uint64_t{0};
  Clock::time_point last_sync = Clock::now();
  const auto keep_mark = [&](bool sync) -> std::string {
    std::string error;
    std::optional<MarkContent> content = ContentBefore(queue.Descriptor(), mark.offset, error);
    if (!error.empty()) return capture_path + " could not be read: " + error + kKept;
    // Shorter than the mark: truncated under a follower, which sees it next.
    if (!content) return {};
    mark.content = content;
    if (const FileStatus written = WriteForwardMark(mark_path, mark, sync); !written.ok) {
      return mark_path + " could not be written: " + written.reason + kKept;
    }
    mark_kept = Clock::now();
    kept_offset = mark.offset;
    if (sync) last_sync = mark_kept;
    return {};
  };
  // Nothing goes out before the mark can be kept: a folder where it cannot
  // be written would have the first frame sent again on every run.
  if (!dry) {
    if (std::string failure = keep_mark(false); !failure.empty()) return cannot_start(std::move(failure));
  }

  SetRunning(true, options.finish_seconds);
  // The waiting count: the capture counted once from the mark, then only
  // what was added, less the beacons the mark has passed.
  CaptureQueue counter;
  bool counting = counter.OpenSame(queue, mark.offset).ok;
  std::uint64_t counted = 0, sequence = 0, passed = 0;
  Clock::time_point last_counts = Clock::now();
  const auto report = [&](bool always) {
    const auto now = Clock::now();
    if (!always && now - last_counts < Milliseconds(kCountsMs)) return;
    last_counts = now;
    while (counting && counter.Next()) ++counted;
    counts.untimed = queue.Untimed();
    // From the mark: a beacon in hand waits too until it has its answer.
    counts.waiting = counted > passed ? counted - passed : 0;
    events.Counts(counts);
  };

  std::string failure;
  // A wait for the server is a moment to keep what was answered before it
  // (a crash in a long outage then sends nothing twice); a failure to keep
  // it is said when the mark is kept next.
  Sender sender(options, stop_, events, [this](int ms) { return Pause(ms); }, [&] {
    if (!dry && mark.offset != kept_offset) keep_mark(false);
  });
  std::vector<HeldRefusal> held;
  int same_refusals = 0;  // the last refusals held that say the same
  const auto move_mark = [&](std::uint64_t offset, std::uint64_t through) {
    mark.offset = offset;
    passed = through;
  };
  // The refusals held back are refusals of their frames after all.
  const auto set_aside = [&]() -> bool {
    if (held.empty()) return true;
    std::string lines;
    for (const HeldRefusal& h : held) lines += RejectedLine(h.beacon.unix_ms, h.beacon.frame, h.answer);
    if (!AppendText(capture_path + ".rejected", lines)) {
      failure = capture_path + ".rejected could not be written: " + std::strerror(errno) + kKept;
      return false;
    }
    for (const HeldRefusal& h : held) {
      ++counts.refused;
      events.Refused(h.beacon.unix_ms, h.answer.status, h.answer.reason);
    }
    move_mark(held.back().beacon.next_offset, held.back().sequence + 1);
    held.clear();
    return true;
  };
  // A followed capture that shrank, or whose bytes before the mark changed,
  // was rotated (copied and truncated) or replaced: a new capture, from its
  // start. Looked at while it waits for frames, at most every kCountsMs.
  std::uint64_t size_seen = static_cast<std::uint64_t>(info.st_size);
  Clock::time_point last_look = Clock::now();
  const auto replaced = [&]() -> bool {
    struct stat now {};
    if (::fstat(queue.Descriptor(), &now) != 0) return false;
    const auto size = static_cast<std::uint64_t>(now.st_size);
    std::string error;
    const bool shrank = size < queue.Position() || size < mark.offset;
    // Against the bytes the kept mark covers, not those answered since.
    const bool look = !shrank && Clock::now() - last_look >= Milliseconds(kCountsMs);
    if (look) last_look = Clock::now();
    const bool changed = look && !dry && mark.content && ContentBefore(queue.Descriptor(), kept_offset, error) != mark.content;
    if (!shrank && !changed) {
      size_seen = size;
      return false;
    }
    std::string text = capture_path +
                       (shrank ? " shrank to " + std::to_string(size) + " bytes (rotated by copy and truncate?)"
                               : " holds other bytes before its mark (replaced in place?)") +
                       ": forwarded from its start as a new capture";
    const std::uint64_t unsent = size_seen > mark.offset + 1 ? size_seen - mark.offset - 1 : 0;
    if (unsent > 0) {
      text += "; " + std::to_string(unsent) + " bytes after its mark that were not forwarded went with the old content";
    }
    events.Notice(text);
    held.clear();
    queue.Rewind(0);
    counter.Rewind(0);
    counted = sequence = passed = 0;
    mark.offset = 0;
    size_seen = size;
    return true;
  };

  const auto past_finish = [this] {
    return finishing_.load(std::memory_order_acquire) &&
           Clock::now().time_since_epoch().count() >= finish_deadline_ns_.load(std::memory_order_relaxed);
  };
  while (!StopRequested() && !past_finish()) {
    // A backlog that is being sent is looked at too, once a second.
    if (options.follow && !dry && Clock::now() - last_look >= Milliseconds(kCountsMs) && replaced()) {
      if (failure = keep_mark(false); !failure.empty()) break;
    }
    std::optional<QueuedBeacon> beacon = queue.Next();
    if (!beacon) {
      if (!queue.Status().ok) {
        failure = capture_path + " could not be read: " + queue.Status().reason + kKept;
        break;
      }
      // Not followed (or the reception is over): what is held was refused
      // alone or with fewer like it than make a wrong endpoint.
      if (!options.follow || finishing_.load(std::memory_order_relaxed)) {
        set_aside();
        break;
      }
      if (replaced() && !dry) {
        if (failure = keep_mark(false); !failure.empty()) break;
      }
      // Answers made before the capture went quiet are kept at once.
      if (!dry && mark.offset != kept_offset) {
        if (failure = keep_mark(false); !failure.empty()) break;
      }
      report(false);
      Pause(kFollowMs);
      continue;
    }
    const std::uint64_t this_sequence = sequence++;
    const std::string body = SubmissionBody(options.station, beacon->frame, beacon->unix_ms, options.version);
    if (dry) {
      options.dry_run(body);
      ++counts.forwarded;
      move_mark(beacon->next_offset, this_sequence + 1);
      continue;
    }
    const Sender::Outcome outcome = sender.Send(body);
    if (outcome == Sender::Outcome::kStopped) break;
    if (outcome == Sender::Outcome::kFailed) {
      failure = sender.Failure();
      server_failed_ = true;
      break;
    }
    if (outcome == Sender::Outcome::kRefused) {
      // Held until a frame is taken, whatever each refusal says: a server
      // that words every refusal its own way must not empty the queue
      // into the .rejected file either.
      same_refusals = !held.empty() && SameRefusal(held.back().answer, sender.Answer()) ? same_refusals + 1 : 1;
      held.push_back({std::move(*beacon), sender.Answer(), this_sequence});
      if (same_refusals >= kSameRefusals || held.size() >= static_cast<std::size_t>(kRefusalsInARow)) {
        failure = same_refusals >= kSameRefusals ? SameRefusalsText(options.station.url, sender.Answer())
                                                 : RefusalsText(options.station.url, sender.Answer());
        server_failed_ = true;
        held.clear();  // not set aside: they wait behind the mark
        break;
      }
    } else {
      if (!set_aside()) break;
      ++counts.forwarded;
      move_mark(beacon->next_offset, this_sequence + 1);
    }
    if (Clock::now() - mark_kept >= Milliseconds(kMarkMs)) {
      if (failure = keep_mark(Clock::now() - last_sync >= std::chrono::seconds(1)); !failure.empty()) break;
    }
    report(sender.Recovered());
  }
  // The mark where the last answer left it, refusals held back not passed.
  if (!dry) {
    if (std::string kept = keep_mark(true); !kept.empty() && failure.empty()) failure = std::move(kept);
  }
  report(true);
  SetRunning(false);
  return failure;
}

namespace {

// "2019-02-13T10:00:20.002Z" as milliseconds since 1970.
std::optional<std::int64_t> ParseIsoMs(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &year, &month, &day, &hour, &minute, &second, &ms,
                  &used) != 7 ||
      static_cast<std::size_t>(used) != text.size() || text.size() != 24) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const time_t seconds = ::timegm(&tm);
  if (seconds < 0 || IsoTimeMs(seconds * 1000LL + ms) != text) return std::nullopt;
  return seconds * 1000LL + ms;
}

std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2X", &value) != 1 || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// The file whole; none when it could not be read.
std::optional<std::string> ReadWhole(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces `path` by `text` through a new file renamed over it; an empty
// text removes it.
FileStatus Replace(const std::string& path, const std::string& text) {
  if (text.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return FileStatus::Failed(std::strerror(errno));
    return {};
  }
  return ReplaceFileText(path, text, true);
}

}  // namespace

std::string Forwarder::RunRejected(const std::string& rejected_path, const ForwardOptions& options,
                                   ForwardEvents& events) {
  server_failed_ = false;
  std::string error;
  const std::optional<std::string> text = ReadWhole(rejected_path, error);
  if (!text) return rejected_path + " could not be read: " + error;
  struct Line {
    std::string text;  // with its line end
    std::optional<std::int64_t> unix_ms;
    std::vector<std::uint8_t> frame;
  };
  std::vector<Line> lines;
  std::uint64_t unreadable = 0;
  for (std::size_t at = 0; at < text->size();) {
    std::size_t end = text->find('\n', at);
    end = end == std::string::npos ? text->size() : end + 1;
    Line line{text->substr(at, end - at), std::nullopt, {}};
    at = end;
    std::istringstream fields(line.text);
    std::string time, hex;
    fields >> time >> hex;
    const std::optional<std::int64_t> ms = ParseIsoMs(time);
    const std::optional<std::vector<std::uint8_t>> frame = ParseHex(hex);
    if (ms && frame) {
      line.unix_ms = ms;
      line.frame = *frame;
    } else if (line.text.find_first_not_of(" \t\r\n") != std::string::npos) {
      ++unreadable;
    }
    lines.push_back(std::move(line));
  }
  if (unreadable > 0) {
    events.Notice(rejected_path + ": " + std::to_string(unreadable) +
                  " lines are not \"TIME HEX STATUS REASON\"; they stay as they are");
  }

  ForwardCounts counts;
  const auto waiting_from = [&](std::size_t i) {
    std::uint64_t n = 0;
    for (; i < lines.size(); ++i) n += lines[i].unix_ms ? 1 : 0;
    return n;
  };
  counts.waiting = waiting_from(0);
  events.Counts(counts);
  Sender sender(options, stop_, events, [this](int ms) { return Pause(ms); });
  std::string failure;
  std::string kept;  // the lines that stay, in order
  // Refusals held back as in Run: set aside once another answer comes.
  struct Held {
    std::int64_t unix_ms;
    std::string line;
    PostAnswer answer;
  };
  std::vector<Held> held;
  std::size_t held_from = 0;
  const auto set_aside = [&] {
    for (const Held& h : held) {
      ++counts.refused;
      events.Refused(h.unix_ms, h.answer.status, h.answer.reason);
      kept += h.line;
    }
    held.clear();
  };
  std::size_t i = 0;
  for (; i < lines.size() && !StopRequested(); ++i) {
    Line& line = lines[i];
    if (!line.unix_ms) {
      set_aside();
      kept += line.text;
      continue;
    }
    const std::string body = SubmissionBody(options.station, line.frame, *line.unix_ms, options.version);
    if (options.dry_run) {
      options.dry_run(body);
      ++counts.forwarded;
      continue;
    }
    const Sender::Outcome outcome = sender.Send(body);
    if (outcome == Sender::Outcome::kStopped) break;
    if (outcome == Sender::Outcome::kFailed) {
      failure = sender.Failure();
      server_failed_ = true;
      break;
    }
    if (outcome == Sender::Outcome::kRefused) {
      const PostAnswer& answer = sender.Answer();
      if (!held.empty() && !SameRefusal(held.back().answer, answer)) set_aside();
      if (held.empty()) held_from = i;
      held.push_back({*line.unix_ms, RejectedLine(*line.unix_ms, line.frame, answer), answer});
      if (held.size() >= static_cast<std::size_t>(kSameRefusals)) {
        failure = SameRefusalsText(options.station.url, answer);
        server_failed_ = true;
        held.clear();
        i = held_from;  // these lines stay as they were
        break;
      }
    } else {
      set_aside();
      ++counts.forwarded;
    }
    counts.waiting = waiting_from(i + 1) + held.size();
    if (sender.Recovered()) events.Counts(counts);
  }
  if (failure.empty()) set_aside();
  if (options.dry_run) {
    counts.waiting = 0;
    events.Counts(counts);
    return failure;
  }
  i = std::min(i, lines.size()) - (held.empty() ? 0 : held.size());
  counts.waiting = waiting_from(i);
  events.Counts(counts);
  std::string remaining = kept;
  for (std::size_t j = i; j < lines.size(); ++j) remaining += lines[j].text;
  // Lines a forwarder appended while this ran stay too.
  if (const std::optional<std::string> now = ReadWhole(rejected_path, error);
      now && now->size() > text->size() && now->compare(0, text->size(), *text) == 0) {
    remaining += now->substr(text->size());
  }
  if (const FileStatus replaced = Replace(rejected_path, remaining); !replaced.ok && failure.empty()) {
    failure = rejected_path + " could not be written: " + replaced.reason +
              "; it still lists every frame it did, those sent again too";
  }
  return failure;
}

}  // namespace korvel
