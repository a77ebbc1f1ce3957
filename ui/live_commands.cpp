// Live reception from a TNC that serves KISS over TCP: a socket on the UI
// thread feeds the core's reception, which captures every frame and hands
// it to the store as a KISS load would. The browser and the exports work
// on what has arrived so far.
#include <QAction>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>

#include "export/atomic_file.h"
#include "export/settings.h"
#include "input/tnc_client.h"
#include "ui/byte_text.h"
#include "ui/channel_chart.h"
#include "ui/live_session.h"

namespace korvel {

namespace {

constexpr int kKissChannel = 3;

// The reason a socket gives, in the batch tool's words where it has them.
QString SocketReason(const QTcpSocket& socket) {
  switch (socket.error()) {
    case QAbstractSocket::RemoteHostClosedError: return "closed by the TNC";
    case QAbstractSocket::ConnectionRefusedError: return "Connection refused";
    case QAbstractSocket::HostNotFoundError: return "host not found";
    default: return socket.errorString();
  }
}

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

}  // namespace

void MainWindow::ConnectToTnc() {
  if (load_running_) return;
  QDialog dialog(this);
  dialog.setObjectName("ConnectDialog");
  dialog.setWindowTitle("Connect to TNC");
  auto* host = new QLineEdit(tnc_host_, &dialog);
  host->setObjectName("TncHost");
  auto* port = new QSpinBox(&dialog);
  port->setObjectName("TncPort");
  port->setRange(1, 65535);
  port->setValue(tnc_port_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow("Host:", host);
  form->addRow("Port:", port);
  form->addRow(buttons);
  host->selectAll();
  if (dialog.exec() != QDialog::Accepted) return;
  const QString chosen = host->text().trimmed();
  if (chosen.isEmpty()) {
    SetStatus("no TNC host given");
    return;
  }
  const QString complaint = RememberTnc(chosen, port->value());
  StartReception(chosen, port->value());
  if (!complaint.isEmpty()) SetStatus(status_line_->text() + "; " + complaint);
}

QString MainWindow::RememberTnc(const QString& host, int port) {
  tnc_host_ = host;
  tnc_port_ = port;
  if (settings_file_.empty()) return {};
  const QString name = FromNameBytes(settings_file_);
  std::string text;
  QFile file(name);
  if (file.open(QIODevice::ReadOnly)) {
    text = file.read(static_cast<qint64>(kSettingsReadLimit)).toStdString();
    file.close();
  } else if (file.exists()) {
    return name + " could not be read: " + file.errorString();
  }
  text = WithSetting(text, "TNC_HOST", host.toStdString());
  text = WithSetting(text, "TNC_PORT", std::to_string(port));
  QDir().mkpath(QFileInfo(name).absolutePath());
  const FileStatus written = WriteFileAtomically(settings_file_, text);
  if (!written.ok) return name + " could not be written: " + QString::fromLocal8Bit(written.reason.c_str());
  return {};
}

void MainWindow::StartReception(const QString& host, int port) {
  if (load_running_) return;
  Disconnect();
  const std::string folder = CaptureFolder();
  QDir().mkpath(FromNameBytes(folder));
  auto live = std::make_unique<LiveSession>(state_.decoding, state_.load, NewCaptureName(folder));
  if (const FileStatus opened = live->capture.Open(); !opened.ok) {
    SetStatus(FullName(live->capture.Path()) + " could not be written: " +
              QString::fromLocal8Bit(opened.reason.c_str()) + "; not connected");
    return;
  }
  // A new set of records as a KISS open command makes: its log goes on.
  InitChannels();
  ClearValues();
  state_.decoding.records.Reset();
  state_.load.files.Clear();
  state_.load.files.Add(live->capture.Path(), InputKind::kKiss);
  state_.load.current_file = live->capture.Path();
  last_load_ = LoadResult{};
  live->host = host;
  live->port = port;
  live->retry.setSingleShot(true);
  live->connect_timeout.setSingleShot(true);
  live->connect_timeout.setInterval(kConnectTimeoutMs);
  live->plot.setSingleShot(true);
  live->plot.setInterval(kLivePlotMs);
  connect(&live->retry, &QTimer::timeout, this, &MainWindow::TryConnect);
  connect(&live->connect_timeout, &QTimer::timeout, this,
          [this] { LinkDown(QString("no answer within %1 s").arg(kConnectTimeoutMs / 1000)); });
  connect(&live->plot, &QTimer::timeout, this, &MainWindow::LivePlot);
  live_ = std::move(live);
  connect_tnc_->setEnabled(true);
  disconnect_tnc_->setEnabled(true);
  ScrollChanged();
  SelectChannel(kKissChannel);
  TryConnect();
}

void MainWindow::TryConnect() {
  if (!live_) return;
  auto* socket = new QTcpSocket(this);
  socket->setObjectName("TncSocket");
  live_->socket = socket;
  live_->connected = false;
  connect(socket, &QTcpSocket::connected, this, &MainWindow::LinkUp);
  connect(socket, &QTcpSocket::readyRead, this, &MainWindow::LinkData);
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
    if (live_ && live_->socket == socket) LinkDown(SocketReason(*socket));
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    if (live_ && live_->socket == socket) LinkDown("closed by the TNC");
  });
  live_->connect_timeout.start();
  if (live_->down.isEmpty()) SetStatus("connecting to " + live_->Address());
  socket->connectToHost(live_->host, static_cast<quint16>(live_->port));
}

