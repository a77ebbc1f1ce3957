// Live reception from a TNC through the engine: the capture named after the
// time, the reception started and ended, and its events as signals on the
// window's thread.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "engine/engine.h"

namespace korvel {

class EngineBridge;
class LoadController;
class WindowSettings;

class LiveController : public QObject {
  Q_OBJECT
 public:
  LiveController(Engine& engine, EngineBridge& bridge, LoadController& loads, const WindowSettings& settings,
                 QObject* parent = nullptr);

  // A new reception from host:port, as an open command starts a new load:
  // the store emptied, the packet log continued, a new capture file in the
  // capture folder. Reconnects by itself until Disconnect. False, with the
  // status line's text, when the capture cannot be made.
  bool Start(const QString& host, int port, QString& message);
  // Ends the reception; its last events have been handled on return.
  void Disconnect();
  bool Receiving() const { return receiving_; }
  // The capture of the reception running or last run.
  const std::string& CapturePath() const { return capture_path_; }

 signals:
  // The status line's text for the link: `text` names the capture by its
  // file name, `full` (the tool tip) by its path.
  void statusChanged(const QString& text, const QString& full);
  void recordsAppended(int records);
  // The reception is over; `message` is the status line's last text.
  void ended(const QString& message, const QString& full);

 private:
  void OnLinkChanged(const LinkStatus& status);
  void OnEnded(const LinkStatus& status, const std::string& failure);

  Engine& engine_;
  EngineBridge& bridge_;
  LoadController& loads_;
  const WindowSettings& settings_;
  std::string capture_path_;
  bool receiving_ = false;
};

}  // namespace korvel
