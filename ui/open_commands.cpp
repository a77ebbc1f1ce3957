// The two open commands and the load behind them. While a load runs the
// event loop runs too (before each KISS file, after every piece read, every
// hundred SatNOGS lines), so the open commands and every export are greyed
// out and ignored until it ends: an export then would write a partial set
// of records.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui/byte_text.h"
#include "ui/file_chooser.h"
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
  if (load_running_) return;
  Disconnect();  // a load replaces the records of the reception
  InitChannels();
  ClearValues();
  state_.decoding.records.Reset();
  if (kind == InputKind::kSatnogs) state_.load.log.Clear();

  const ChooserResult chosen =
      chooser_.ChooseFiles(this, kind == InputKind::kKiss ? kKissFilters : kSatnogsFilters);
  switch (chosen.outcome) {
    case ChooserResult::Outcome::kChosen:
      state_.load.files.Clear();
      for (const QString& path : chosen.paths) {
        state_.load.files.Add(QFile::encodeName(path).toStdString(), kind);
      }
      break;
    case ChooserResult::Outcome::kCancelled:
      break;  // the previous selection is loaded again, each file with its reader
    case ChooserResult::Outcome::kTooMany: {
      QMessageBox box(QMessageBox::NoIcon, QString(), "Es wurden zu viele Dateien ausgewählt!",
                      QMessageBox::Ok, this);
      box.exec();
      return;
    }
    case ChooserResult::Outcome::kFailed:
      return;
  }
  RunLoad();
}

void MainWindow::LoadPaths(const QStringList& paths) {
  std::vector<std::string> native;
  for (const QString& path : paths) native.push_back(QFile::encodeName(path).toStdString());
  LoadPaths(native);
}

void MainWindow::LoadPaths(const std::vector<std::string>& paths) {
  if (load_running_ || paths.empty()) return;
  Disconnect();
  InitChannels();
  ClearValues();
  state_.load.files.Clear();
  bool any_satnogs = false;
  for (const std::string& path : paths) {
    const InputKind kind = KindFromExtension(path);
    any_satnogs = any_satnogs || kind == InputKind::kSatnogs;
    state_.load.files.Add(path, kind);
  }
  // As the open command of the files' kind would: a SatNOGS load starts a
  // new raw packet log, a KISS load adds to it.
  if (any_satnogs) state_.load.log.Clear();
  RunLoad();
}

void MainWindow::SetLoadRunning(bool running) {
  load_running_ = running;
  open_kiss_->setEnabled(!running);
  open_satnogs_->setEnabled(!running);
  connect_tnc_->setEnabled(!running);
  write_csv_->setEnabled(!running);
  write_tlm_->setEnabled(!running);
  go_to_->setEnabled(!running);  // the records are not all there yet
  screenshot_button_->setEnabled(!running);
  if (running) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void MainWindow::RunLoad() {
  SetLoadRunning(true);
  last_load_ = LoadFiles(state_.load, state_.decoding, this);
  SetLoadRunning(false);
  // A load that ends without records (an empty file, a first file that
  // could not be read) shows none: no counter, texts or rows of the load
  // before it.
  const bool no_records = state_.decoding.records.RecordCount() == 0;
  if (no_records) ScrollChanged();
  if (plot_pending_ || no_records) PlotChannel(selected_channel_);
  if (!last_load_.ok && !last_load_.stopped) {
    SetStatus(LoadFailure());
  } else if (!last_load_.warnings.empty()) {
    QStringList lines;
    for (const std::string& warning : last_load_.warnings) {
      lines.append(FromNameBytes(warning));
    }
    SetStatus(lines.join("; "));
  }
}

void MainWindow::FileStarting(const std::string& path, InputKind kind) {
  SetStatus(FullName(path));
  loading_kind_ = kind;
  // The KISS command lets the window repaint before each file, the counter
  // showing the records read so far instead of a record of an earlier load.
  if (kind == InputKind::kKiss) {
    record_counter_->setText(QString::number(state_.decoding.records.RecordCount()));
    QApplication::processEvents();
  }
}

void MainWindow::WalkProgress(std::size_t position) {
  record_counter_->setText(QString::number(position));
  QApplication::processEvents();
}

void MainWindow::BytesRead(std::uint64_t) {
  // Keeps the window painted and Exit working through a long read. A
  // capture is decoded as it is read, a mebibyte a piece (some ten thousand
  // beacons, a hundredth of a second's work): the counter counts its
  // records as the SatNOGS walk counts its lines. An export is read whole
  // before its walk, with nothing decoded yet to count.
  if (loading_kind_ == InputKind::kKiss) {
    record_counter_->setText(QString::number(state_.decoding.records.RecordCount()));
  }
  QApplication::processEvents();
}

void MainWindow::FileDone(InputKind kind) {
  SelectChannel(kind == InputKind::kKiss ? kKissChannel : kSatnogsChannel);
  ScrollChanged();
}

}  // namespace korvel
