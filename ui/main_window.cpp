#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QScreen>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRadioButton>
#include <QScrollBar>

#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "ui/channel_chart.h"
#include "ui/file_chooser.h"
#include "ui/forward_controller.h"
#include "ui/history_window.h"
#include "ui/info_window.h"
#include "ui/export_controller.h"
#include "ui/live_controller.h"
#include "ui/load_controller.h"
#include "ui/window_settings.h"

namespace korvel {

MainWindow::MainWindow(WindowState& state, WindowSettings& settings, FileChooser& chooser, QWidget* parent)
    : QMainWindow(parent), state_(state), settings_(settings), chooser_(chooser) {
  BuildLayout();
  loads_ = new LoadController(state_.engine, state_.events, state_.history, this);
  live_ = new LiveController(state_.engine, state_.events, *loads_, settings_, state_.history, this);
  exports_ = new ExportController(state_.engine, state_.locale, *loads_, settings_, shown_,
                                  [this] { return RenderClientArea(); }, this);
  forward_ = new ForwardController(state_.events, settings_, this);
  live_plot_ = new QTimer(this);
  live_plot_->setSingleShot(true);
  live_plot_->setInterval(kLivePlotMs);
  retry_clock_ = new QTimer(this);
  retry_clock_->setInterval(1000);
  open_url_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  ConnectControllers();
  SetStatus(kStartHint);
}

void MainWindow::ConnectControllers() {
  connect(loads_, &LoadController::started, this, &MainWindow::LoadStarted);
  connect(loads_, &LoadController::fileStarting, this, &MainWindow::FileStarting);
  connect(loads_, &LoadController::progress, this, &MainWindow::LoadProgress);
  connect(loads_, &LoadController::fileDone, this, &MainWindow::FileDone);
  connect(loads_, &LoadController::finished, this, &MainWindow::LoadFinished);
  connect(live_, &LiveController::statusChanged, this, &MainWindow::SetLiveStatus);
  connect(live_, &LiveController::recordsAppended, this, &MainWindow::LiveRecords);
  connect(live_, &LiveController::ended, this, &MainWindow::ReceptionEnded);
  connect(live_, &LiveController::retryWaitStarted, retry_clock_, qOverload<>(&QTimer::start));
  connect(retry_clock_, &QTimer::timeout, live_, &LiveController::CountDown);
  connect(live_plot_, &QTimer::timeout, this, &MainWindow::LivePlot);
  connect(exports_, &ExportController::status, this, [this](const QString& text) { SetStatus(text); });
  connect(exports_, &ExportController::reportRunning, this, [this] { SetCommandsEnabled(!loads_->Running()); });
  ConnectForwarding();
  ConnectFetching();
}

MainWindow::~MainWindow() {
  // The engine outlives the window: no event of a job reaches it after this.
  exports_->StopReport();
  forward_->StopAll();
  state_.engine.Stop();
  if (info_window_) delete info_window_;
  if (history_window_) delete history_window_;
  // A converter still at work finishes its picture instead of being killed
  // with the window.
  for (QProcess* converter : findChildren<QProcess*>()) converter->waitForFinished(10000);
}

void MainWindow::InitChannels() {
  if (LoadRunning()) return;
  Disconnect();
  loads_->EmptyStore(false);
  FollowHistory(true);
  ShowCaptions();
}

void MainWindow::ShowCaptions() {
  for (std::size_t i = 0; i < kChannelCount; ++i) {
    shown_.names[i] = ChannelTable[i].caption;
    shown_.units[i] = ChannelTable[i].unit;
  }
  ShowView();
}

void MainWindow::ClearValues() {
  for (std::string& value : shown_.values) value.clear();
  ShowView();
}

void MainWindow::ShowView() {
  for (std::size_t i = 0; i < kChannelCount; ++i) {
    channel_buttons_[i]->setText(FromBytes(shown_.names[i]));
    if (unit_labels_[i] != nullptr) unit_labels_[i]->setText(FromBytes(shown_.units[i]));
    value_boxes_[i]->setText(FromLocaleText(shown_.values[i]));
    value_boxes_[i]->setCursorPosition(0);
  }
  path_label_->setText(FromBytes(shown_.path));
  obc_time_label_->setText(FromLocaleText(shown_.obc_time_caption));
  rx_time_label_->setText(FromBytes(shown_.rx_time));
}

void MainWindow::SetStatus(const QString& text, const QString& tip) {
  status_line_->setText(text);
  status_line_->setToolTip(tip);
}

bool MainWindow::LoadRunning() const { return loads_->Running(); }

void MainWindow::SetValueBoxBackground(int channel, const QColor& colour) {
  QLineEdit* box = value_boxes_[static_cast<std::size_t>(channel)];
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, colour);
  box->setPalette(palette);
}

void MainWindow::SelectChannel(int index) {
  if (index < 0 || index >= kChannelCount) return;
  selected_channel_ = index;
  channel_selected_ = true;
  const auto i = static_cast<std::size_t>(index);
  const std::string_view name = ChannelTable[i].caption;
  const std::string_view unit = ChannelTable[i].unit;
  chart_frame_->setTitle(FromBytes(unit.empty() ? std::string(name) : std::string(name) + " (" + std::string(unit) + ")"));
  PaintValueBoxes();
  // At most one of the 21 buttons is on, whoever selected the channel.
  if (!channel_buttons_[i]->isChecked()) {
    const QSignalBlocker blocker(channel_group_);
    channel_buttons_[i]->setChecked(true);
  }
  ShowRecord();
  PlotChannel(index);
}

void MainWindow::PlotChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount) return;
  // Every file of a load ends with its channel plotted; a load of many files
  // draws the chart at most once a second, and once more at its end.
  if (LoadRunning() && last_plot_.isValid() && last_plot_.elapsed() < 1000) {
    plot_pending_ = true;
    return;
  }
  chart_->Plot(state_.engine.Records(), channel, bars_box_->isChecked());
  last_plot_.start();
  plot_pending_ = false;
}

void MainWindow::ShowInfo() {
  if (!info_window_) {
    info_window_ = new InfoWindow(nullptr);
    // Centred on the screen, like the main window.
    info_window_->move(screen()->availableGeometry().center() - info_window_->rect().center());
  }
  // A minimised Info window comes back, not just to the front of the task bar.
  info_window_->setWindowState(info_window_->windowState() & ~Qt::WindowMinimized);
  info_window_->show();
  info_window_->raise();
  info_window_->activateWindow();
}

void MainWindow::Exit() {
  // Nothing is pending: every output file is written whole by its command
  // (a report being written is cancelled and leaves the old file), and a
  // load or reception ends at its next piece or read.
  quit_requested_ = true;
  exports_->StopReport();
  loads_->Stop();
  // A request in flight is aborted; the marks keep what was answered, the
  // journal the pages fetched.
  forward_->StopAll();
  if (fetching_) state_.engine.Stop();
  Disconnect();
  if (info_window_) info_window_->close();
  if (history_window_) history_window_->close();  // remembers its size
  QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  Exit();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    // The name's bytes as the URL carries them: a name that is not valid in
    // the locale's encoding would not survive a trip through QString.
    if (url.isLocalFile()) {
      paths.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    }
  }
  if (paths.empty()) return;
  event->acceptProposedAction();
  LoadPaths(paths);
}

}  // namespace korvel

#include "moc_main_window.cpp"
