// Forwarding one capture file to the SatNOGS database on a thread of its
// own, beside whatever the engine does: a backlog left in an earlier
// capture, or a capture the user chose. Qt-free; the window turns the
// events into queued signals.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "forward/forwarder.h"

namespace korvel {

// Where a capture's .forwarded mark leaves it, read before a job starts:
// the window asks before starting over, and forwards backlogs on its own
// only from a mark that is right.
struct MarkCheck {
  enum class State {
    kNone,        // no mark: never forwarded
    kValid,       // a mark for this file, within it
    kWrong,       // a mark for another file, other bytes, past the capture's end, or damaged
    kUnreadable,  // the capture or the mark could not be read
  };
  State state = State::kNone;
  std::uint64_t offset = 0;  // kValid: where the next frame starts
  std::uint64_t size = 0;    // the capture's size
  std::string message;       // kWrong, kUnreadable: what is wrong, naming the file
};
MarkCheck CheckForwardMark(const std::string& capture_path);

// Told on the job's thread.
class ForwardJobEvents : public ForwardEvents {
 public:
  // Before the first frame goes out: the beacons it has to send.
  virtual void JobStarted(const std::string& /*capture_path*/, std::uint64_t /*total*/) {}
  // Last: why it could not go on (empty when it ended well or was
  // stopped), whether a stop ended it, and the last counts.
  virtual void JobEnded(const std::string& /*capture_path*/, const std::string& /*failure*/, bool /*stopped*/,
                        const ForwardCounts& /*counts*/) {}
};

class ForwardJob {
 public:
  explicit ForwardJob(ForwardJobEvents& events) : events_(events) {}
  ~ForwardJob() { Stop(); }
  ForwardJob(const ForwardJob&) = delete;
  ForwardJob& operator=(const ForwardJob&) = delete;

  // Forwards `capture_path` from its mark on (from its start with
  // `options.restart` and a wrong mark). False when a job is running.
  bool Start(const std::string& capture_path, const ForwardOptions& options);
  // Asks the job to end; a request in flight is aborted. Any thread.
  void RequestStop() { forwarder_.RequestStop(); }
  // Asks and waits: the mark is where the last answer left it.
  void Stop();
  // From Start until JobEnded has been told.
  bool Running() const { return running_.load(std::memory_order_acquire); }
  // The last job ended on the server's answers (a wrong endpoint): the next
  // captures would fail the same way. Read after its JobEnded.
  bool ServerFailed() const { return forwarder_.ServerFailed(); }

 private:
  void Join();

  ForwardJobEvents& events_;
  Forwarder forwarder_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace korvel
