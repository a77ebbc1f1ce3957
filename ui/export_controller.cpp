#include "ui/export_controller.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <filesystem>
#include <new>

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
      shown_(shown), render_(std::move(render)), dialog_parent_(dialog_parent) {}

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

void ExportController::ReportWrite(const std::string& path, const FileStatus& result) {
  const QString name = FullName(path);
  if (result.ok) {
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
  WriteExport("tlm", [this](const std::function<bool(std::string_view)>& write) {
    return engine_.WithLog([&](const PacketLog& log) { return WriteReport(shown_, log, write); });
  });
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
  auto* converter = new QProcess(dialog_parent_);
  converter->setObjectName("Converter");
  converter->setProgram("nconvert");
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
  delete converter;
  emit status(note + FromNameBytes(bmp_path) + " saved (the converter nconvert is not installed)");
  QMessageBox box(QMessageBox::Information, "Error", "nconvert.exe not found", QMessageBox::Ok, dialog_parent_);
  box.exec();
}

}  // namespace korvel
