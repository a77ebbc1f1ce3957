// The window's side of forwarding frames to the SatNOGS database: the
// Station dialog, the forwarding switch, Forward capture... with its
// progress, and the forwarders' part of the status bar.
#include <QAction>
#include <QCursor>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>
#include <QToolTip>
#include <algorithm>

#include "engine/forward_job.h"
#include "export/file_identity.h"
#include "ui/byte_text.h"
#include "ui/file_chooser.h"
#include "ui/forward_controller.h"
#include "ui/live_controller.h"
#include "ui/main_window.h"
#include "ui/station_dialog.h"
#include "ui/window_settings.h"

namespace korvel {

void MainWindow::ConnectForwarding() {
  ask_restart_ = [this](const QString& question) {
    QMessageBox box(QMessageBox::Question, "Forward capture", question, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("RestartQuestion");
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  connect(forward_, &ForwardController::statusChanged, this, &MainWindow::SetForwardStatus);
  connect(forward_, &ForwardController::message, this, [this](const QString& text) { SetStatus(text, text); });
  connect(forward_, &ForwardController::userProgress, this, &MainWindow::ShowForwardProgress);
  connect(forward_, &ForwardController::userJobEnded, this, [this] {
    if (forward_progress_) delete forward_progress_.data();
  });
  // One job at a time: a capture chosen meanwhile would wait unseen.
  connect(forward_, &ForwardController::jobRunningChanged, this,
          [this](bool running) { forward_capture_->setEnabled(!running); });
}

bool MainWindow::Forwarding() const { return forward_toggle_->isChecked(); }

bool MainWindow::EditStation(const QString& complaint) {
  StationDialog dialog(settings_, this);
  dialog.ShowMessage(complaint);
  return dialog.exec() == QDialog::Accepted;
}

void MainWindow::SetForwarding(bool on) {
  const QSignalBlocker blocker(forward_toggle_);
  forward_toggle_->setChecked(false);
  ForwardOptions options;
  if (on) {
    // Without a station nothing can be sent: it is asked for first.
    if (const QString wrong = forward_->Options(options); !wrong.isEmpty()) {
      if (!EditStation(wrong) || !forward_->Options(options).isEmpty()) {
        SetStatus(wrong + "; frames are not forwarded", wrong);
        return;
      }
    }
  }
  forward_toggle_->setChecked(on);
  QString text;
  const bool live_forwarded = Receiving() && forward_->ReceptionForwarded();
  if (on) {
    forward_->CatchUp(settings_.CaptureFolder(), Receiving() ? CapturePath() : std::string());
    // The engine forwards a reception from its start: the one running
    // goes on as it began.
    text = Receiving() ? "Frames are forwarded to the SatNOGS DB from the next connection on"
                       : "Frames are forwarded to the SatNOGS DB";
  } else {
    forward_->CancelBacklog();
    text = live_forwarded ? "Frames are not forwarded from the next connection on; this reception's go on until Disconnect"
                          : "Frames are not forwarded";
  }
  if (const QString failed = settings_.Remember({{"FORWARD", on ? "1" : "0"}}); !failed.isEmpty()) {
    text += " (not remembered: " + failed + ")";
  }
  SetStatus(text, text);
}

void MainWindow::ForwardCapture() {
  if (forward_->JobRunning()) return;  // the menu item is greyed out meanwhile
  ForwardOptions options;
  if (const QString wrong = forward_->Options(options); !wrong.isEmpty()) {
    if (!EditStation(wrong) || !forward_->Options(options).isEmpty()) {
      SetStatus(wrong + "; nothing forwarded", wrong);
      return;
    }
  }
  const ChooserResult chosen = chooser_.ChooseFiles(this, "KISS captures (*.kss);;All Files (*)");
  if (chosen.outcome != ChooserResult::Outcome::kChosen) return;
  for (const QString& name : chosen.paths) {
    const std::string path = QFile::encodeName(name).toStdString();
    if (Receiving() && forward_->ReceptionForwarded() && SameFile(path, CapturePath())) {
      SetStatus(name + " is being forwarded by the reception");
      continue;
    }
    const MarkCheck check = CheckForwardMark(path);
    bool restart = false;
    if (check.state == MarkCheck::State::kUnreadable) {
      SetStatus(FromNameBytes(check.message) + "; not forwarded");
      continue;
    }
    if (check.state == MarkCheck::State::kWrong) {
      const QString wrong = FromNameBytes(check.message);
      if (!ask_restart_(wrong + ".\n\nStart over and send the whole capture again?")) {
        SetStatus(wrong + "; not forwarded");
        continue;
      }
      restart = true;
    }
    forward_->Enqueue(path, restart, ForwardController::Origin::kUser);
  }
}

void MainWindow::ShowForwardProgress(quint64 answered, quint64 total, const QString& text) {
  if (!forward_progress_) {
    // Beside the window, which goes on meanwhile: a backlog at the
    // database's rate takes minutes.
    forward_progress_ = new QProgressDialog(text, "Cancel", 0, 0, this);
    forward_progress_->setObjectName("ForwardProgress");
    forward_progress_->setWindowTitle("Forward capture");
    forward_progress_->setWindowModality(Qt::NonModal);
    forward_progress_->setAutoClose(false);
    forward_progress_->setAutoReset(false);
    forward_progress_->setMinimumDuration(0);
    forward_progress_->setMinimumWidth(420);
    // Cancel, Esc or closing: the mark keeps what was answered.
    connect(forward_progress_, &QProgressDialog::canceled, forward_, &ForwardController::CancelUserJobs);
    forward_progress_->show();
  }
  // Counts above int's range are scaled: the bar shows a share.
  const int scale = total > 1'000'000'000 ? 1000 : 1;
  forward_progress_->setMaximum(static_cast<int>(total / scale));
  forward_progress_->setValue(static_cast<int>(answered / scale));
  forward_progress_->setLabelText(text);
}

void MainWindow::SetForwardStatus(const QString& text, const QString& full) {
  forward_status_->setVisible(!text.isEmpty());
  forward_status_->SetFullText(text);
  FitStatusAreas();
  const bool tip_shown = QToolTip::isVisible() && QToolTip::text() == forward_status_->toolTip();
  forward_status_->setToolTip(full);
  if (tip_shown && forward_status_->underMouse()) QToolTip::showText(QCursor::pos(), full, forward_status_);
}

void MainWindow::FitStatusAreas() {
  // Each area as wide as its text; when both do not fit, the forwarders'
  // gives up room down to half the bar, the link's takes the rest. Each
  // is elided in the middle within its width.
  const auto need = [](const ElidedLabel* label) {
    return label->isHidden() ? 0
                             : label->fontMetrics().horizontalAdvance(label->FullText()) + label->indent() + 12;
  };
  const int room = statusBar()->contentsRect().width();
  const int forward = need(forward_status_);
  const int link = need(link_status_);
  const int width = forward + link <= room ? forward : std::min(forward, std::max(room / 2, room - link));
  forward_status_->setFixedWidth(std::max(width, 0));
}

}  // namespace korvel
