// Writes the window icon, as the program draws it, into a hicolor icon
// theme folder: OUT/NxN/apps/NAME.png for every size it is drawn at.
//   render_icons OUT NAME
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

#include "ui/artwork.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_icons OUT NAME\n");
    return 2;
  }
  // Drawn at build time: no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  // A size no longer drawn must not stay behind and be installed.
  QDir(out).removeRecursively();
  const QIcon icon = korvel::WindowIcon();
  const QList<QSize> sizes = icon.availableSizes();
  if (sizes.isEmpty()) {
    std::fprintf(stderr, "render_icons: the window icon has no pictures\n");
    return 1;
  }
  for (const QSize& size : sizes) {
    const QString folder = QString("%1/%2x%3/apps").arg(out).arg(size.width()).arg(size.height());
    const QString path = folder + "/" + name + ".png";
    if (!QDir().mkpath(folder) || !icon.pixmap(size).save(path, "PNG")) {
      std::fprintf(stderr, "render_icons: %s could not be written\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
