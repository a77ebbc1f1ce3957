// The exports of the TLM File menu and the screenshot button. Every file is
// written to a temporary file and renamed into place: a failure leaves an
// old file as it was and is named in the status line. Nothing is written
// while a load runs or after one that failed: its records are not the
// files' records.
//
// The report holds the whole raw packet log (about a gigabyte at a million
// beacons): it is written on a thread of its own while the window goes on,
// with a progress dialog once it has taken a second, whose Cancel leaves
// nothing of it behind.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decode/text_format.h"
#include "engine/engine.h"
#include "export/tlm_report.h"

class QProgressDialog;
class QTimer;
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

  ~ExportController() override;

  void WriteCsvFile();
  // Starts the report of the record on show (as the window shows it now)
  // and returns at once; the status line says how it ended.
  void WriteTlmFile();
  void TakeScreenshot();
  // An export beside the input with `extension`, made by `produce`; a
  // producer that fails leaves the old file and says so.
  void WriteExport(const char* extension, const ExportProducer& produce);

  // A report being written, from WriteTlmFile until its end is said.
  bool WritingReport() const { return report_ != nullptr; }
  // Cancels a report being written and waits for its thread: the file it
  // would have replaced stays as it was, and no temporary file remains.
  // What a load and Exit do first: the report reads the log a load changes.
  // (A reception appends under the log's lock: it waits meanwhile.)
  void StopReport();
  // For the tests: called on the report's thread after each piece written,
  // with the bytes written so far and the report's cancel flag.
  using ReportPieceHook = std::function<void(std::uint64_t written, const std::atomic<bool>& cancel)>;
  void SetReportPieceHook(ReportPieceHook hook) { piece_hook_ = std::move(hook); }
  // How long a report runs before its progress dialog shows.
  static constexpr int kProgressDelayMs = 1000;
  void SetProgressDelay(int ms) { progress_delay_ms_ = ms; }

  // "<full path>": the status line names files so.
  static QString FullName(const std::string& path);
  // A file's size as the status line says it: "312 bytes", "1.9 kB",
  // "1.0 GB" (powers of 1000, one decimal).
  static QString SizeText(std::uint64_t bytes, char decimal_separator = '.');
  // "<full path> could not be read: <reason>" of the last load.
  QString LoadFailure() const;

 signals:
  void status(const QString& text);
  // A report has started (true) or its end has been said (false).
  void reportRunning(bool running);

 private:
  bool HaveInput();
  bool MayWrite();
  std::optional<std::string> ExportPath(const char* extension);
  // `size`: said after "has been written" when given.
  void ReportWrite(const std::string& path, const FileStatus& result, std::optional<std::uint64_t> size = {});
  struct ReportJob;
  void RunReport(ReportJob& job);
  void ShowReportProgress();
  void CancelReport();
  void FinishReport(std::uint64_t serial);
  QString PreparePicturesFolder();
  void StartConverter(const std::string& bmp_path, const QString& note);

  Engine& engine_;
  const TextLocale& locale_;
  const LoadController& loads_;
  WindowSettings& settings_;
  const ReportView& shown_;
  std::function<QImage()> render_;
  QWidget* dialog_parent_;

  std::unique_ptr<ReportJob> report_;  // the report being written
  std::uint64_t report_serial_ = 0;    // of the last report started
  QTimer* progress_timer_ = nullptr;
  QPointer<QProgressDialog> progress_;
  int progress_delay_ms_ = kProgressDelayMs;
  ReportPieceHook piece_hook_;
};

}  // namespace korvel
