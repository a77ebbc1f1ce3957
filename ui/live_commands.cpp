// The window's side of a live reception: the Connect to TNC dialog, the
// capture folder, and the reception's records and status onto the browser,
// the chart and the reception's status area. The browser and the exports
// work on what has arrived so far; the message line keeps their messages.
#include <QAction>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "input/tnc_client.h"
#include "ui/channel_chart.h"
#include "ui/forward_controller.h"
#include "ui/live_controller.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

namespace korvel {

namespace {

constexpr int kKissChannel = 3;

}  // namespace

void MainWindow::ConnectToTnc() {
  QDialog dialog(this);
  dialog.setObjectName("ConnectDialog");
  dialog.setWindowTitle("Connect to TNC");
  auto* host = new QLineEdit(settings_.TncHost(), &dialog);
  host->setObjectName("TncHost");
  auto* port = new QSpinBox(&dialog);
  port->setObjectName("TncPort");
  port->setRange(1, 65535);
  port->setValue(settings_.TncPort());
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
  // The batch tool's rules: [::1] as ::1, an address that is not whole
  // refused here, never handed to the resolver.
  std::string parsed;
  if (const std::string wrong = ParseTncHost(chosen.toStdString(), parsed, true); !wrong.empty()) {
    SetStatus("TNC host: " + QString::fromStdString(wrong) + "; not connected");
    return;
  }
  const QString complaint = settings_.RememberTnc(chosen, port->value());
  StartReception(QString::fromStdString(parsed), port->value());
  if (!complaint.isEmpty()) SetStatus(complaint);
}

void MainWindow::StartReception(const QString& host, int port) {
  if (quit_requested_) return;
  loads_->Stop();  // the reception's records take the load's place
  std::optional<ForwardOptions> forward;
  QString complaint;
  if (Forwarding()) {
    ForwardOptions options;
    complaint = forward_->Options(options);
    if (complaint.isEmpty()) {
      forward = std::move(options);
    } else {
      complaint += "; frames are not forwarded";
    }
  }
  const bool forwarded = forward.has_value();
  QString message;
  if (!live_->Start(host, port, message, std::move(forward))) {
    SetStatus(message);
    return;
  }
  // A new set of records as a KISS open command makes: its log goes on.
  live_shown_ = 0;
  ShowCaptions();
  ClearValues();
  connect_tnc_->setEnabled(true);
  disconnect_tnc_->setEnabled(true);
  ScrollChanged();
  FollowHistory(true);  // emptied with the store
  SelectChannel(kKissChannel);
  // The message line spoke of the records that are gone; the area speaks
  // of the reception from now on.
  SetStatus(complaint);
  SetLiveStatus(message, message);
  forward_->ReceptionStarted(CapturePath(), forwarded);
  // What the reception before left unsent goes out beside it.
  if (forwarded) forward_->CatchUp(settings_.CaptureFolder(), CapturePath());
}

bool MainWindow::Receiving() const { return live_->Receiving(); }
const std::string& MainWindow::CapturePath() const { return live_->CapturePath(); }

void MainWindow::Disconnect() { live_->Disconnect(); }

void MainWindow::OpenCaptureFolder() {
  QString message;
  const QString folder = live_->CaptureFolder(message);
  if (folder.isEmpty()) {
    SetStatus(message);
    return;
  }
  if (!open_url_(QUrl::fromLocalFile(folder))) SetStatus(folder + " could not be opened: no file manager answered");
}

void MainWindow::LiveRecords(int /*records*/) {
  // The store may hold more than the event said by now: the browser takes
  // them all. It follows the newest record when the user is on the last
  // one the window showed.
  // "The last one" is the last the browser was given by these events: the
  // bar's maximum may have grown already by another path.
  const int count = state_.engine.Records().RecordCount();
  const int before = live_shown_;
  const bool on_last = before == 0 || record_scroll_->value() >= before;
  live_shown_ = count;
  if (count > before) {
    // One ScrollChanged below, not one per step of the bar.
    const QSignalBlocker blocker(record_scroll_);
    record_scroll_->setEnabled(true);
    record_scroll_->setMaximum(count);
    if (on_last) record_scroll_->setValue(count);
  }
  ScrollChanged();
  if (!live_plot_->isActive() && chart_->RowCount() != count) live_plot_->start();
  FollowHistory(false);
}

void MainWindow::ReceptionEnded(const QString& message, const QString& full, bool failed) {
  live_plot_->stop();
  disconnect_tnc_->setEnabled(false);
  SetLiveStatus(message, full);  // the area keeps it until the next reception
  if (failed) SetStatus(message, full);
  ScrollChanged();
  if (state_.engine.Records().RecordCount() != chart_->RowCount()) LivePlot();
  FollowHistory(true);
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

void MainWindow::SetLiveStatus(const QString& text, const QString& full) {
  link_status_->show();
  link_status_->SetFullText(text);
  FitStatusAreas();
  // A tool tip on show follows the text (the count, the countdown).
  const bool tip_shown = QToolTip::isVisible() && QToolTip::text() == link_status_->toolTip();
  link_status_->setToolTip(full);
  if (tip_shown && link_status_->underMouse()) QToolTip::showText(QCursor::pos(), full, link_status_);
  // A wait counts down until the next attempt, and only while the link is
  // down.
  if (live_->RetrySeconds() <= 0) retry_clock_->stop();
}

}  // namespace korvel
