#include "fetch/fetcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "fetch/fetch_journal.h"
#include "fetch/history_file.h"
#include "fetch/page_client.h"
#include "fetch/telemetry_page.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = FetchResult::Outcome;

constexpr std::size_t kShownLocation = 200;

std::string WithDetail(const std::string& text, const std::string& body) {
  const std::string detail = ErrorDetail(body);
  return detail.empty() ? text : text + ": " + detail;
}

// A redirect is not followed (the token would go where it points): the
// message says where, so that SATNOGS_DB_URL can be mended.
std::string Redirected(const std::string& url, const PageAnswer& answer) {
  std::string text = url + " answered " + std::to_string(answer.status);
  if (answer.location.empty()) return text + ", a redirect without a Location; redirects are not followed";
  std::string location = answer.location.substr(0, kShownLocation);
  for (char& c : location) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
  }
  if (answer.location.size() > kShownLocation) location += "...";
  return text + ", a redirect to " + location + "; redirects are not followed: SATNOGS_DB_URL names the endpoint itself";
}

}  // namespace

// One fetch from the history's newest time (or the journal's range).
class Fetcher::Round {
 public:
  Round(Fetcher& fetcher, const FetchOptions& options, FetchEvents& events)
      : fetcher_(fetcher), options_(options), events_(events),
        client_({options.token, options.ca_file, options.user_agent}, fetcher.stop_, fetcher.stop_pipe_[0]) {}

  FetchResult Run(bool& resumed);

 private:
  enum class Got { kPage, kStopped, kEnded, kTryAgain };
  // The history scanned, the journal opened or taken up and the first
  // page's address; false with result_ set when the fetch cannot start.
  bool Begin(HistoryScan& scan, std::string& url, bool& resumed);
  // Every page from `url` on into the journal; false with result_ set when
  // the fetch ends before the last.
  bool FetchPages(std::string url);
  // The answer of `url`, tried again as the limits allow; kEnded with
  // result_ set when the fetch cannot go on.
  Got GetPage(const std::string& url, PageAnswer& answer);
  // What an answer means: a page, a stop, the end (result_ set), or a
  // failure another try may mend, said in `failure` (`throttled` for 429).
  Got Judge(const std::string& url, const PageAnswer& answer, std::string& failure, bool& throttled);
  FetchResult End(Outcome outcome, std::string message);
  // Says a failure once for each change, not for each try.
  void TellTrouble(const std::string& url, const std::string& failure, bool pacing, int wait, int try_number);
  void Progress() {
    progress_.frames = journal_.Frames();
    progress_.newest = journal_.Newest();
    progress_.oldest = journal_.Oldest();
    events_.Progress(progress_);
  }

  Fetcher& fetcher_;
  const FetchOptions& options_;
  FetchEvents& events_;
  PageClient client_;
  FetchJournal journal_;
  FetchProgress progress_;
  FetchResult result_;
  bool throttle_told_ = false;  // the server's limit said once a round
  std::string trouble_told_;    // the failure said for the page being asked
};

FetchResult Fetcher::Round::Run(bool& resumed) {
  result_.journal = JournalPath(options_.history_path);
  HistoryScan scan;
  std::string url;
  if (!Begin(scan, url, resumed) || !FetchPages(url)) return result_;
  if (FileStatus synced = journal_.Sync(true); !synced.ok) {
    return End(Outcome::kFailed, result_.journal + " could not be written: " + synced.reason);
  }
  if (journal_.Frames() == 0 && scan.exists) {
    // Nothing new: the history stays as it is, byte for byte, and so does
    // its inode (a rewrite of a large history costs seconds and disk).
    result_.total = scan.frames + scan.others;
    journal_.Remove();
    result_.outcome = Outcome::kDone;
    return result_;
  }
  std::uint64_t total = 0;
  if (FileStatus merged = MergeHistory(options_.history_path, scan, journal_, total); !merged.ok) {
    return End(Outcome::kFailed, options_.history_path + " could not be written: " + merged.reason);
  }
  result_.added = journal_.Frames();
  result_.total = total;
  journal_.Remove();
  result_.outcome = Outcome::kDone;
  return result_;
}

