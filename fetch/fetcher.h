// Brings a history (a SatNOGS export) up to date from the database's
// telemetry endpoint: it asks for the frames at or after the newest time
// the history holds (all of them for a new one), follows the pages' next
// links as given, keeps every page in the journal beside the history
// (fetch/fetch_journal.h), and replaces the history atomically once the
// last page is in. A fetch that ends early leaves the history as it was
// and the journal for the next one, which goes on from there.
//
// Within the server's limits, and never faster than a floor whatever an
// answer says: every page has ten tries. After a 429 the next try waits 10
// s at least, after no answer, 408 or 5xx 5 s at least; either floor
// doubles with each try of the page, up to 300 s. A Retry-After only
// lengthens a wait, up to an hour. 401 and 403 end the fetch (the token
// refused), as do a 3xx (saying where it points: no redirect is followed),
// any other status, a page that is no page, pages that go round (an
// address asked for already, or ten pages in a row of frames held
// already), and an answer no try can mend
// (a certificate not trusted, a CA file that does not load, an answer over
// the size cap). A fetch that brings nothing new leaves the history
// untouched.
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
  std::string wait_reason;   // while waiting: why ("answered 502, try 3 of 10 next")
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
  // One line worth saying, once for each change: the server's limit met,
  // a page failing (not each of its tries), a journal taken up or started
  // anew.
  virtual void Notice(const std::string& /*text*/) {}
};

class Fetcher {
 public:
  static constexpr int kTries = 10;          // a page's, whatever failed
  static constexpr int kFirstRetry = 5;      // after no answer, 408 or 5xx
  static constexpr int kThrottledWait = 10;  // after a 429: 6 requests a minute
  static constexpr int kLongestRetry = 300;  // the doubling floor's cap
  static constexpr int kLongestWait = 3600;  // a Retry-After's cap
  static constexpr int kPagesGoingNowhere = 10;  // in a row, only frames held: the fetch ends

  // The wait, in wait units, before the try after try `try_number` (1 for
  // the first) of a page failed; `throttled` for a 429, `retry_after_s` the
  // answer's Retry-After or -1.
  static int WaitAfter(int try_number, bool throttled, int retry_after_s);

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
