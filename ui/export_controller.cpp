#include "ui/export_controller.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>
#include <filesystem>
#include <new>
#include <thread>

#include "export/atomic_file.h"
#include "export/csv_export.h"
#include "export/file_identity.h"
#include "export/output_path.h"
#include "ui/byte_text.h"
#include "ui/load_controller.h"
#include "ui/window_settings.h"

namespace korvel {

ExportController::ExportController(Engine& engine, const TextLocale& locale, const LoadController& loads,
                                   WindowSettings& settings, const ReportView& shown,
                                   std::function<QImage()> render, QWidget* dialog_parent)
    : QObject(dialog_parent), engine_(engine), locale_(locale), loads_(loads), settings_(settings),
      shown_(shown), render_(std::move(render)), dialog_parent_(dialog_parent) {
  progress_timer_ = new QTimer(this);
  progress_timer_->setInterval(100);
  connect(progress_timer_, &QTimer::timeout, this, &ExportController::ShowReportProgress);
}

// A report being written, shared by the window's thread and the report's.
struct ExportController::ReportJob {
  std::uint64_t serial = 0;
  std::string path;
  ReportView view;  // the record on show when the command came
  ReportPieceHook hook;
  QElapsedTimer clock;
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> written{0};
  // Set by the report's thread before it ends.
  FileStatus result;
  bool cancelled = false;
  std::thread thread;
};

ExportController::~ExportController() {
  // The window is going: no word of the report reaches it.
  if (!report_) return;
  report_->cancel.store(true);
  if (report_->thread.joinable()) report_->thread.join();
}

QString ExportController::SizeText(std::uint64_t bytes, char decimal_separator) {
  if (bytes < 1000) return QString::number(bytes) + " bytes";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  std::uint64_t unit = 1000;
  for (const char* name : kUnits) {
    // In tenths, rounded half up; the next unit once it would say 1000.0.
    const std::uint64_t tenths = bytes / (unit / 10) + (bytes % (unit / 10) >= unit / 20 ? 1 : 0);
    if (tenths < 10000 || name == kUnits[std::size(kUnits) - 1]) {
      return QString::number(tenths / 10) + QChar(decimal_separator) + QString::number(tenths % 10) + " " + name;
    }
    unit *= 1000;
  }
  return {};
}

QString ExportController::FullName(const std::string& path) {
  // Also when the inputs were named relative to a folder the user may no
  // longer have in mind.
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error).lexically_normal();
  return FromNameBytes(error ? path : full.string());
}

QString ExportController::LoadFailure() const {
  LoadResult failed = loads_.LastResult();
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(failed.failed_path, error).lexically_normal();
  if (!error) failed.failed_path = full.string();
  return FromNameBytes(failed.Message());
}

void ExportController::ReportWrite(const std::string& path, const FileStatus& result,
                                   std::optional<std::uint64_t> size) {
  const QString name = FullName(path);
  if (result.ok && size) {
    emit status(name + " has been written (" + SizeText(*size, locale_.DecimalSeparator()) + ")");
  } else if (result.ok) {
    emit status(name + " has been written");
  } else {
    emit status(name + " could not be written: " + QString::fromLocal8Bit(result.reason.c_str()));
  }
}

bool ExportController::HaveInput() {
  if (!loads_.CurrentFile().empty()) return true;
  emit status("no input file");
  return false;
}

bool ExportController::MayWrite() {
  if (loads_.Running() || !HaveInput()) return false;  // greyed out during a load
  // What a load that stopped or failed left is not the files' content.
  if (loads_.LastResult().stopped) {
    emit status("nothing written: the load was stopped before its end");
    return false;
  }
  if (!loads_.LastResult().ok) {
    emit status("nothing written: " + LoadFailure());
    return false;
  }
  return true;
}

std::optional<std::string> ExportController::ExportPath(const char* extension) {
  if (!MayWrite()) return std::nullopt;
  const std::string& input = loads_.CurrentFile();
  std::string path = ExportPathFor(input, extension, loads_.InputPaths());
  if (path.empty()) {
    emit status("nothing written: every name beside " + FullName(input) + " for the export is an input");
    return std::nullopt;
  }
  return path;
}

