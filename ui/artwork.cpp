/*
 * Draws the program's pictures with QPainter, sizing every shape as a share of the target size so
 * that one drawing serves any size. WindowIcon paints a pixmap for each listed size and gathers
 * them in one QIcon. InfoPicture paints sky, stars, earth, beacon rings and a dish into a single
 * pixmap. Both use DrawSatellite, which draws in its own translated box and puts the painter back
 * afterwards.
 */
#include "ui/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace korvel {

namespace {

// The cube in a box of `side` pixels whose top-left corner is at `origin`.
void DrawSatellite(QPainter& p, QPointF origin, double side) {
  const double s = side;
  // Saving and restoring keeps the translation from shifting the caller's later drawing, such as
  // the dish InfoPicture draws afterwards.
  p.save();
  p.translate(origin);
  // Antennas.
  p.setPen(QPen(QColor(200, 200, 210), s * 0.05, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.5, s * 0.3), QPointF(s * 0.08, s * 0.02));
  p.drawLine(QPointF(s * 0.5, s * 0.3), QPointF(s * 0.92, s * 0.02));
  // Body with solar cells.
  const QRectF body(s * 0.22, s * 0.3, s * 0.56, s * 0.56);
  p.setPen(QPen(QColor(30, 30, 40), s * 0.03));
  p.setBrush(QColor(190, 150, 60));
  p.drawRect(body);
  p.setBrush(QColor(30, 50, 120));
  p.setPen(QPen(QColor(90, 110, 170), s * 0.015));
  // Four panels in a two-by-two grid, each inset by 0.03 of the side: with side 100 the body is 56
  // wide, a cell 28, a panel 22.
  const double cell = body.width() / 2;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      p.drawRect(QRectF(body.left() + c * cell + s * 0.03, body.top() + r * cell + s * 0.03,
                        cell - s * 0.06, cell - s * 0.06));
    }
  }
  p.restore();
}

}  // namespace

QIcon WindowIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined; filling it transparent keeps the corners outside the
    // drawing see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A beacon wave behind the satellite.
    p.setPen(QPen(QColor(230, 120, 20), std::max(1.0, size * 0.06)));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree: an arc from 30° sweeping 120°, the circle's upper
    // part.
    p.drawArc(QRectF(size * 0.05, size * 0.35, size * 0.9, size * 0.9), 30 * 16, 120 * 16);
    DrawSatellite(p, QPointF(size * 0.1, size * 0.05), size * 0.8);
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPixmap InfoPicture(const QSize& size) {
  QPixmap pixmap(size);
  const double w = size.width();
  const double h = size.height();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Night sky with a few stars.
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(5, 10, 35));
  sky.setColorAt(1, QColor(20, 40, 90));
  p.fillRect(pixmap.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 230));
  // A fixed seed gives the same stars on every call. Each star takes x from one step and y from
  // the next, within the top 70% of the height; its radius is 0.4, 0.8 or 1.2 pixels.
  unsigned seed = 12345;
  for (int i = 0; i < 60; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double x = (seed >> 8) % 1000 / 1000.0 * w;
    seed = seed * 1103515245u + 12345u;
    const double y = (seed >> 8) % 1000 / 1000.0 * h * 0.7;
    const double r = ((seed >> 4) % 3 + 1) * 0.4;
    p.drawEllipse(QPointF(x, y), r, r);
  }
  // The earth's limb.
  QRadialGradient earth(w * 0.5, h * 1.9, h * 1.25);
  earth.setColorAt(0.80, QColor(20, 90, 160));
  earth.setColorAt(0.97, QColor(60, 150, 220));
  earth.setColorAt(1.0, QColor(150, 210, 255, 0));
  p.setBrush(earth);
  // The centre lies at 1.9 heights with radius 1.25, so only the top of the disc shows, up to 0.65
  // of the height.
  p.drawEllipse(QPointF(w * 0.5, h * 1.9), h * 1.25, h * 1.25);
  // The beacon: rings spreading from the satellite towards the ground.
  const QPointF sat(w * 0.55, h * 0.22);
  p.setBrush(Qt::NoBrush);
  for (int i = 1; i <= 4; ++i) {
    // Each ring is wider and fainter than the one before (alpha 160, 120, 80, 40), drawn from 200°
    // over 80°, towards the ground.
    p.setPen(QPen(QColor(255, 170, 60, 200 - i * 40), 2));
    p.drawArc(QRectF(sat.x() - i * w * 0.12, sat.y() - i * w * 0.12, i * w * 0.24, i * w * 0.24),
              200 * 16, 80 * 16);
  }
  DrawSatellite(p, QPointF(sat.x() - w * 0.2, sat.y() - w * 0.2), w * 0.4);
  // A ground station dish on the horizon.
  const QPointF dish(w * 0.25, h * 0.8);
  p.setPen(QPen(QColor(220, 220, 220), 3));
  p.drawLine(dish, dish + QPointF(0, h * 0.08));
  p.setBrush(QColor(235, 235, 240));
  p.setPen(QPen(QColor(120, 120, 130), 1));
  QPainterPath bowl;
  bowl.moveTo(dish + QPointF(-w * 0.1, -h * 0.04));
  bowl.quadTo(dish + QPointF(0, h * 0.05), dish + QPointF(w * 0.1, -h * 0.07));
  // Closing joins the curve's ends with a straight rim.
  bowl.closeSubpath();
  p.drawPath(bowl);
  return pixmap;
}

}  // namespace korvel
