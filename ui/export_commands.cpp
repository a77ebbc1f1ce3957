// The exports of the TLM File menu and the screenshot button, and the
// settings that decide where screenshots go. Every file is written to a
// temporary file and renamed into place: a failure leaves an old file as it
// was and is named in the status line.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>

#include "export/atomic_file.h"
#include "export/csv_export.h"
#include "export/output_path.h"
#include "export/settings.h"
#include "export/tlm_report.h"
#include "input/file_read.h"
#include "ui/byte_text.h"
#include "ui/main_window.h"

namespace korvel {

namespace {

QString Native(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

std::vector<std::string> MainWindow::InputPaths() const {
  std::vector<std::string> paths;
  for (const FileEntry& entry : state_.load.files.Entries()) paths.push_back(entry.path);
  return paths;
}

void MainWindow::ReportWrite(const std::string& path, const FileStatus& status) {
  if (status.ok) {
    text4_->setText(Native(path) + " has been written");
  } else {
    text4_->setText(Native(path) + " could not be written: " + QString::fromLocal8Bit(status.reason.c_str()));
  }
}

void MainWindow::WriteCsvFile() {
  const std::string& input = state_.load.current_file;
  if (input.empty()) {
    text4_->setText("no input file");
    return;
  }
  const std::string path = ExportPathFor(input, "csv", InputPaths());
  AtomicFile file(path);
  FileStatus status = file.Open();
  if (status.ok) {
    WriteCsv(state_.decoding.records, state_.locale, [&](std::string_view piece) {
      status = file.Write(piece);
      return status.ok;
    });
  }
  if (status.ok) status = file.Commit();
  ReportWrite(path, status);
}

void MainWindow::WriteTlmFile() {
  const std::string& input = state_.load.current_file;
  if (input.empty()) {
    text4_->setText("no input file");
    return;
  }
  // A copy of what the window shows.
  ReportView view;
  view.obc_time_caption = ToBytes(label4_->text());
  for (std::size_t i = 0; i < kChannelCount; ++i) {
    view.names[i] = ToBytes(option1_[i]->text());
    view.values[i] = ToBytes(text1_[i]->text());
    view.units[i] = label2_[i] != nullptr ? ToBytes(label2_[i]->text()) : std::string();
  }
  const std::string path = ExportPathFor(input, "tlm", InputPaths());
  ReportWrite(path, WriteFileAtomically(path, FormatReport(view, state_.load.log)));
}

void MainWindow::ReadSettings() { ReadSettingsFrom(QCoreApplication::applicationDirPath()); }

void MainWindow::ReadSettingsFrom(const QString& program_folder) {
  // Screenshots go beside the program, or where the user keeps pictures when
  // the program's folder is not writable (an installed program).
  QString folder = program_folder;
  if (!QFileInfo(folder).isWritable()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
  }
  image_path_ = QFile::encodeName(folder).toStdString() + "/";

  FileContent content;
  if (!ReadWholeFile(QFile::encodeName(program_folder + "/conf.ini").toStdString(), content).ok) {
    return;  // no settings file: the defaults stand
  }
  const Settings settings = ParseSettings(content.View());
  if (settings.image_path) {
    image_path_ = *settings.image_path;
    // A folder named without its final separator still takes the files.
    if (!image_path_.empty() && image_path_.back() != '/' && QFileInfo(Native(image_path_)).isDir()) {
      image_path_ += '/';
    }
  }
  if (settings.screenshot) command1_->setVisible(*settings.screenshot);
}

void MainWindow::PrepareCanvas() {
  canvas_ = QImage(centralWidget()->size(), QImage::Format_RGB32);
  canvas_.fill(Qt::white);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!canvas_.isNull() && canvas_.size() != centralWidget()->size()) PrepareCanvas();
}

void MainWindow::TakeScreenshot() {
  const std::string& input = state_.load.current_file;
  if (input.empty()) {
    text4_->setText("no input file");
    return;
  }
  const bool check_shown = !check1_->isHidden();
  const bool command_shown = !command1_->isHidden();
  check1_->hide();
  command1_->hide();
  QApplication::processEvents();  // repaint without the two controls
  if (canvas_.size() != centralWidget()->size()) PrepareCanvas();
  centralWidget()->render(&canvas_);
  check1_->setVisible(check_shown);
  command1_->setVisible(command_shown);

  const std::string path = image_path_ + ReplaceExtension(FileNameOf(input), "bmp");
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  canvas_.save(&buffer, "BMP");
  const FileStatus status = WriteFileAtomically(path, std::string_view(bmp.constData(), static_cast<std::size_t>(bmp.size())));
  if (!status.ok) {
    ReportWrite(path, status);
    return;
  }
  text4_->setText(Native(path) + " saved");

  // The converter gets the path as one argument: no shell sees it.
  const QStringList arguments{"-out", "png", "-colors", "256", "-quiet", "-D", Native(path)};
  if (QProcess::startDetached("nconvert", arguments)) {
    text4_->setText(Native(ReplaceExtension(path, "png")) + " converted and saved");
  } else {
    QMessageBox box(QMessageBox::Information, "Error", "nconvert.exe not found", QMessageBox::Ok, this);
    box.exec();
  }
}

}  // namespace korvel
