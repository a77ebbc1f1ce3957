// How the open commands ask for input files: a real file dialog in the
// program, a scripted one in the tests.
#pragma once

#include <QString>
#include <QStringList>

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
};

// The desktop's file dialog, several files at once. It has no limit on the
// length of a selection, so it never reports too many files.
class DialogFileChooser : public FileChooser {
 public:
  ChooserResult ChooseFiles(QWidget* parent, const QString& filters) override;
};

}  // namespace korvel
