// How the open commands ask for input files: a real file dialog in the
// program, a scripted one in the tests.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QFileDialog;
class QWidget;

namespace korvel {

struct ChooserResult {
  enum class Outcome { kChosen, kCancelled, kTooMany, kFailed };
  Outcome outcome = Outcome::kCancelled;
  QStringList paths;  // full paths, with kChosen
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // `filters` in the form "Log Files (*.kss);;All Files (*)".
  virtual ChooserResult ChooseFiles(QWidget* parent, const QString& filters) = 0;
  // A file to write, `suggested` first; empty when cancelled. The desktop's
  // save dialog, which asks before replacing a file.
  virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& suggested,
                                 const QString& filters);
};

// The open dialog's title for its filters: "Open SatNOGS CSV export" when
// they offer CSV files and no KISS capture, else "Open KISS capture".
QString OpenDialogTitle(const QString& filters);

// The dialog ChooseFiles shows: several existing files, titled after the
// kind, in the detail view with room for the columns: a capture's name
// (korvel-YYYYMMDD-HHMMSS.kss), its size, type and date show whole. The
// desktop's own dialog, where there is one, sizes itself.
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QString& filters);

// The desktop's file dialog, several files at once. It has no limit on the
// length of a selection, so it never reports too many files.
class DialogFileChooser : public FileChooser {
 public:
  ChooserResult ChooseFiles(QWidget* parent, const QString& filters) override;
};

}  // namespace korvel
