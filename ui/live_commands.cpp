// The window's side of a live reception: the Connect to TNC dialog, and the
// reception's records and status onto the browser, the chart and the
// status line. The browser and the exports work on what has arrived so far.
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>

#include "ui/channel_chart.h"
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
  const QString complaint = settings_.RememberTnc(chosen, port->value());
  StartReception(chosen, port->value());
  if (!complaint.isEmpty()) SetStatus(status_line_->text() + "; " + complaint, status_line_->toolTip());
}

void MainWindow::StartReception(const QString& host, int port) {
  if (quit_requested_) return;
  loads_->Stop();  // the reception's records take the load's place
  QString message;
  if (!live_->Start(host, port, message)) {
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
  SelectChannel(kKissChannel);
  SetLiveStatus(message, message);
}

bool MainWindow::Receiving() const { return live_->Receiving(); }
const std::string& MainWindow::CapturePath() const { return live_->CapturePath(); }

void MainWindow::Disconnect() { live_->Disconnect(); }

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
}

void MainWindow::ReceptionEnded(const QString& message, const QString& full) {
  live_plot_->stop();
  disconnect_tnc_->setEnabled(false);
  SetStatus(message, full);
  status_line_->setCursorPosition(0);
  ScrollChanged();
  if (state_.engine.Records().RecordCount() != chart_->RowCount()) LivePlot();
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
  SetStatus(text, full);
  // The state of the link and the count lead; a long capture name may run
  // off the end.
  status_line_->setCursorPosition(0);
}

}  // namespace korvel
