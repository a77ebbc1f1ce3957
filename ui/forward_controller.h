// Forwarding received frames to the SatNOGS database, the window's side:
// the station's settings turned into the forwarder's options, the state of
// the reception's forwarder and of a capture's forwarding job in one status
// text, and the jobs queued one at a time: captures the user chose, and
// backlogs that earlier receptions left in their captures.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <string>

#include "engine/forward_job.h"

class QTimer;

namespace korvel {

class EngineBridge;
class WindowSettings;

class ForwardController : public QObject, private ForwardJobEvents {
  Q_OBJECT
 public:
  enum class Origin { kUser, kBacklog };

  ForwardController(EngineBridge& bridge, const WindowSettings& settings, QObject* parent = nullptr);
  ~ForwardController() override;

  // "korvel-decoder 0.1": the submissions' version and User-Agent.
  static std::string Version();
  // The forwarder's options from the settings; a message naming the key
  // and the value when one is missing or wrong, else empty.
  QString Options(ForwardOptions& options) const;

  // A reception has started; `forwarded`: the engine forwards its capture.
  void ReceptionStarted(const std::string& capture, bool forwarded);
  // The last reception started forwarding its capture.
  bool ReceptionForwarded() const { return live_shown_; }

  // Forwards `path` from its mark on (from its start with `restart`), now
  // or after the jobs before it. A capture running or queued already is
  // not queued again.
  void Enqueue(const std::string& path, bool restart, Origin origin);
  // The captures in `folder` whose mark is short of their end, oldest
  // first, all but `skip`. Captures without a mark are left alone: they
  // may be older than the user's choice to forward. A mark that is wrong
  // is said on the message line.
  void CatchUp(const std::string& folder, const std::string& skip);
  // The user's job stops (its mark keeps the place) and the user's queued
  // jobs are dropped.
  void CancelUserJobs();
  // The same for the backlogs: forwarding was switched off.
  void CancelBacklog();
  // Every job stopped, a request in flight aborted; returns once the job's
  // thread has ended.
  void StopAll();
  bool JobRunning() const { return job_running_; }
  bool UserJobRunning() const { return job_running_ && job_.origin == Origin::kUser; }
  // The status text as it shows: empty when there is nothing to show.
  const QString& Text() const { return text_; }

 signals:
  // The status area's text (`text` names captures by file name, `full` by
  // path); empty: nothing to show.
  void statusChanged(const QString& text, const QString& full);
  // For the message line: a job's end, a failure that stopped forwarding.
  void message(const QString& text);
  // A job of the user's: its progress (`answered` of `total`), and its end.
  void userProgress(quint64 answered, quint64 total, const QString& text);
  void userJobEnded();
  // A job started or the last one ended.
  void jobRunningChanged(bool running);

 private:
  struct Queued {
    std::string path;
    bool restart = false;
    Origin origin = Origin::kBacklog;
  };
  // What the area says of one forwarder.
  struct State {
    ForwardCounts counts;
    std::string reason;  // the server could not take a frame: why
    int retry_seconds = -1;  // the wait after that; -1: none
    std::string failure;  // what ended it
  };

  // ForwardJobEvents, on the job's thread.
  void JobStarted(const std::string& path, std::uint64_t total) override;
  void Counts(const ForwardCounts& counts) override;
  void Unreachable(const std::string& reason, int retry_seconds) override;
  void JobEnded(const std::string& path, const std::string& failure, bool stopped,
                const ForwardCounts& counts) override;

  void StartNext();
  void OnJobEnded(const std::string& failure, bool stopped, const ForwardCounts& counts);
  void CountDown();
  void Say();
  // `text` with the captures' paths shortened to their file names.
  QString Short(std::string text) const;

  const WindowSettings& settings_;
  ForwardJob runner_{*this};
  std::deque<Queued> queue_;
  bool job_running_ = false;
  struct Job : Queued {
    std::uint64_t total = 0;
    State state;
  } job_;
  std::string job_failure_;  // the last job's failure: shown until the next job of the user's
  std::string job_failure_path_;
  std::string live_capture_;
  bool live_shown_ = false;  // the reception's forwarder has something to say
  State live_;
  QTimer* clock_ = nullptr;  // counts the retries' waits down
  QString text_;
};

}  // namespace korvel
