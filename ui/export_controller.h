// The exports of the TLM File menu and the screenshot button. Every file is
// written to a temporary file and renamed into place: a failure leaves an
// old file as it was and is named in the status line. Nothing is written
// while a load runs or after one that failed: its records are not the
// files' records.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "decode/text_format.h"
#include "engine/engine.h"
#include "export/tlm_report.h"

class QWidget;

namespace korvel {

class LoadController;
class WindowSettings;

// Hands an export's text to `write` piece by piece; false when it could not
// make it all (or `write` refused a piece).
using ExportProducer = std::function<bool(const std::function<bool(std::string_view)>& write)>;

class ExportController : public QObject {
  Q_OBJECT
 public:
  // `shown`: the window's view of the record on show, which the report
  // copies. `render`: the client area as the screenshot shows it.
  ExportController(Engine& engine, const TextLocale& locale, const LoadController& loads,
                   WindowSettings& settings, const ReportView& shown, std::function<QImage()> render,
                   QWidget* dialog_parent);

  void WriteCsvFile();
  void WriteTlmFile();
  void TakeScreenshot();
  // An export beside the input with `extension`, made by `produce`; a
  // producer that fails leaves the old file and says so.
  void WriteExport(const char* extension, const ExportProducer& produce);

  // "<full path>": the status line names files so.
  static QString FullName(const std::string& path);
  // "<full path> could not be read: <reason>" of the last load.
  QString LoadFailure() const;

 signals:
  void status(const QString& text);

 private:
  bool HaveInput();
  bool MayWrite();
  std::optional<std::string> ExportPath(const char* extension);
  void ReportWrite(const std::string& path, const FileStatus& result);
  QString PreparePicturesFolder();
  void StartConverter(const std::string& bmp_path, const QString& note);

  Engine& engine_;
  const TextLocale& locale_;
  const LoadController& loads_;
  WindowSettings& settings_;
  const ReportView& shown_;
  std::function<QImage()> render_;
  QWidget* dialog_parent_;
};

}  // namespace korvel
