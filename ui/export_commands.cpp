// The exports of the TLM File menu and the screenshot button, and the
// settings that decide where screenshots go. Every file is written to a
// temporary file and renamed into place: a failure leaves an old file as it
// was and is named in the status line. Nothing is written while a load runs
// or after one that failed: its records are not the files' records.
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
#include <filesystem>

#include "export/atomic_file.h"
#include "export/csv_export.h"
#include "export/file_identity.h"
#include "export/output_path.h"
#include "export/settings.h"
#include "export/tlm_report.h"
#include "input/file_read.h"
#include "ui/byte_text.h"
#include "ui/main_window.h"

namespace korvel {

std::vector<std::string> MainWindow::InputPaths() const {
  std::vector<std::string> paths;
  for (const FileEntry& entry : state_.load.files.Entries()) paths.push_back(entry.path);
  return paths;
}

QString MainWindow::FullName(const std::string& path) {
  // Also when the inputs were named relative to a folder the user may no
  // longer have in mind.
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error).lexically_normal();
  return FromNameBytes(error ? path : full.string());
}

QString MainWindow::LoadFailure() const {
  LoadResult failed = last_load_;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(failed.failed_path, error).lexically_normal();
  if (!error) failed.failed_path = full.string();
  return FromNameBytes(failed.Message());
}

void MainWindow::ReportWrite(const std::string& path, const FileStatus& status) {
  const QString name = FullName(path);
  if (status.ok) {
    SetStatus(name + " has been written");
  } else {
    SetStatus(name + " could not be written: " + QString::fromLocal8Bit(status.reason.c_str()));
  }
}

bool MainWindow::HaveInput() {
  if (!state_.load.current_file.empty()) return true;
  SetStatus("no input file");
  return false;
}

bool MainWindow::MayWrite() {
  if (load_running_ || !HaveInput()) return false;  // greyed out during a load
  // What a load that stopped or failed left is not the files' content.
  if (last_load_.stopped) {
    SetStatus("nothing written: the load was stopped before its end");
    return false;
  }
  if (!last_load_.ok) {
    SetStatus("nothing written: " + LoadFailure());
    return false;
  }
  return true;
}

std::optional<std::string> MainWindow::ExportPath(const char* extension) {
  const std::string& input = state_.load.current_file;
  if (!MayWrite()) return std::nullopt;
  std::string path = ExportPathFor(input, extension, InputPaths());
  if (path.empty()) {
    SetStatus("nothing written: every name beside " + FullName(input) + " for the export is an input");
    return std::nullopt;
  }
  return path;
}

void MainWindow::WriteCsvFile() {
  WriteExport("csv", [this](const std::function<bool(std::string_view)>& write) {
    return WriteCsv(state_.decoding.records, state_.locale, write);
  });
}

void MainWindow::WriteTlmFile() {
  WriteExport("tlm", [this](const std::function<bool(std::string_view)>& write) {
    return WriteReport(shown_, state_.load.log, write);
  });
}

void MainWindow::WriteExport(const char* extension,
                             const std::function<bool(const std::function<bool(std::string_view)>&)>& produce) {
  const std::optional<std::string> path = ExportPath(extension);
  if (!path) return;
  AtomicFile file(*path);
  FileStatus status = file.Open();
  if (status.ok) {
    produce([&](std::string_view piece) {
      status = file.Write(piece);
      return status.ok;
    });
  }
  if (status.ok) status = file.Commit();
  ReportWrite(*path, status);
}

void MainWindow::ReadSettings() { ReadSettingsFrom(QCoreApplication::applicationDirPath()); }

namespace {

// IMAGE_PATH always names a folder: a relative one lies in the folder of the
// settings file (not wherever the program was started from), and the
// separator is added when missing, so no screenshot lands beside the folder
// as a prefixed name.
std::string ScreenshotFolder(const std::string& value, const std::string& settings_folder) {
  std::string folder = value.empty() || value.front() != '/' ? settings_folder + "/" + value : value;
  if (folder.back() != '/') folder += '/';
  return folder;
}

// A folder on PATH holds programs (/usr/bin of an installed one, also when
// root may write there), not the user's pictures.
bool OnSearchPath(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  if (canonical.isEmpty()) return false;
  for (const QString& entry : qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts)) {
    if (QFileInfo(entry).canonicalFilePath() == canonical) return true;
  }
  return false;
}

// Where the user keeps pictures; it may not exist yet (the screenshot
// makes it).
QString PicturesFolder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return folder.isEmpty() ? QDir::homePath() : folder;
}

}  // namespace

void MainWindow::ReadSettingsFrom(const QString& program_folder) {
  // conf.ini beside the program (a build folder, a copy of its own), else
  // the user's: $XDG_CONFIG_HOME/korvel/conf.ini, ~/.config/korvel/ by
  // default. The first found is used whole.
  std::string settings_folder = QFile::encodeName(program_folder).toStdString();
  std::optional<Settings> settings = ReadSettingsFile(settings_folder + "/conf.ini");
  const QString user_config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (!settings && !user_config.isEmpty()) {
    settings_folder = QFile::encodeName(user_config + "/korvel").toStdString();
    settings = ReadSettingsFile(settings_folder + "/conf.ini");
  }

  pictures_fallback_ = false;
  if (settings && settings->image_path) {
    image_path_ = ScreenshotFolder(*settings->image_path, settings_folder);
  } else if (QFileInfo(program_folder).isWritable() && !OnSearchPath(program_folder)) {
    // Screenshots go beside a program run from its build folder or a copy.
    image_path_ = QFile::encodeName(program_folder).toStdString() + "/";
  } else {
    image_path_ = QFile::encodeName(PicturesFolder()).toStdString() + "/";
    pictures_fallback_ = true;
  }
  if (settings && settings->screenshot) screenshot_button_->setVisible(*settings->screenshot);
  // Connect to TNC writes its host and port back to the file read, or
  // makes the user's when none was found.
  settings_file_ = settings_folder + "/conf.ini";
  tnc_host_ = settings && settings->tnc_host ? FromNameBytes(*settings->tnc_host) : QString("127.0.0.1");
  tnc_port_ = settings && settings->tnc_port ? *settings->tnc_port : 8001;
  capture_folder_.clear();
  if (settings && settings->capture_path && !settings->capture_path->empty()) {
    capture_folder_ = ScreenshotFolder(*settings->capture_path, settings_folder);
  }
}

