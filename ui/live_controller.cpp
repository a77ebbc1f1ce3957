#include "ui/live_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "export/file_identity.h"
#include "forward/forward_mark.h"
#include "history/history_index.h"

#include "ui/byte_text.h"
#include "ui/engine_bridge.h"
#include "ui/load_controller.h"
#include "ui/window_settings.h"

namespace korvel {

namespace {

// korvel-YYYYMMDD-HHMMSS.kss in `folder` by the UTC clock; a name taken
// already (two receptions in one second) gets "-2", "-3", ...
std::string NewCaptureName(const std::string& folder) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss");
  for (int n = 1;; ++n) {
    const QString name = "korvel-" + stamp + (n == 1 ? QString() : "-" + QString::number(n)) + ".kss";
    const std::string path = folder + QFile::encodeName(name).toStdString();
    if (!QFileInfo::exists(FromNameBytes(path))) return path;
  }
}

// The link's texts name the capture by its full path, as the status line
// names every file.
std::string FullPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error).lexically_normal();
  return error ? path : full.string();
}

QString StatusText(const LinkStatus& status) { return FromNameBytes(status.Text()); }

// The status line names the capture by its file name, which fits; the tool
// tip has the full path.
QString ShortStatusText(LinkStatus status) {
  const std::string name = std::filesystem::path(status.capture_path).filename().string();
  if (!status.capture_path.empty() && status.capture_failure.starts_with(status.capture_path)) {
    status.capture_failure.replace(0, status.capture_path.size(), name);
  }
  status.capture_path = name;
  return StatusText(status);
}

// The capture made empty with a mark at its start before the reception
// writes to it: should the program end before the server has answered
// once, the capture is still known as one to forward, and a later start
// sends it. (The reception appends to the file it finds.) When either
// cannot be made, the reception says why soon enough.
void MarkForForwarding(const std::string& capture) {
  const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return;
  ::close(fd);
  if (const std::optional<FileIdentity> identity = IdentityOf(capture)) {
    WriteForwardMark(ForwardMarkPath(capture), ForwardMark{0, *identity, std::nullopt}, true);
  }
}

}  // namespace

LiveController::LiveController(Engine& engine, EngineBridge& bridge, LoadController& loads,
                               const WindowSettings& settings, HistoryIndex& history, QObject* parent)
    : QObject(parent), engine_(engine), bridge_(bridge), loads_(loads), settings_(settings), history_(history) {
  connect(&bridge_, &EngineBridge::linkChanged, this, &LiveController::OnLinkChanged);
  connect(&bridge_, &EngineBridge::recordsAppended, this, [this](int records, const LinkStatus& status) {
    if (!receiving_) return;
    emit recordsAppended(records);
    Say(status);
  });
  connect(&bridge_, &EngineBridge::receptionEnded, this, &LiveController::OnEnded);
}

bool LiveController::Start(const QString& host, int port, QString& message, std::optional<ForwardOptions> forward) {
  Disconnect();
  loads_.Stop();
  const std::string folder = settings_.CaptureFolder();
  QDir().mkpath(FromNameBytes(folder));
  ReceptionRequest request;
  request.address = {host.toStdString(), static_cast<std::uint16_t>(port)};
  request.capture_path = FullPath(NewCaptureName(folder));
  if (forward) MarkForForwarding(request.capture_path);
  request.forward = std::move(forward);
  request.record_listeners.push_back(&history_);
  const std::string capture = request.capture_path;
  LinkStatus connecting;
  connecting.address = request.address.Text();
  // The store is emptied between the engine's stop and its worker's start;
  // the index is emptied before, while nothing appends.
  engine_.Stop();
  history_.Reset();
  if (const FileStatus opened = engine_.StartReception(std::move(request)); !opened.ok) {
    // The store keeps its records when no reception starts: so does the index.
    const RecordStore& records = engine_.Records();
    for (int record = 1; record <= records.RecordCount(); ++record) history_.Record(records.At(record));
    message = FromNameBytes(capture) + " could not be written: " + QString::fromLocal8Bit(opened.reason.c_str()) +
              "; not connected";
    return false;
  }
  capture_path_ = capture;
  loads_.UseCapture(capture);
  receiving_ = true;
  last_ = connecting;
  message = StatusText(connecting);
  return true;
}

QString LiveController::CaptureFolder(QString& message) const {
  const QString folder = QDir::cleanPath(QDir().absoluteFilePath(FromNameBytes(settings_.CaptureFolder())));
  if (!QDir().mkpath(folder)) {
    message = "could not create the capture folder " + folder;
    return {};
  }
  return folder;
}

int LiveController::RetrySeconds() const {
  return receiving_ && last_.state == LinkState::kDown ? last_.retry_seconds : 0;
}

void LiveController::CountDown() {
  if (RetrySeconds() <= 0) return;
  --last_.retry_seconds;
  Say(last_);
}

void LiveController::Say(const LinkStatus& status) {
  last_ = status;
  emit statusChanged(ShortStatusText(status), StatusText(status));
}

void LiveController::Disconnect() {
  if (!receiving_) return;
  engine_.Stop();
  bridge_.DeliverPending();
}

void LiveController::OnLinkChanged(const LinkStatus& status) {
  // "connecting to" was said when the reception started; a retry keeps the
  // reason of the last failure on show until the link is up.
  if (!receiving_ || status.state == LinkState::kConnecting) return;
  if (status.state == LinkState::kDown) {
    last_ = status;
    emit retryWaitStarted();
  }
  Say(status);
}

void LiveController::OnEnded(const LinkStatus& status, const std::string& failure) {
  if (!receiving_) return;
  receiving_ = false;
  // Records that the capture does not hold would be lost with the window.
  last_ = status;
  if (failure.empty()) {
    emit ended(ShortStatusText(status), StatusText(status), false);
  } else {
    const QString message = FromNameBytes(failure) + "; reception stopped";
    emit ended(message, message, true);
  }
}

}  // namespace korvel

#include "moc_live_controller.cpp"
