// Brings a history (a SatNOGS export) up to date from the database's
// telemetry endpoint: it asks for the frames at or after the newest time
// the history holds (all of them for a new one), follows the pages' next
// links as given, keeps every page in the journal beside the history
// (fetch/fetch_journal.h), and replaces the history atomically once the
// last page is in. A fetch that ends early leaves the history as it was
// and the journal for the next one, which goes on from there.
//
// Within the server's limits: a 429 waits its Retry-After (10 s without
// one) and goes on; no answer, 408 or 5xx is tried again after 5, 10, 20
// ... up to 300 s, ten tries a page; 401 and 403 end the fetch (the token
// refused), as do any other status and a page that is no page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "fetch/fetch_settings.h"

namespace korvel {

struct FetchOptions {
  std::string history_path;
  std::uint64_t norad_id = 0;
  std::string url{kDefaultDbUrl};
  std::string ca_file;
  std::string token;         // the secret
  std::string user_agent;    // "korvel-batch 0.1"
  // Every wait counts in these: a second, as the server counts. Tests
  // make it shorter.
  std::chrono::milliseconds wait_unit{1000};
};

struct FetchProgress {
  std::uint64_t frames = 0;  // new frames held so far, those of a resumed fetch included
  std::uint64_t pages = 0;   // pages received by this run
  std::string newest;        // of the frames held, "YYYY-MM-DD HH:MM:SS"; empty before the first
  std::string oldest;
  int wait_seconds = 0;      // the wait left, in wait units; 0 while fetching
};

struct FetchResult {
  enum class Outcome { kDone, kStopped, kRefused, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::string message;      // refused or failed: why, one line
  std::uint64_t added = 0;  // new frames in the history
  std::uint64_t total = 0;  // done: the lines the history holds now
  std::uint64_t kept = 0;   // otherwise: frames kept in the journal for the next fetch
  std::string journal;      // the journal's path
};

// Told on the fetching thread.
class FetchEvents {
 public:
  virtual ~FetchEvents() = default;
  // After every page, and every wait unit of a wait.
  virtual void Progress(const FetchProgress& /*progress*/) {}
  // One line worth saying: a wait the server asked for, a try again, a
  // journal taken up or started anew.
  virtual void Notice(const std::string& /*text*/) {}
};

class Fetcher {
 public:
  static constexpr int kTries = 10;
  static constexpr int kFirstRetry = 5;
  static constexpr int kLongestRetry = 300;
  static constexpr int kThrottledWait = 10;  // a 429 without Retry-After

  Fetcher();
  ~Fetcher();
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // The whole fetch. After taking up an interrupted one, a second round
  // fetches what came since it began.
  FetchResult Run(const FetchOptions& options, FetchEvents& events);

  // Ends Run within a moment, a request in flight and a wait too; safe in a
  // signal handler and from any thread.
  void RequestStop();
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // After a stop and before the next Run, on the thread that runs it.
  void Rearm();

 private:
  class Round;
  // Waits `units` wait units, counting down in `progress`; false on a stop.
  bool Pause(int units, const FetchOptions& options, FetchProgress& progress, FetchEvents& events);

  std::atomic<bool> stop_{false};
  int stop_pipe_[2] = {-1, -1};
};

}  // namespace korvel
