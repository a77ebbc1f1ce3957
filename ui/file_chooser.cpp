#include "ui/file_chooser.h"

#include <QFileDialog>

namespace korvel {

ChooserResult DialogFileChooser::ChooseFiles(QWidget* parent, const QString& filters) {
  ChooserResult result;
  result.paths = QFileDialog::getOpenFileNames(parent, QString(), QString(), filters);
  result.outcome = result.paths.isEmpty() ? ChooserResult::Outcome::kCancelled
                                          : ChooserResult::Outcome::kChosen;
  return result;
}

}  // namespace korvel
