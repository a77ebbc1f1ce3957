// The two open commands and the window's side of the load behind them. The
// load runs on the engine's worker; while it runs, the exports and Go to are
// greyed out (they would see a partial set of records), while an open
// command, a drop or Connect stops it and starts anew.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui/byte_text.h"
#include "ui/export_controller.h"
#include "ui/file_chooser.h"
#include "ui/live_controller.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"

namespace korvel {

namespace {

constexpr int kKissChannel = 3;
constexpr int kSatnogsChannel = 0;
const char* const kKissFilters = "Log Files (*.kss);;Text Files (*.txt);;All Files (*)";
const char* const kSatnogsFilters = "Log Files (*.csv);;All Files (*)";

}  // namespace

void MainWindow::OpenKissFiles() { RunOpenCommand(InputKind::kKiss); }
void MainWindow::OpenSatnogsFiles() { RunOpenCommand(InputKind::kSatnogs); }

void MainWindow::RunOpenCommand(InputKind kind) {
  if (quit_requested_) return;
  // Nothing changes before files are chosen: a load or a reception running
  // goes on while the dialog is open (under the arrow, not the load's wait
  // cursor), and a cancelled dialog leaves the records, the raw packet log,
  // the channel and the record on show as they were.
  if (loads_->Running()) QApplication::changeOverrideCursor(Qt::ArrowCursor);
  const ChooserResult chosen =
      chooser_.ChooseFiles(this, kind == InputKind::kKiss ? kKissFilters : kSatnogsFilters);
  // A load that ended meanwhile took its cursor along.
  if (loads_->Running()) QApplication::changeOverrideCursor(Qt::WaitCursor);
  if (quit_requested_) return;
  switch (chosen.outcome) {
    case ChooserResult::Outcome::kChosen:
      break;
    case ChooserResult::Outcome::kCancelled:
    case ChooserResult::Outcome::kFailed:
      return;
    case ChooserResult::Outcome::kTooMany: {
      QMessageBox box(QMessageBox::NoIcon, QString(), "Es wurden zu viele Dateien ausgewählt!",
                      QMessageBox::Ok, this);
      box.exec();
      return;
    }
  }
  FileList files;
  for (const QString& path : chosen.paths) files.Add(QFile::encodeName(path).toStdString(), kind);
  // A SatNOGS load starts a new raw packet log, a KISS load adds to it; the
  // same files chosen again load again.
  BeginLoad(std::move(files), kind == InputKind::kSatnogs);
}

void MainWindow::LoadPaths(const QStringList& paths) {
  std::vector<std::string> native;
  for (const QString& path : paths) native.push_back(QFile::encodeName(path).toStdString());
  LoadPaths(native);
}

void MainWindow::LoadPaths(const std::vector<std::string>& paths) {
  if (quit_requested_ || paths.empty()) return;
  FileList files;
  bool any_satnogs = false;
  for (const std::string& path : paths) {
    const InputKind kind = KindFromExtension(path);
    any_satnogs = any_satnogs || kind == InputKind::kSatnogs;
    files.Add(path, kind);
  }
  // As the open command of the files' kind would.
  BeginLoad(std::move(files), any_satnogs);
}

void MainWindow::BeginLoad(FileList files, bool clear_log) {
  // A report being written reads the log that the load replaces or adds to.
  exports_->StopReport();
  loads_->Stop();
  Disconnect();  // a load replaces the records of the reception
  ShowCaptions();
  ClearValues();
  loads_->Start(std::move(files), clear_log);
}

void MainWindow::SetCommandsEnabled(bool enabled) {
  for (QAction* action : {write_csv_, write_tlm_, go_to_, next_out_of_limits_, previous_out_of_limits_}) {
    action->setEnabled(enabled);  // Go to: the records are not all there yet
  }
  // One report at a time.
  if (exports_->WritingReport()) write_tlm_->setEnabled(false);
  screenshot_button_->setEnabled(enabled);
}

void MainWindow::LoadStarted() {
  SetCommandsEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FollowHistory(true);  // the index was emptied: so is the table
}

void MainWindow::FileStarting(const std::string& path, InputKind kind) {
  last_file_ = path;
  last_file_kind_ = kind;
  file_started_pending_ = true;
  if (file_started_shown_.isValid() && file_started_shown_.elapsed() < kFileTextsMs) return ShowFileTextsLater();
  file_started_shown_.start();
  ShowFileStarted();
}

// A file that takes long gets its name and outcome shown all the same, a
// moment late.
void MainWindow::ShowFileTextsLater() {
  if (file_texts_timer_armed_) return;
  file_texts_timer_armed_ = true;
  QTimer::singleShot(kFileTextsMs, this, [this] {
    file_texts_timer_armed_ = false;
    if (!LoadRunning()) return;
    if (file_started_pending_) {
      file_started_shown_.start();
      ShowFileStarted();
    }
    if (file_done_pending_) {
      file_done_shown_.start();
      ShowFileDone();
    }
  });
}

void MainWindow::ShowFileStarted() {
  file_started_pending_ = false;
  SetStatus(ExportController::FullName(last_file_));
  // Before each capture the counter shows the records read so far.
  if (last_file_kind_ == InputKind::kKiss) {
    record_counter_->setText(QString::number(state_.engine.Records().RecordCount()));
  }
}

void MainWindow::LoadProgress(int records, std::size_t lines_to_go) {
  // A capture is decoded as it is read: the counter counts its records. An
  // export is read whole before its walk, which counts its lines down.
  if (loads_->KindBeingRead() == InputKind::kKiss) {
    record_counter_->setText(QString::number(records));
  } else if (lines_to_go > 0) {
    record_counter_->setText(QString::number(lines_to_go));
  }
  FollowHistory(false);
}

void MainWindow::FileDone(InputKind kind) {
  last_file_kind_ = kind;
  file_done_pending_ = true;
  if (file_done_shown_.isValid() && file_done_shown_.elapsed() < kFileTextsMs) return ShowFileTextsLater();
  file_done_shown_.start();
  ShowFileDone();
}

void MainWindow::ShowFileDone() {
  file_done_pending_ = false;
  SelectChannel(last_file_kind_ == InputKind::kKiss ? kKissChannel : kSatnogsChannel);
  ScrollChanged();
}

void MainWindow::LoadFinished(const LoadResult& result) {
  SetCommandsEnabled(true);
  QApplication::restoreOverrideCursor();
  // What the last files would have shown, as a load of one file shows it.
  if (file_started_pending_) ShowFileStarted();
  if (file_done_pending_) ShowFileDone();
  file_started_shown_.invalidate();
  file_done_shown_.invalidate();
  // A load that ends without records (an empty file, a first file that
  // could not be read) shows none: no counter, texts or rows of the load
  // before it. One that stopped in a file shows what it read of it.
  const bool no_records = state_.engine.Records().RecordCount() == 0;
  ScrollChanged();
  if (plot_pending_ || no_records || result.stopped) PlotChannel(selected_channel_);
  FollowHistory(true);
  if (!after_update_.isEmpty() && result.ok && result.warnings.empty()) SetStatus(after_update_);
  after_update_.clear();
  if (!result.ok && !result.stopped) {
    SetStatus(exports_->LoadFailure());
  } else if (!result.warnings.empty()) {
    QStringList lines;
    for (const std::string& warning : result.warnings) lines.append(FromNameBytes(warning));
    SetStatus(lines.join("; "));
  }
  emit loadFinished();
}

}  // namespace korvel
