// File / Station...: the station whose name and place go with every frame
// forwarded to the SatNOGS database, the satellite, and the database's
// token for updates from it. OK checks the values as they would be saved
// and writes them into conf.ini, the token into its own file for the user
// alone (never into conf.ini, never shown again); a value that is wrong,
// or a file that cannot be written, is said in the dialog, which stays
// open with what was typed. A station that only fetches leaves callsign
// and place empty.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace korvel {

class WindowSettings;

class StationDialog : public QDialog {
  Q_OBJECT
 public:
  StationDialog(WindowSettings& settings, QWidget* parent);
  // A complaint shown when the dialog opens (why forwarding could not start).
  void ShowMessage(const QString& text);

 protected:
  void accept() override;

 private:
  WindowSettings& settings_;
  QLineEdit* callsign_ = nullptr;
  QLineEdit* latitude_ = nullptr;
  QLineEdit* longitude_ = nullptr;
  QLineEdit* norad_id_ = nullptr;
  QLineEdit* token_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace korvel
