/*
 * Keeps the window's forwarding status and runs capture-forwarding jobs one at a time. Enqueue and
 * CatchUp fill a queue that StartNext feeds to runner_. The runner's events arrive on the job's
 * thread and are reposted to this object's thread, where they update job_ and end in OnJobEnded,
 * which starts the next entry. The reception's forwarder reports through EngineBridge signals into
 * live_. Every change goes through Say, which joins the live and job texts and emits them, while
 * clock_ counts retry waits down each second.
 */
#include "ui/forward_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "export/file_identity.h"
#include "forward/station.h"
#include "korvel_version.h"
#include "ui/byte_text.h"
#include "ui/engine_bridge.h"
#include "ui/window_settings.h"

namespace korvel {

namespace {

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The library's reasons start as a sentence of their own ("Couldn't
// connect to server"); in the middle of ours the first word is lower case,
// unless it is an acronym ("HTTP").
std::string MidSentence(std::string reason) {
  // Only an ASCII capital whose next character is not a capital is lowered. "Couldn't connect"
  // becomes "couldn't connect", "HTTP error" stays as it is, and text under two characters is
  // unchanged.
  if (reason.size() >= 2 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

// For example, 12 forwarded, 3 waiting and 0 refused give "forwarded 12, 3 waiting"; refused is
// added only when it is above zero.
std::string CountsText(const ForwardCounts& counts) {
  std::string text = "forwarded " + std::to_string(counts.forwarded) + ", " + std::to_string(counts.waiting) + " waiting";
  if (counts.refused > 0) text += ", " + std::to_string(counts.refused) + " refused";
  return text;
}

// A wait of 0 reads "retrying now"; Say calls this only for waits of 0 or more.
std::string UnreachableText(const std::string& reason, int retry_seconds) {
  return "SatNOGS DB unreachable: " + MidSentence(reason) +
         (retry_seconds > 0 ? "; retrying in " + std::to_string(retry_seconds) + " s" : "; retrying now");
}

}  // namespace

ForwardController::ForwardController(EngineBridge& bridge, const WindowSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  // Started by each unreachable report and stopped by CountDown once no wait is left.
  clock_ = new QTimer(this);
  clock_->setInterval(1000);
  connect(clock_, &QTimer::timeout, this, &ForwardController::CountDown);
  // The reception's forwarder, as the engine tells it.
  connect(&bridge, &EngineBridge::forwardCounted, this, [this](const ForwardCounts& counts) {
    // Counts are dropped while the reception is not shown or after it failed, so a late count
    // cannot cover the failure text. Setting retry_seconds to -1 ends the unreachable text.
    if (!live_shown_ || !live_.failure.empty()) return;
    live_.counts = counts;
    live_.retry_seconds = -1;
    Say();
  });
  connect(&bridge, &EngineBridge::forwardUnreachable, this, [this](const std::string& reason, int retry_seconds) {
    if (!live_shown_ || !live_.failure.empty()) return;
    live_.reason = reason;
    live_.retry_seconds = retry_seconds;
    clock_->start();
    Say();
  });
  connect(&bridge, &EngineBridge::forwardEnded, this, [this](const std::string& failure) {
    // A clean end only clears the wait and redraws, so the last counts stay on show.
    if (!live_shown_) return;
    live_.retry_seconds = -1;
    if (failure.empty()) return Say();
    // It stays on show: no count of this reception comes after it.
    live_.failure = failure;
    emit message(FromNameBytes(failure));
    Say();
  });
}

ForwardController::~ForwardController() {
  queue_.clear();
  runner_.Stop();
}

std::string ForwardController::Version() { return std::string("korvel-decoder ") + kVersionNumber; }

QString ForwardController::Options(ForwardOptions& options) const {
  // Reset first so nothing from the caller's earlier value survives. The station is filled from
  // all settings and the settings file's folder, and any non-empty return is the complaint.
  options = ForwardOptions{};
  options.version = Version();
  return QString::fromStdString(StationFromSettings(
      settings_.All(), options.station, std::filesystem::path(settings_.File()).parent_path().string()));
}

void ForwardController::ReceptionStarted(const std::string& capture, bool forwarded) {
  live_capture_ = capture;
  live_shown_ = forwarded;
  // A new reception clears live_, including a failure, so the last reception's text stops showing.
  live_ = State{};
  Say();
}

void ForwardController::Enqueue(const std::string& path, bool restart, Origin origin) {
  const auto same = [&](const Queued& queued) { return queued.path == path; };
  // Paths are compared as exact strings against the running job and every queued entry.
  if ((job_running_ && job_.path == path) || std::any_of(queue_.begin(), queue_.end(), same)) return;
  queue_.push_back({path, restart, origin});
  // StartNext returns at once while a job runs, so the new entry waits its turn.
  StartNext();
}

void ForwardController::CatchUp(const std::string& folder, const std::string& skip) {
  const QDir dir(FromNameBytes(folder));
  // Oldest first: a backlog goes out in the order it was received.
  const QFileInfoList captures =
      dir.entryInfoList({"*.kss"}, QDir::Files | QDir::Readable, QDir::Time | QDir::Reversed);
  QString wrong;
  int wrong_count = 0;
  // QDir::Time alone sorts newest first; Reversed makes the loop run oldest first.
  for (const QFileInfo& capture : captures) {
    const std::string path = QFile::encodeName(capture.absoluteFilePath()).toStdString();
    // The running reception's capture is skipped.
    if (!skip.empty() && SameFile(path, skip)) continue;
    // A capture is queued only when its mark is valid, lies before the last byte and has waiting
    // frames after it. For example, a 5000-byte capture marked at 4999 has nothing left.
    const MarkCheck check = CheckForwardMark(path);
    // A mark stands at its last frame's closing FEND, which opens the next.
    if (check.state == MarkCheck::State::kValid && check.offset + 1 < check.size &&
        CountWaiting(path, check.offset) > 0) {
      Enqueue(path, false, Origin::kBacklog);
    } else if (check.state == MarkCheck::State::kWrong || check.state == MarkCheck::State::kUnreadable) {
      // Only the first wrong capture's message is kept; the rest are only counted.
      if (wrong_count++ == 0) wrong = FromNameBytes(check.message);
    }
  }
  // Sending a capture again from its start is the user's decision.
  if (wrong_count == 1) {
    emit message(wrong + "; not forwarded (File > Forward capture... asks to start over)");
  } else if (wrong_count > 1) {
    // For example, three wrong captures give the first one's message and ", and 2 more; not
    // forwarded ...".
    emit message(wrong + ", and " + QString::number(wrong_count - 1) +
                 " more; not forwarded (File > Forward capture... asks to start over)");
  }
}

void ForwardController::StartNext() {
  if (job_running_ || queue_.empty()) return;
  const Queued next = queue_.front();
  queue_.pop_front();
  ForwardOptions options;
  // The options are read again when the job starts. A bad station then empties the whole queue,
  // not just this entry.
  if (const QString wrong = Options(options); !wrong.isEmpty()) {
    queue_.clear();
    emit message(wrong + "; nothing forwarded");
    return;
  }
  options.restart = next.restart;
  job_running_ = true;
  // The Queued part is copied into job_, then total and state are reset for the new job.
  static_cast<Queued&>(job_) = next;
  job_.total = 0;
  job_.state = State{};
  // A backlog job leaves the last failure in place; only a job of the user's clears it.
  if (next.origin == Origin::kUser) {
    job_failure_.clear();
    job_failure_path_.clear();
  }
  runner_.Start(next.path, options);
  emit jobRunningChanged(true);
  Say();
}

void ForwardController::CancelUserJobs() {
  std::erase_if(queue_, [](const Queued& queued) { return queued.origin == Origin::kUser; });
  // The running job is only asked to stop, so its end still comes through JobEnded and OnJobEnded.
  if (UserJobRunning()) runner_.RequestStop();
}

void ForwardController::CancelBacklog() {
  std::erase_if(queue_, [](const Queued& queued) { return queued.origin == Origin::kBacklog; });
  if (job_running_ && job_.origin == Origin::kBacklog) runner_.RequestStop();
}

void ForwardController::StopAll() {
  queue_.clear();
  runner_.Stop();
}

// The job's events reach the window's thread in the order they were told;
// the job's thread has ended by the time its end is handled.
void ForwardController::JobStarted(const std::string&, std::uint64_t total) {
  // Each event is posted as a queued call, so job_ and the timer are changed only on this object's
  // thread.
  QMetaObject::invokeMethod(this, [this, total] {
    job_.total = total;
    Say();
  }, Qt::QueuedConnection);
}

void ForwardController::Counts(const ForwardCounts& counts) {
  QMetaObject::invokeMethod(this, [this, counts] {
    job_.state.counts = counts;
    // A count clears the wait, ending the unreachable text for the job.
    job_.state.retry_seconds = -1;
    Say();
  }, Qt::QueuedConnection);
}

void ForwardController::Unreachable(const std::string& reason, int retry_seconds) {
  QMetaObject::invokeMethod(this, [this, reason, retry_seconds] {
    job_.state.reason = reason;
    job_.state.retry_seconds = retry_seconds;
    clock_->start();
    Say();
  }, Qt::QueuedConnection);
}

void ForwardController::JobEnded(const std::string&, const std::string& failure, bool stopped,
                                 const ForwardCounts& counts) {
  QMetaObject::invokeMethod(this, [this, failure, stopped, counts] { OnJobEnded(failure, stopped, counts); },
                            Qt::QueuedConnection);
}

void ForwardController::OnJobEnded(const std::string& failure, bool stopped, const ForwardCounts& counts) {
  // A job whose end arrives while job_running_ is false is ignored.
  if (!job_running_) return;  // StopAll has dropped it
  job_running_ = false;
  // Copied because StartNext below overwrites job_.
  const Job ended = job_;
  const QString name = FromNameBytes(ended.path);
  const bool user = ended.origin == Origin::kUser;
  if (!failure.empty()) {
    job_failure_ = failure;
    job_failure_path_ = ended.path;
    // A wrong endpoint refuses every capture queued after it the same way.
    if (runner_.ServerFailed()) queue_.clear();
    emit message(FromNameBytes(failure));
  } else if (user && stopped) {
    // For example, 40 forwarded and 2 refused of 100 read "stopped after 42 of 100 frames".
    emit message(name + ": forwarding stopped after " + QString::number(counts.forwarded + counts.refused) +
                 " of " + QString::number(ended.total) + " frames; the rest goes from its mark next time");
  } else if (user && ended.total == 0) {
    emit message(name + ": every frame has been forwarded already");
  } else if (user) {
    QString text = name + ": " + QString::number(counts.forwarded) + " frames forwarded to the SatNOGS DB";
    if (counts.refused > 0) {
      text += ", " + QString::number(counts.refused) + " refused (listed in " + name + ".rejected)";
    }
    emit message(text);
  }
  // Emitted before StartNext, so a following user job's progress comes after this end.
  if (user) emit userJobEnded();
  Say();
  StartNext();
  // StartNext emits true itself when it starts another job, so listeners see no false between
  // back-to-back jobs.
  if (!job_running_) emit jobRunningChanged(false);
}

void ForwardController::CountDown() {
  bool waiting = false;
  // Waits of -1 are left alone, and positive ones stop at 0, which reads "retrying now". For
  // example, live at 1 and job at 3 become 0 and 2, and the timer keeps running.
  for (State* state : {&live_, &job_.state}) {
    if (state->retry_seconds > 0) {
      --state->retry_seconds;
      waiting = waiting || state->retry_seconds > 0;
    }
  }
  if (!waiting) clock_->stop();
  Say();
}

void ForwardController::Say() {
  const auto state_text = [](const State& state) {
    // A failure outranks a wait, and a wait outranks the counts.
    if (!state.failure.empty()) return state.failure;
    if (state.retry_seconds >= 0) return UnreachableText(state.reason, state.retry_seconds);
    return CountsText(state.counts);
  };
  std::string live_text, job_text;
  if (live_shown_) live_text = state_text(live_);
  if (job_running_) {
    const State& state = job_.state;
    const std::uint64_t answered = state.counts.forwarded + state.counts.refused;
    std::string progress;
    if (state.retry_seconds >= 0) {
      progress = UnreachableText(state.reason, state.retry_seconds);
    } else {
      progress = "forwarded " + std::to_string(answered) + " of " + std::to_string(job_.total);
      if (state.counts.refused > 0) progress += ", " + std::to_string(state.counts.refused) + " refused";
    }
    job_text = job_.path + ": " + progress;
    if (job_.origin == Origin::kUser) {
      // The total is passed as at least answered, so the bar's maximum never falls below its
      // value.
      emit userProgress(answered, std::max(job_.total, answered), Short(job_text));
    }
  } else {
    // While no job runs, the last job's failure stands in the job's place, empty if there was
    // none.
    job_text = job_failure_;
  }
  // The two texts are joined with " | " only when both are present.
  const std::string full = live_text.empty() || job_text.empty() ? live_text + job_text : live_text + " | " + job_text;
  text_ = Short(full);
  emit statusChanged(text_, FromNameBytes(full));
}

QString ForwardController::Short(std::string text) const {
  // The area names captures by their file names; the tool tip by path.
  for (const std::string* path : {&live_capture_, &job_.path, &job_failure_path_}) {
    if (path->empty()) continue;
    const std::string name = FileName(*path);
    // The search resumes after the inserted name. For example, "/d/a.kss: forwarded 3 of 9"
    // becomes "a.kss: forwarded 3 of 9".
    for (std::size_t at = text.find(*path); at != std::string::npos; at = text.find(*path, at + name.size())) {
      text.replace(at, path->size(), name);
    }
  }
  return FromNameBytes(text);
}

}  // namespace korvel

#include "moc_forward_controller.cpp"
