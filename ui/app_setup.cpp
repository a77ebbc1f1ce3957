#include "ui/app_setup.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace korvel {

void SetUpApplicationLook() {
  // One style everywhere, so that the fixed layout looks the same on every
  // desktop.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  // Metric-compatible stand-ins where the layout's fonts are missing.
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
  QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
  QFont::insertSubstitutions("Consolas", {"Liberation Mono", "DejaVu Sans Mono"});
  QFont font("MS Sans Serif");
  font.setPointSizeF(8.25);
  QApplication::setFont(font);
}

}  // namespace korvel
