/*
 * Sets up forwarding from conf.ini, reports its progress on standard error, and forwards earlier
 * captures one after another. RunForwardFiles feeds each file to a single Forwarder, sending names
 * that end in ".rejected" through RunRejected, with ForwardMessages as the events sink. After each
 * file, CaptureDone folds that file's counts into the totals, so the periodic lines and the final
 * summary cover every capture so far. A stop signal only asks the forwarder to stop. A dry run's
 * request bodies are buffered by DryRunOutput and written to standard output.
 */
#include "app/batch_forward.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/shown_text.h"
#include "export/settings.h"
#include "forward/station.h"
#include "input/write_all.h"
#include "korvel_version.h"

namespace korvel {

namespace {

std::atomic<Forwarder*> stopped_forwarder{nullptr};
// The handler reads this pointer; only a lock-free atomic may be used from a signal handler.
static_assert(std::atomic<Forwarder*>::is_always_lock_free);

// Nothing is restored here: every signal asks for a stop again, and the run ends once the loop
// sees the request.
extern "C" void OnForwardStopSignal(int) {
  const int saved = errno;
  if (Forwarder* forwarder = stopped_forwarder.load()) forwarder->RequestStop();
  errno = saved;
}

// Without SA_RESTART: a wait of the forwarder's ends at once.
void HandleStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnForwardStopSignal;
  sigemptyset(&action.sa_mask);
  // sa_flags stays zero, so the interrupted waits are not restarted, and the other stop signal is
  // not blocked while the handler runs.
  for (const int signal_number : {SIGINT, SIGTERM}) ::sigaction(signal_number, &action, nullptr);
}


std::string Counted(std::uint64_t n, const std::string& one) {
  // "try" is the one word whose plural is not a plain "s": Counted(3, "try") gives "3 tries",
  // Counted(1, "try") "1 try" and Counted(2, "frame") "2 frames".
  if (n != 1 && one == "try") return std::to_string(n) + " tries";
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

bool IsRejectedList(const std::string& path) {
  constexpr std::string_view kEnd = ".rejected";
  // The name must be longer than the suffix, so a file named just ".rejected" is forwarded as a
  // capture.
  return path.size() > kEnd.size() && path.compare(path.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

ForwardCounts Sum(const ForwardCounts& a, const ForwardCounts& b) {
  return {a.forwarded + b.forwarded, a.refused + b.refused, a.untimed + b.untimed, a.waiting + b.waiting};
}

void Say(const std::string& line) { std::cerr << line + "\n" << std::flush; }

// The dry run's bodies, one a line, on standard output; a failed write
// stops the forwarder.
class DryRunOutput {
 public:
  explicit DryRunOutput(Forwarder& forwarder) : forwarder_(forwarder) {}
  void Add(const std::string& body) {
    if (failed_) return;
    text_ += body;
    text_ += '\n';
    // Buffered text goes out once it reaches 64 KiB (1 << 16), so a long dry run is never held in
    // memory whole.
    if (text_.size() >= (std::size_t{1} << 16)) Flush();
  }
  bool Flush() {
    // After a failed write, the error number is kept for Message and the forwarder is asked to
    // stop. The buffer is dropped either way, and every later Add is ignored.
    if (!failed_ && !text_.empty() && !WriteAll(STDOUT_FILENO, text_)) {
      failed_ = true;
      error_ = errno;
      forwarder_.RequestStop();
    }
    text_.clear();
    return !failed_;
  }
  bool Failed() const { return failed_; }
  std::string Message() const { return std::string("standard output could not be written: ") + std::strerror(error_); }

 private:
  Forwarder& forwarder_;
  std::string text_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace

std::optional<int> ForwardSetup(const BatchPlan& plan, ForwardOptions& options) {
  const FoundSettings found = FindProgramSettings();
  const std::string complaint =
      StationFromSettings(found.settings, options.station, std::filesystem::path(found.file).parent_path().string());
  if (!complaint.empty()) {
    Complain((found.found ? Shown(found.file) : Shown(found.file) + " (not there)") + ": " + complaint +
             "; forwarding needs the station's CALLSIGN, LATITUDE, LONGITUDE and NORAD_ID there");
    return 2;
  }
  options.version = std::string(kBatchProgram) + " " + kVersionNumber;
  options.restart = plan.forward_restart;
  options.finish_seconds = kFinishSeconds;
  return std::nullopt;
}

void ForwardMessages::Starting(const ForwardOptions& options) {
  // A dry run is one whose options carry a body callback.
  dry_run_ = static_cast<bool>(options.dry_run);
  Say(dry_run_ ? "dry run: the requests for " + Shown(options.station.url) + " as " + Shown(options.station.callsign) +
                     " on standard output, none sent"
               : "forwarding to " + Shown(options.station.url) + " as " + Shown(options.station.callsign));
}

void ForwardMessages::Counts(const ForwardCounts& counts) {
  // The server has answered when the forwarded and refused counts together grew since the last
  // call; only that ends an unreachable spell.
  const bool answered = counts.forwarded + counts.refused > current_.forwarded + current_.refused;
  current_ = counts;
  if (!unreachable_.empty() && answered) {
    Say("SatNOGS DB reachable again after " + Counted(tries_, "try") + "; forwarding goes on");
    unreachable_.clear();
    tries_ = 0;
  }
  const auto now = std::chrono::steady_clock::now();
  // A dry run gets no periodic counts. Otherwise at most one line goes out per kCountsSeconds,
  // with the clock starting when the messages object is made.
  if (dry_run_ || now - said_at_ < std::chrono::seconds(kCountsSeconds)) return;
  const ForwardCounts total = Sum(done_, current_);
  // A live capture that waits for frames has nothing new to say.
  if (total.waiting == 0 && total == said_) return;
  said_at_ = now;
  said_ = total;
  Say(Text());
}

void ForwardMessages::Unreachable(const std::string& reason, int retry_seconds) {
  // Counted on every call, including a reason already said, so the "reachable again" line reports
  // every failed try.
  ++tries_;
  // One line for each state, not for each try: the tries go on with
  // longer waits, and a server that answers again is said.
  if (reason == unreachable_) return;
  const bool first = unreachable_.empty();
  unreachable_ = reason;
  // The hint of longer waits goes only with the first unreachable line, and only while the retry
  // is still shorter than kLongestRetrySeconds.
  Say("SatNOGS DB unreachable: " + Shown(reason) + "; retrying in " + std::to_string(retry_seconds) + " s" +
      (first && retry_seconds < Forwarder::kLongestRetrySeconds
           ? ", then after longer waits up to " + std::to_string(Forwarder::kLongestRetrySeconds) + " s"
           : ""));
}

void ForwardMessages::Notice(const std::string& text) { Say(Shown(text)); }

void ForwardMessages::Recount(const std::string& capture_path) {
  // Only the waiting count is replaced; the forwarded and refused counts stay as the forwarder
  // last told them.
  current_.waiting = CountWaitingAfterMark(capture_path);
}

void ForwardMessages::Refused(std::int64_t unix_ms, long status, const std::string& reason) {
  Say("SatNOGS DB refused the frame received " + IsoTimeMs(unix_ms) + " (" + std::to_string(status) +
      "): " + Shown(reason));
}

void ForwardMessages::CaptureDone() {
  // Needed after each capture; otherwise the next capture's counts would overwrite current_ and
  // its totals would be lost.
  done_ = Sum(done_, current_);
  current_ = {};
}

void ForwardMessages::Summary() { Say(Text()); }

void ForwardMessages::LiveSummary(const std::string& capture_path) {
  Recount(capture_path);
  Summary();
  const std::uint64_t waiting = Sum(done_, current_).waiting;
  if (waiting > 0) {
    Say(Counted(waiting, "frame") + (waiting == 1 ? " is" : " are") + " waiting in " + Shown(capture_path) + " behind its mark; korvel-batch --forward " +
        Shown(capture_path) + " sends them");
  }
}

std::string ForwardMessages::Text() const {
  const ForwardCounts total = Sum(done_, current_);
  std::string text = dry_run_ ? "dry run: " + Counted(total.forwarded, "request") + " shown, none sent"
                              : "forwarded " + Counted(total.forwarded, "frame") + ", " + std::to_string(total.waiting) +
                                    " waiting, " + std::to_string(total.refused) + " refused";
  if (total.untimed > 0) text += ", " + std::to_string(total.untimed) + " with no reception time";
  return text;
}

int RunForwardFiles(const BatchPlan& plan) {
  ForwardOptions options;
  // A status from setup (2) ends the run before any signal handler is installed.
  if (const auto status = ForwardSetup(plan, options)) return *status;
  Forwarder forwarder;
  DryRunOutput output(forwarder);
  if (plan.forward_dry_run) options.dry_run = [&output](const std::string& body) { output.Add(body); };
  ForwardMessages messages;
  messages.Starting(options);
  // Set before the handlers go in, so a signal during forwarding always finds the forwarder.
  stopped_forwarder = &forwarder;
  HandleStopSignals();
  int status = 0;
  for (const FileEntry& file : plan.files) {
    const std::string failure = IsRejectedList(file.path) ? forwarder.RunRejected(file.path, options, messages)
                                                          : forwarder.Run(file.path, options, messages);
    // Called for a failed capture too, so what it did forward still counts.
    messages.CaptureDone();
    if (!failure.empty()) {
      Complain(Shown(failure));
      // A failed capture sets status 1, but the next capture is still tried unless the loop ends
      // below.
      status = 1;
    }
    // A wrong endpoint or station refuses the next captures too.
    if (!output.Flush() || forwarder.StopRequested() || forwarder.ServerFailed()) break;
  }
  // From here a stop signal finds no forwarder and does nothing.
  stopped_forwarder = nullptr;
  if (output.Failed()) {
    Complain(output.Message());
    status = 1;
  }
  // The totals are said whatever ended the loop.
  messages.Summary();
  return status;
}

}  // namespace korvel
