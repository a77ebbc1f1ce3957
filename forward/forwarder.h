// Forwards the beacons of a capture to the SatNOGS database, in order, from
// where its mark (forward/forward_mark.h) says on: the capture is the
// queue, so nothing is lost while the server cannot be reached, nor in a
// crash. A live capture is followed as it grows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "forward/station.h"

namespace korvel {

struct ForwardOptions {
  Station station;
  std::string version;  // "korvel-batch 0.1": the submission's version and the User-Agent
  bool follow = false;   // a capture that a reception appends to: wait for more until stopped
  bool restart = false;  // a mark for another file, other bytes or past the capture's end: start over
  // Following: how long FinishFollowing lets the frames that wait go out
  // before forwarding stops; 0 stops at once.
  int finish_seconds = 0;
  // A dry run hands each body here instead of sending it, and keeps no mark.
  std::function<void(const std::string&)> dry_run;
};

struct ForwardCounts {
  std::uint64_t forwarded = 0;  // answered 2xx
  std::uint64_t refused = 0;    // refused for good; in the .rejected file
  std::uint64_t untimed = 0;    // beacons passed over: no timestamp frame before them
  std::uint64_t waiting = 0;    // beacons without an answer yet (the one in hand too), at the last count
  bool operator==(const ForwardCounts&) const = default;
};

// Told on the forwarding thread.
class ForwardEvents {
 public:
  virtual ~ForwardEvents() = default;
  // At most every kCountsMs while frames go out, at once when the server
  // answers again after it could not be reached, and at the end.
  virtual void Counts(const ForwardCounts& /*counts*/) {}
  // The server could not take a frame; the next try comes in `retry_seconds`.
  // Told for every try: a message for people says it once a state.
  virtual void Unreachable(const std::string& /*reason*/, int /*retry_seconds*/) {}
  // The server refused the frame received at `unix_ms` for good (a 400
  // about the frame's data), for `reason`, its answer cut short.
  virtual void Refused(std::int64_t /*unix_ms*/, long /*status*/, const std::string& /*reason*/) {}
  // Something that is no failure but changes what is sent: a followed
  // capture that shrank, a .rejected file's lines that are no frames.
  virtual void Notice(const std::string& /*text*/) {}
};

class Forwarder {
 public:
  static constexpr int kCountsMs = 1000;
  static constexpr int kLongestRetrySeconds = 300;
  static constexpr int kFollowMs = 200;  // how often a followed capture is looked at
  // The mark is kept at most this often while frames go out (and at every
  // end): a crash sends again what was answered since.
  static constexpr int kMarkMs = 250;
  // This many frames in a row refused for one reason: the endpoint or the
  // station is wrong, not the frames.
  static constexpr int kSameRefusals = 3;
  // This many frames in a row refused, whatever each refusal says: the
  // same, since no frame is taken.
  static constexpr int kRefusalsInARow = 10;

  Forwarder();
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Forwards `capture_path` until every beacon in it has an answer (or, when
  // following, until stopped). Returns why it could not go on ("cap.kss.
  // forwarded is for another file ...", a server that refuses every frame),
  // empty when it ended well or was stopped; the frames it could not send
  // wait behind the mark.
  std::string Run(const std::string& capture_path, const ForwardOptions& options, ForwardEvents& events);

  // Sends the frames of a capture's .rejected file again (its lines as the
  // forwarder writes them). The lines sent leave the file, those refused
  // again stay with the new answer, and the file goes once none is left.
  std::string RunRejected(const std::string& rejected_path, const ForwardOptions& options, ForwardEvents& events);

  // Ends Run within a moment, a request in flight too; safe in a signal
  // handler and from any thread.
  void RequestStop();
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // From another thread, when the reception a followed capture comes from
  // has ended: Run ends once every beacon in the capture has its answer,
  // or is stopped after the options' finish_seconds. Returns when Run has
  // ended (or was not running).
  void FinishFollowing();
  // After a stop and before the next Run, on the thread that runs it.
  void Rearm();
  // The last run ended because of the server's answers (a wrong endpoint,
  // an answer no retry mends, every frame refused): no other capture can
  // be sent either until the settings are mended.
  bool ServerFailed() const { return server_failed_; }

 private:
  // Waits `ms` or until a stop; false on a stop.
  bool Pause(int ms);
  void SetRunning(bool running, int finish_seconds = 0);

  std::atomic<bool> stop_{false};
  std::atomic<bool> finishing_{false};
  std::atomic<std::int64_t> finish_deadline_ns_{0};  // steady clock
  int stop_pipe_[2] = {-1, -1};
  std::mutex run_mutex_;
  std::condition_variable run_ended_;
  bool running_ = false;
  bool server_failed_ = false;
  int finish_seconds_ = 0;
};

// The beacons with a reception time in `capture_path` from `offset` on.
std::uint64_t CountWaiting(const std::string& capture_path, std::uint64_t offset);
// The beacons that wait in `capture_path`: after its mark when the mark
// fits the capture, else all of them (nothing can be said sent).
std::uint64_t CountWaitingAfterMark(const std::string& capture_path);

}  // namespace korvel
