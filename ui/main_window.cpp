#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QScreen>
#include <QCheckBox>
#include <QCloseEvent>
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
#include "ui/info_window.h"

namespace korvel {

namespace {

const QColor kSelectedBackground(255, 255, 192);
const QColor kUnselectedBackground(255, 255, 255);

}  // namespace

MainWindow::MainWindow(WindowState& state, FileChooser& chooser, QWidget* parent)
    : QMainWindow(parent), state_(state), chooser_(chooser) {
  BuildLayout();
}

MainWindow::~MainWindow() {
  if (info_window_) delete info_window_;
  // A converter still at work finishes its picture instead of being killed
  // with the window.
  for (QProcess* converter : findChildren<QProcess*>()) converter->waitForFinished(10000);
}

void MainWindow::InitChannels() {
  state_.decoding.records.Reset();
  for (int i = 0; i < kChannelCount; ++i) {
    option1_[static_cast<std::size_t>(i)]->setText(FromBytes(ChannelTable[static_cast<std::size_t>(i)].caption));
  }
  for (int i = 0; i < kFirstStatusChannel; ++i) {
    label2_[static_cast<std::size_t>(i)]->setText(FromBytes(ChannelTable[static_cast<std::size_t>(i)].unit));
  }
}

void MainWindow::SetValueBoxBackground(int channel, const QColor& colour) {
  QLineEdit* box = text1_[static_cast<std::size_t>(channel)];
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, colour);
  box->setPalette(palette);
}

void MainWindow::SelectChannel(int index) {
  if (index < 0 || index >= kChannelCount) return;
  selected_channel_ = index;
  const auto i = static_cast<std::size_t>(index);
  const QString name = option1_[i]->text();
  const QString unit = label2_[i] != nullptr ? label2_[i]->text() : QString();
  frame1_->setTitle(unit.isEmpty() ? name : name + " (" + unit + ")");
  for (int other = 0; other < kChannelCount; ++other) {
    if (other != index) SetValueBoxBackground(other, kUnselectedBackground);
  }
  SetValueBoxBackground(index, kSelectedBackground);
  // At most one of the 21 buttons is on, whoever selected the channel.
  if (!option1_[i]->isChecked()) {
    const QSignalBlocker blocker(channel_group_);
    option1_[i]->setChecked(true);
  }
  ShowRecord();
  PlotChannel(index);
}

void MainWindow::PlotChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount) return;
  chart_->Plot(state_.decoding.records, channel, check1_->isChecked());
}

void MainWindow::ShowInfo() {
  if (!info_window_) {
    info_window_ = new InfoWindow(nullptr);
    // Centred on the screen, like the main window.
    info_window_->move(screen()->availableGeometry().center() - info_window_->rect().center());
  }
  info_window_->show();
  info_window_->raise();
  info_window_->activateWindow();
}

void MainWindow::Exit() {
  // Nothing is pending: every output file is written whole by its command.
  quit_requested_ = true;
  if (info_window_) info_window_->close();
  QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  Exit();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && !load_running_) event->acceptProposedAction();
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