bool Fetcher::Round::Begin(HistoryScan& scan, std::string& url, bool& resumed) {
  const std::string& path = options_.history_path;
  resumed = false;
  if (FileStatus read = ScanHistory(path, scan); !read.ok) {
    End(Outcome::kFailed, path + " could not be read: " + read.reason);
    return false;
  }
  if (scan.frames == 0 && scan.others > 0) {
    End(Outcome::kFailed, path + " is no SatNOGS export: no line starts \"YYYY-MM-DD HH:MM:SS|\"");
    return false;
  }
  if (scan.ahead > 0) {
    events_.Notice(path + " holds " + std::to_string(scan.ahead) +
                   (scan.ahead == 1 ? " frame" : " frames") + " dated more than a day after this machine's clock; the "
                   "fetch goes on from the newest before " + (scan.ahead == 1 ? "it" : "them") +
                   (scan.newest.empty() ? std::string() : " (" + scan.newest + ")"));
  }
  std::string start;
  if (!scan.newest.empty()) {
    const auto newest = ParseExportTime(scan.newest);
    if (!newest) {
      End(Outcome::kFailed, path + "'s newest time \"" + scan.newest + "\" is no date");
      return false;
    }
    start = IsoTime(*newest);
  }
  std::string discarded;
  if (FileStatus opened = journal_.Open(result_.journal, {options_.norad_id, scan.newest, options_.url}, discarded);
      !opened.ok) {
    End(Outcome::kFailed, result_.journal + " could not be used: " + opened.reason);
    return false;
  }
  if (!discarded.empty()) events_.Notice(result_.journal + " " + discarded + "; the fetch starts anew");
  journal_.SetHeld(std::move(scan.hex_at_newest));
  std::string end;
  if (journal_.Resumed()) {
    resumed = true;
    events_.Notice("going on with the fetch interrupted at " + journal_.Oldest() + " (" +
                   std::to_string(journal_.Frames()) + " frames in " + result_.journal + ")");
    // Second by second, the range to ask for reaches past the oldest frame
    // held: frames of its second that did not come yet must not be missed.
    end = IsoTime(*ParseExportTime(journal_.Oldest()) + std::chrono::seconds(1));
  }
  std::string error;
  url = FirstPageUrl(options_.url, options_.norad_id, start, end, error);
  if (url.empty()) End(Outcome::kFailed, "SATNOGS_DB_URL: " + error);
  return !url.empty();
}

bool Fetcher::Round::FetchPages(std::string url) {
  std::unordered_set<std::string> asked;
  std::string error;
  int going_nowhere = 0;  // pages in a row with no frame older than those held
  Progress();
  while (!url.empty()) {
    if (!asked.insert(url).second) {
      End(Outcome::kFailed, url + ": the next page is one asked for already");
      return false;
    }
    PageAnswer answer;
    const Got got = GetPage(url, answer);
    if (got == Got::kStopped) End(Outcome::kStopped, {});
    if (got != Got::kPage) return false;
    TelemetryPage page;
    std::uint64_t added = 0;
    const std::string oldest_before = journal_.Oldest();
    if (std::string wrong = ParseTelemetryPage(answer.body, answer.link, page); !wrong.empty()) {
      error = url + ": " + wrong;
    } else if (FileStatus written = journal_.Append(page.frames, added); !written.ok) {
      error = result_.journal + " could not be written: " + written.reason;
    } else if (FileStatus synced = journal_.Sync(false); !synced.ok) {
      error = result_.journal + " could not be written: " + synced.reason;
    }
    if (!error.empty()) {
      End(Outcome::kFailed, error);
      return false;
    }
    ++progress_.pages;
    Progress();
    if (page.next.empty()) break;
    // Pages that only repeat what came (links that go round by ever new
    // addresses) would be asked for without end.
    const bool nowhere = added == 0 && std::none_of(page.frames.begin(), page.frames.end(), [&](const FetchedFrame& f) {
      return oldest_before.empty() || f.time < oldest_before;
    });
    going_nowhere = nowhere ? going_nowhere + 1 : 0;
    if (going_nowhere >= kPagesGoingNowhere) {
      End(Outcome::kFailed, url + ": " + std::to_string(kPagesGoingNowhere) +
                                " pages in a row brought only frames fetched already; the pages go round");
      return false;
    }
    const std::string next = NextPageUrl(options_.url, url, page.next, error);
    if (next.empty()) {
      End(Outcome::kFailed, url + ": " + error);
      return false;
    }
    url = next;
  }
  return true;
}

FetchResult Fetcher::Round::End(Outcome outcome, std::string message) {
  result_.outcome = outcome;
  result_.message = std::move(message);
  result_.kept = journal_.Descriptor() >= 0 ? journal_.Frames() : 0;
  if (journal_.Descriptor() >= 0) {
    // Nothing fetched leaves nothing behind.
    if (result_.kept == 0) {
      journal_.Remove();
    } else {
      journal_.Sync(true);
    }
  }
  return result_;
}