void ExportController::WriteCsvFile() {
  // During a reception the worker appends meanwhile: the CSV holds the
  // records up to the count read when it starts.
  WriteExport("csv", [this](const std::function<bool(std::string_view)>& write) {
    return WriteCsv(engine_.Records(), locale_, write);
  });
}

void ExportController::WriteTlmFile() {
  if (report_) {
    emit status("nothing written: " + FullName(report_->path) + " is being written");
    return;
  }
  const std::optional<std::string> path = ExportPath("tlm");
  if (!path) return;
  auto job = std::make_unique<ReportJob>();
  job->serial = ++report_serial_;
  job->path = *path;
  job->view = shown_;  // browsing on meanwhile changes nothing of the report
  job->hook = piece_hook_;
  job->clock.start();
  report_ = std::move(job);
  emit reportRunning(true);
  emit status("writing " + FullName(*path));
  progress_timer_->start();
  report_->thread = std::thread(&ExportController::RunReport, this, std::ref(*report_));
}

// On the report's thread. The log stays locked against a reception while it
// is rendered into the file, not while the file is flushed to the disk.
void ExportController::RunReport(ReportJob& job) {
  {
    AtomicFile file(job.path);
    FileStatus result = file.Open();
    if (result.ok) {
      bool produced = false;
      try {
        produced = engine_.WithLog([&](const PacketLog& log) {
          return WriteReport(job.view, log, [&](std::string_view piece) {
            if (job.cancel.load()) return false;
            result = file.Write(piece);
            if (!result.ok) return false;
            const std::uint64_t written = job.written.fetch_add(piece.size()) + piece.size();
            if (job.hook) job.hook(written, job.cancel);
            return true;
          });
        });
      } catch (const std::bad_alloc&) {
        result = FileStatus::Failed("not enough memory to make its text");
      }
      if (result.ok && !produced && !job.cancel.load()) result = FileStatus::Failed("its text could not be made whole");
    }
    // A cancel up to here leaves nothing: the temporary file goes with
    // `file`, and the old file stays.
    if (job.cancel.load()) {
      job.cancelled = true;
    } else if (result.ok) {
      result = file.Commit();
    }
    job.result = result;
  }
  const std::uint64_t serial = job.serial;
  QMetaObject::invokeMethod(this, [this, serial] { FinishReport(serial); }, Qt::QueuedConnection);
}

void ExportController::ShowReportProgress() {
  if (!report_) return;
  const QString text = "Writing " + FullName(report_->path) + ": " +
                       SizeText(report_->written.load(), locale_.DecimalSeparator());
  if (progress_) {
    progress_->setLabelText(text);
    return;
  }
  // Not over another dialog (a file dialog opened meanwhile): once it is gone.
  if (report_->clock.elapsed() < progress_delay_ms_ || QApplication::activeModalWidget() != nullptr) return;
  progress_ = new QProgressDialog(text, "Cancel", 0, 0, dialog_parent_);  // no end known: busy
  progress_->setObjectName("ReportProgress");
  progress_->setWindowTitle("Write TLM File");
  progress_->setWindowModality(Qt::WindowModal);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  progress_->setMinimumDuration(0);
  connect(progress_, &QProgressDialog::canceled, this, &ExportController::CancelReport);  // Cancel, Esc, closing
  connect(progress_, &QDialog::rejected, this, &ExportController::CancelReport);
  progress_->show();
}

void ExportController::CancelReport() {
  // The report's thread ends at its next piece and says so.
  if (report_) report_->cancel.store(true);
}

void ExportController::StopReport() {
  if (!report_) return;
  report_->cancel.store(true);
  FinishReport(report_->serial);
}

void ExportController::FinishReport(std::uint64_t serial) {
  // A report stopped already has been said.
  if (!report_ || report_->serial != serial) return;
  if (report_->thread.joinable()) report_->thread.join();
  const std::unique_ptr<ReportJob> job = std::move(report_);
  progress_timer_->stop();
  if (progress_) delete progress_.data();
  if (job->cancelled) {
    emit status(FullName(job->path) + " was not written: cancelled");
  } else {
    ReportWrite(job->path, job->result, job->written.load());
  }
  emit reportRunning(false);
}

