// Live reception from a TNC through the engine: the capture named after the
// time, the reception started and ended, and its events as signals on the
// window's thread.
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "engine/engine.h"

namespace korvel {

class EngineBridge;
class HistoryIndex;
class LoadController;
class WindowSettings;

class LiveController : public QObject {
  Q_OBJECT
 public:
  // `history` is told every record the store gets, and emptied with it.
  LiveController(Engine& engine, EngineBridge& bridge, LoadController& loads, const WindowSettings& settings,
                 HistoryIndex& history, QObject* parent = nullptr);

  // A new reception from host:port, as an open command starts a new load:
  // the store emptied, the packet log continued, a new capture file in the
  // capture folder. Reconnects by itself until Disconnect. False, with the
  // status line's text, when the capture cannot be made. With `forward`
  // the engine forwards the capture's frames as they come.
  bool Start(const QString& host, int port, QString& message, std::optional<ForwardOptions> forward = {});
  // Ends the reception; its last events have been handled on return.
  void Disconnect();
  bool Receiving() const { return receiving_; }
  // The capture of the reception running or last run.
  const std::string& CapturePath() const { return capture_path_; }
  // The folder captures go to (CAPTURE_PATH, else the screenshots'), made
  // when missing; empty with `message` saying why when it cannot be.
  QString CaptureFolder(QString& message) const;

  // While the link is down (or the capture's disk is full): the seconds
  // left before the next attempt, as
  // the window's clock counts them; 0 otherwise. The engine says the wait
  // once; CountDown takes a second off and says the new text.
  int RetrySeconds() const;
  void CountDown();

 signals:
  // The reception status area's text for the link: `text` names the
  // capture by its file name, `full` (the tool tip) by its path.
  void statusChanged(const QString& text, const QString& full);
  // The link is down and the engine has started its wait: the window's
  // clock starts counting it down (after this, statusChanged says it).
  void retryWaitStarted();
  void recordsAppended(int records);
  // The reception is over; `message` is the area's last text, `failed`
  // when it ended by a failure (the capture could not be written).
  void ended(const QString& message, const QString& full, bool failed);

 private:
  void OnLinkChanged(const LinkStatus& status);
  void OnEnded(const LinkStatus& status, const std::string& failure);
  void Say(const LinkStatus& status);

  Engine& engine_;
  EngineBridge& bridge_;
  LoadController& loads_;
  const WindowSettings& settings_;
  HistoryIndex& history_;
  std::string capture_path_;
  bool receiving_ = false;
  LinkStatus last_;  // the link's state as the area shows it
};

}  // namespace korvel