Fetcher::Round::Got Fetcher::Round::Judge(const std::string& url, const PageAnswer& answer, std::string& failure,
                                          bool& throttled) {
  switch (answer.kind) {
    case PageAnswer::Kind::kStopped:
      return Got::kStopped;
    case PageAnswer::Kind::kFatal:
      // No try can mend it: the settings or the server must change first.
      End(Outcome::kFailed, url + ": " + answer.reason);
      return Got::kEnded;
    case PageAnswer::Kind::kNoAnswer:
      failure = answer.reason;
      return Got::kTryAgain;
    case PageAnswer::Kind::kAnswered:
      break;
  }
  const long status = answer.status;
  if (status >= 200 && status < 300) return Got::kPage;
  if (status >= 300 && status < 400) {
    End(Outcome::kFailed, Redirected(url, answer));
    return Got::kEnded;
  }
  if (status == 401 || status == 403) {
    const std::string detail = ErrorDetail(answer.body);
    End(Outcome::kRefused,
        "the SatNOGS DB refused the token: " + (detail.empty() ? "answered " + std::to_string(status) : detail));
    return Got::kEnded;
  }
  if (status != 408 && status != 429 && status < 500) {
    End(Outcome::kFailed, WithDetail(url + " answered " + std::to_string(status), answer.body));
    return Got::kEnded;
  }
  throttled = status == 429;
  failure = "answered " + std::to_string(status);
  return Got::kTryAgain;
}

Fetcher::Round::Got Fetcher::Round::GetPage(const std::string& url, PageAnswer& answer) {
  std::string first_failure;
  bool always_the_same = true;
  trouble_told_.clear();
  for (int tries = 1;; ++tries) {
    if (fetcher_.StopRequested()) return Got::kStopped;
    answer = client_.Get(url);
    std::string failure;
    bool throttled = false;
    if (const Got got = Judge(url, answer, failure, throttled); got != Got::kTryAgain) return got;
    if (first_failure.empty()) first_failure = failure;
    always_the_same = always_the_same && failure == first_failure;
    if (tries >= kTries) {
      End(Outcome::kFailed, url + ": " + failure + (always_the_same ? " at each of " : " at the last of ") +
                                std::to_string(kTries) + " tries");
      return Got::kEnded;
    }
    const int wait = WaitAfter(tries, throttled, answer.kind == PageAnswer::Kind::kAnswered ? answer.retry_after_s : -1);
    // A page's first 429 is the server's pace, not a fault.
    const bool pacing = throttled && tries == 1;
    TellTrouble(url, failure, pacing, wait, tries);
    progress_.wait_reason = pacing ? "the server allows about 6 requests a minute"
                                   : failure + ", try " + std::to_string(tries + 1) + " of " + std::to_string(kTries) + " next";
    const bool waited = fetcher_.Pause(wait, options_, progress_, events_);
    progress_.wait_reason.clear();
    if (!waited) return Got::kStopped;
  }
}

void Fetcher::Round::TellTrouble(const std::string& url, const std::string& failure, bool pacing, int wait,
                                 int try_number) {
  if (pacing) {
    // The first time a round meets the limit, and any wait far past the
    // usual pace.
    if (throttle_told_ && wait <= kLongestRetry) return;
    throttle_told_ = true;
    events_.Notice("the server allows about 6 requests a minute: next page in " + std::to_string(wait) + " s");
    return;
  }
  if (failure == trouble_told_) return;
  trouble_told_ = failure;
  events_.Notice(url + ": " + failure + "; trying again in " + std::to_string(wait) + " s (try " +
                 std::to_string(try_number + 1) + " of " + std::to_string(kTries) + ")");
}

int Fetcher::WaitAfter(int try_number, bool throttled, int retry_after_s) {
  int floor = std::min(kFirstRetry << std::min(try_number - 1, 16), kLongestRetry);
  if (throttled) floor = std::max(floor, kThrottledWait);
  return std::min(std::max(floor, retry_after_s), kLongestWait);
}

Fetcher::Fetcher() {
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category());
}

Fetcher::~Fetcher() {
  for (const int fd : stop_pipe_) ::close(fd);
}

void Fetcher::RequestStop() {
  stop_.store(true, std::memory_order_relaxed);
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
}

void Fetcher::Rearm() {
  char bytes[64];
  while (::read(stop_pipe_[0], bytes, sizeof bytes) > 0) {
  }
  stop_.store(false, std::memory_order_relaxed);
}

bool Fetcher::Pause(int units, const FetchOptions& options, FetchProgress& progress, FetchEvents& events) {
  for (int left = units; left > 0; --left) {
    progress.wait_seconds = left;
    events.Progress(progress);
    const auto until = Clock::now() + options.wait_unit;
    while (!StopRequested()) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (ms <= 0) break;
      pollfd p{stop_pipe_[0], POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(ms));
    }
    if (StopRequested()) break;
  }
  progress.wait_seconds = 0;
  return !StopRequested();
}

FetchResult Fetcher::Run(const FetchOptions& options, FetchEvents& events) {
  FetchResult result;
  std::uint64_t added = 0;
  for (int round = 0; round < 2; ++round) {
    bool resumed = false;
    Round fetch(*this, options, events);
    result = fetch.Run(resumed);
    added += result.added;
    if (result.outcome != Outcome::kDone || !resumed) break;
  }
  result.added = added;
  return result;
}

}  // namespace korvel
