// korvel-batch --forward: the station from conf.ini, the messages of
// forwarding on standard error, and the forwarding of captures made
// earlier.
#pragma once

#include <chrono>
#include <optional>

#include "app/batch_plan.h"
#include "forward/forwarder.h"

namespace korvel {

// The forwarding options from the conf.ini the window reads too (beside the
// program, else the user's), or the exit status when forwarding cannot
// start: 2, with a message naming the file, the key and the value. A
// reception that ends by itself (--stop-after) gives the frames that wait
// kFinishSeconds to go out.
inline constexpr int kFinishSeconds = 60;
std::optional<int> ForwardSetup(const BatchPlan& plan, ForwardOptions& options);

// What forwarding says on standard error: where it sends, the counts every
// kCountsSeconds while frames wait, a server that could not take a frame
// (once for each reason, and once when it takes frames again, not for
// every try), each frame refused for good, and the totals over every
// capture at the end. Told on one thread at a time.
class ForwardMessages : public ForwardEvents {
 public:
  static constexpr int kCountsSeconds = 10;

  void Starting(const ForwardOptions& options);
  void Counts(const ForwardCounts& counts) override;
  void Unreachable(const std::string& reason, int retry_seconds) override;
  void Refused(std::int64_t unix_ms, long status, const std::string& reason) override;
  void Notice(const std::string& text) override;
  // The capture's frames that wait, counted from its mark: a forwarder
  // that ended early has not seen those that came after.
  void Recount(const std::string& capture_path);
  // A capture is done: its last counts join the totals.
  void CaptureDone();
  // "forwarded 40 frames, 0 waiting, 1 refused": the totals.
  void Summary();
  // After a reception: the totals with the frames that wait counted from
  // the mark (the forwarder may have ended early), and how to send them.
  void LiveSummary(const std::string& capture_path);

 private:
  std::string Text() const;

  bool dry_run_ = false;
  ForwardCounts done_;     // of the captures done
  ForwardCounts current_;  // of the capture in hand
  ForwardCounts said_;     // the totals last said
  std::string unreachable_;  // why the server could not be reached, while it cannot
  std::uint64_t tries_ = 0;  // the tries that failed for it
  std::chrono::steady_clock::time_point said_at_ = std::chrono::steady_clock::now();
};

// korvel-batch --forward FILE...: each capture from its mark until every
// beacon in it has an answer (a capture's .rejected file: its frames sent
// again); 0 then and after SIGINT or SIGTERM (the marks kept), 1 when a
// capture could not be forwarded (a wrong endpoint stops them all) or the
// dry run's standard output could not be written.
int RunForwardFiles(const BatchPlan& plan);

}  // namespace korvel
