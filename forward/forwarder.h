// Forwards the beacons of a capture to the SatNOGS database, in order, from
// where its mark (forward/forward_mark.h) says on: the capture is the
// queue, so nothing is lost while the server cannot be reached, nor in a
// crash. A live capture is followed as it grows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "forward/station.h"

namespace korvel {

struct ForwardOptions {
  Station station;
  std::string version;  // "korvel-batch 0.1": the submission's version and the User-Agent
  bool follow = false;   // a capture that a reception appends to: wait for more until stopped
  bool restart = false;  // a mark for another file or past the capture's end: start over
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
  // At most every kCountsMs while frames go out, and at the end.
  virtual void Counts(const ForwardCounts& /*counts*/) {}
  // The server could not take a frame; the next try comes in `retry_seconds`.
  virtual void Unreachable(const std::string& /*reason*/, int /*retry_seconds*/) {}
  // The server refused the frame received at `unix_ms` for good (a 4xx),
  // for `reason`, its answer cut short.
  virtual void Refused(std::int64_t /*unix_ms*/, long /*status*/, const std::string& /*reason*/) {}
};

class Forwarder {
 public:
  static constexpr int kCountsMs = 1000;
  static constexpr int kLongestRetrySeconds = 300;
  static constexpr int kFollowMs = 200;  // how often a followed capture is looked at

  Forwarder();
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Forwards `capture_path` until every beacon in it has an answer (or, when
  // following, until stopped). Returns why it could not go on ("cap.kss.
  // forwarded is for another file ..."), empty when it ended well or was
  // stopped. The mark is kept after every answer.
  std::string Run(const std::string& capture_path, const ForwardOptions& options, ForwardEvents& events);

  // Ends Run within a moment, a request in flight too; safe in a signal
  // handler and from any thread.
  void RequestStop();
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // After a stop and before the next Run, on the thread that runs it.
  void Rearm();

 private:
  // Waits `ms` or until a stop; false on a stop.
  bool Pause(int ms);

  std::atomic<bool> stop_{false};
  int stop_pipe_[2] = {-1, -1};
};

// The beacons with a reception time in `capture_path` from `offset` on.
std::uint64_t CountWaiting(const std::string& capture_path, std::uint64_t offset);

}  // namespace korvel