void MainWindow::LinkUp() {
  if (!live_ || !live_->socket) return;
  live_->connect_timeout.stop();
  live_->connected = true;
  live_->down.clear();
  // A TNC that goes silent with the link is found out by the probes.
  EnableKeepAlive(static_cast<int>(live_->socket->socketDescriptor()));
  live_->reception.Connected();
  ShowLiveStatus();
}

void MainWindow::LinkData() {
  if (!live_ || !live_->socket) return;
  const QByteArray bytes = live_->socket->readAll();
  if (bytes.isEmpty()) return;
  const int before = state_.decoding.records.RecordCount();
  const bool on_last = before == 0 || record_scroll_->value() == before;
  const FileStatus captured = live_->reception.Received(
      {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())},
      HostClockMs());
  const int count = state_.decoding.records.RecordCount();
  if (count != before) {
    {
      // One ScrollChanged below, not one per step of the bar.
      const QSignalBlocker blocker(record_scroll_);
      record_scroll_->setEnabled(true);
      record_scroll_->setMaximum(count);
      if (on_last) record_scroll_->setValue(count);
    }
    ScrollChanged();
    if (!live_->plot.isActive()) live_->plot.start();
  }
  if (!captured.ok) {
    // Records that the capture does not hold would be lost with the window.
    const QString message = FullName(live_->capture.Path()) + " could not be written: " +
                            QString::fromLocal8Bit(captured.reason.c_str()) + "; reception stopped";
    Disconnect();
    SetStatus(message);
    return;
  }
  ShowLiveStatus();
}

void MainWindow::LinkDown(const QString& reason) {
  if (!live_ || !live_->socket) return;
  QTcpSocket* socket = live_->socket;
  live_->socket = nullptr;
  live_->connect_timeout.stop();
  // What arrived before the close still counts.
  if (live_->connected && socket->bytesAvailable() > 0) {
    live_->socket = socket;
    LinkData();
    if (!live_) return;
    live_->socket = nullptr;
  }
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  const bool was_connected = live_->connected;
  live_->connected = false;
  const int wait = live_->reception.Lost();
  live_->down = "connection to " + live_->Address() + (was_connected ? " lost: " : " failed: ") + reason +
                QString("; retrying in %1 s").arg(wait);
  live_->retry.start(wait * 1000);
  ShowLiveStatus();
}

void MainWindow::Disconnect() {
  if (!live_) return;
  std::unique_ptr<LiveSession> live = std::move(live_);
  live->retry.stop();
  live->connect_timeout.stop();
  live->plot.stop();
  if (live->socket) {
    QTcpSocket* socket = live->socket;
    socket->disconnect(this);
    // What the TNC sent until now is taken in before the end.
    const QByteArray rest = socket->readAll();
    if (!rest.isEmpty()) {
      live->reception.Received({reinterpret_cast<const std::uint8_t*>(rest.constData()),
                                static_cast<std::size_t>(rest.size())},
                               HostClockMs());
    }
    socket->abort();
    socket->deleteLater();
  }
  live->reception.End();
  disconnect_tnc_->setEnabled(false);
  const int count = state_.decoding.records.RecordCount();
  SetStatus(QString("disconnected from %1, %2 beacons, capture %3")
                .arg(live->Address())
                .arg(live->reception.Counters().beacons)
                .arg(FullName(live->capture.Path())));
  ScrollChanged();
  if (count != chart_->RowCount()) LivePlot();
}

void MainWindow::LivePlot() {
  // The user's zoom stays; a chart that showed every row goes on doing so.
  const int rows = chart_->RowCount();
  const int first = chart_->FirstRowInView();
  const int last = chart_->LastRowInView();
  const bool all = rows == 0 || (first <= 1 && last >= rows);
  PlotChannel(selected_channel_);
  if (!all) chart_->ShowRows(first, last);
  chart_->ShowRecord(record_scroll_->value());
}

void MainWindow::ShowLiveStatus() {
  if (!live_) return;
  if (!live_->down.isEmpty()) {
    SetStatus(live_->down);
  } else if (live_->connected) {
    SetStatus(QString("connected to %1, %2 beacons, capture %3")
                  .arg(live_->Address())
                  .arg(live_->reception.Counters().beacons)
                  .arg(FullName(live_->capture.Path())));
  }
  // The state of the link and the count lead; a long capture name may run
  // off the end.
  status_line_->setCursorPosition(0);
}

}  // namespace korvel
