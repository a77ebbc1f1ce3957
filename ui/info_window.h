// The Info window: title, version line, credits, contact, disclaimer and a
// picture. Modeless; the main window keeps at most one.
#pragma once

#include <QWidget>

#include "korvel_version.h"

namespace korvel {

inline constexpr const char* kBuildDate = "13 Feb 2019";

// "Version 0.1    (13 Feb 2019)"
QString VersionLine();

class InfoWindow : public QWidget {
  Q_OBJECT
 public:
  explicit InfoWindow(QWidget* parent = nullptr);

 protected:
  // Esc closes it, as it would a dialog.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace korvel