void MainWindow::PrepareCanvas() {
  canvas_ = QImage(centralWidget()->size(), QImage::Format_RGB32);
  canvas_.fill(Qt::white);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!canvas_.isNull() && canvas_.size() != centralWidget()->size()) PrepareCanvas();
}

// The Pictures folder that no settings chose, made at the first screenshot
// that needs it (an installed program's first screenshot must not fail for
// want of it); if it cannot be made, the home folder takes the pictures.
// The status line then says where they went.
QString MainWindow::PreparePicturesFolder() {
  const QString folder = FromNameBytes(image_path_);
  if (!pictures_fallback_ || QFileInfo(folder).isDir()) return {};
  const QString shown = QDir::cleanPath(folder);
  if (QDir().mkpath(folder)) return "created folder " + shown + " for the screenshots; ";
  image_path_ = QFile::encodeName(QDir::homePath()).toStdString() + "/";
  return "could not create folder " + shown + ", so the screenshots go to the home folder; ";
}

void MainWindow::TakeScreenshot() {
  const std::string& input = state_.load.current_file;
  if (!MayWrite()) return;
  const QString note = PreparePicturesFolder();
  const std::string path = image_path_ + ReplaceExtension(FileNameOf(input), "bmp");
  if (!QFileInfo(FromNameBytes(image_path_)).isDir()) {
    SetStatus(FromNameBytes(path) + " could not be written: no such folder");
    return;
  }
  // The screenshot folder may hold the inputs (a capture named *.bmp, an
  // export named *.png that the converter would write).
  for (const std::string& output : {path, ReplaceExtension(path, "png")}) {
    if (IsOneOf(output, InputPaths())) {
      SetStatus("nothing written: " + FromNameBytes(output) + " is one of the inputs");
      return;
    }
  }
  const bool check_shown = !bars_box_->isHidden();
  const bool command_shown = !screenshot_button_->isHidden();
  // The picture shows what the window holds, not how the user got there:
  // no focus mark and no selected text. The client area itself takes the
  // focus meanwhile (it draws no mark), so hiding "S" does not hand the
  // focus on to a control that would show one.
  QWidget* had_focus = focusWidget();
  centralWidget()->setFocus(Qt::OtherFocusReason);
  for (QLineEdit* box : centralWidget()->findChildren<QLineEdit*>()) box->deselect();
  bars_box_->hide();
  screenshot_button_->hide();
  QApplication::processEvents();  // repaint without the two controls
  if (canvas_.size() != centralWidget()->size()) PrepareCanvas();
  centralWidget()->render(&canvas_);
  bars_box_->setVisible(check_shown);
  screenshot_button_->setVisible(command_shown);
  // Back to "S", where a click or the keyboard left it; a call from
  // elsewhere with "S" hidden gives the focus back where it was.
  if (command_shown) {
    screenshot_button_->setFocus(Qt::OtherFocusReason);
  } else if (had_focus != nullptr) {
    had_focus->setFocus(Qt::OtherFocusReason);
  }

  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  canvas_.save(&buffer, "BMP");
  const FileStatus status = WriteFileAtomically(path, std::string_view(bmp.constData(), static_cast<std::size_t>(bmp.size())));
  if (!status.ok) {
    ReportWrite(path, status);
    return;
  }
  SetStatus(note + FromNameBytes(path) + " saved");
  StartConverter(path, note);
}

void MainWindow::StartConverter(const std::string& bmp_path, const QString& note) {
  // The path is absolute, so it never reads as an option, and it goes as one
  // argument: no shell sees it.
  const QString png = FromNameBytes(ReplaceExtension(bmp_path, "png"));
  auto* converter = new QProcess(this);
  converter->setObjectName("Converter");
  converter->setProgram("nconvert");
  converter->setArguments({"-out", "png", "-colors", "256", "-quiet", "-D", FromNameBytes(bmp_path)});
  converter->setStandardOutputFile(QProcess::nullDevice());
  converter->setStandardErrorFile(QProcess::nullDevice());
  // Success is announced only when the converter says so by its exit status.
  connect(converter, &QProcess::finished, this,
          [this, converter, png, note](int code, QProcess::ExitStatus how) {
            if (how == QProcess::NormalExit && code == 0) {
              SetStatus(note + png + " converted and saved");
            } else if (how == QProcess::NormalExit) {
              SetStatus(note + png + " could not be converted: nconvert ended with status " + QString::number(code));
            } else {
              SetStatus(note + png + " could not be converted: nconvert stopped before its end");
            }
            converter->deleteLater();
          });
  converter->start();
  if (converter->waitForStarted()) return;
  delete converter;
  SetStatus(status_line_->text() + " (the converter nconvert is not installed)");
  QMessageBox box(QMessageBox::Information, "Error", "nconvert.exe not found", QMessageBox::Ok, this);
  box.exec();
}

}  // namespace korvel