void ExportController::WriteExport(const char* extension, const ExportProducer& produce) {
  const std::optional<std::string> path = ExportPath(extension);
  if (!path) return;
  AtomicFile file(*path);
  FileStatus result = file.Open();
  if (result.ok) {
    bool produced = false;
    try {
      produced = produce([&](std::string_view piece) {
        result = file.Write(piece);
        return result.ok;
      });
    } catch (const std::bad_alloc&) {
      result = FileStatus::Failed("not enough memory to make its text");
    }
    // A producer may fail without a failed write: its text is not whole.
    if (result.ok && !produced) result = FileStatus::Failed("its text could not be made whole");
  }
  if (result.ok) result = file.Commit();
  ReportWrite(*path, result);
}

// The Pictures folder that no settings chose, made at the first screenshot
// that needs it (an installed program's first screenshot must not fail for
// want of it); if it cannot be made, the home folder takes the pictures.
// The status line then says where they went.
QString ExportController::PreparePicturesFolder() {
  const QString folder = FromNameBytes(settings_.ImagePath());
  if (!settings_.PicturesFallback() || QFileInfo(folder).isDir()) return {};
  const QString shown = QDir::cleanPath(folder);
  if (QDir().mkpath(folder)) return "created folder " + shown + " for the screenshots; ";
  settings_.UseHomeForPictures();
  return "could not create folder " + shown + ", so the screenshots go to the home folder; ";
}

void ExportController::TakeScreenshot() {
  if (!MayWrite()) return;
  const std::string& input = loads_.CurrentFile();
  const QString note = PreparePicturesFolder();
  const std::string& folder = settings_.ImagePath();
  const std::string path = folder + ReplaceExtension(FileNameOf(input), "bmp");
  if (!QFileInfo(FromNameBytes(folder)).isDir()) {
    emit status(FromNameBytes(path) + " could not be written: no such folder");
    return;
  }
  // The screenshot folder may hold the inputs (a capture named *.bmp, an
  // export named *.png that the converter would write).
  for (const std::string& output : {path, ReplaceExtension(path, "png")}) {
    if (IsOneOf(output, loads_.InputPaths())) {
      emit status("nothing written: " + FromNameBytes(output) + " is one of the inputs");
      return;
    }
  }
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  render_().save(&buffer, "BMP");
  const FileStatus result =
      WriteFileAtomically(path, std::string_view(bmp.constData(), static_cast<std::size_t>(bmp.size())));
  if (!result.ok) {
    ReportWrite(path, result);
    return;
  }
  emit status(note + FromNameBytes(path) + " saved");
  StartConverter(path, note);
}

void ExportController::StartConverter(const std::string& bmp_path, const QString& note) {
  // The path is absolute, so it never reads as an option, and it goes as one
  // argument: no shell sees it.
  const QString png = FromNameBytes(ReplaceExtension(bmp_path, "png"));
  // Looked for on the PATH; without it the status line says so, and the
  // BMP stays.
  const QString program = QStandardPaths::findExecutable("nconvert");
  if (program.isEmpty()) {
    emit status(note + FromNameBytes(bmp_path) + " saved (the converter nconvert was not found)");
    return;
  }
  auto* converter = new QProcess(dialog_parent_);
  converter->setObjectName("Converter");
  converter->setProgram(program);
  converter->setArguments({"-out", "png", "-colors", "256", "-quiet", "-D", FromNameBytes(bmp_path)});
  converter->setStandardOutputFile(QProcess::nullDevice());
  converter->setStandardErrorFile(QProcess::nullDevice());
  // Success is announced only when the converter says so by its exit status.
  connect(converter, &QProcess::finished, this, [this, converter, png, note](int code, QProcess::ExitStatus how) {
    if (how == QProcess::NormalExit && code == 0) {
      emit status(note + png + " converted and saved");
    } else if (how == QProcess::NormalExit) {
      emit status(note + png + " could not be converted: nconvert ended with status " + QString::number(code));
    } else {
      emit status(note + png + " could not be converted: nconvert stopped before its end");
    }
    converter->deleteLater();
  });
  converter->start();
  if (converter->waitForStarted()) return;
  const QString reason = converter->errorString();
  delete converter;
  emit status(note + FromNameBytes(bmp_path) + " saved (the converter nconvert could not be started: " + reason + ")");
}

}  // namespace korvel

#include "moc_export_controller.cpp"
