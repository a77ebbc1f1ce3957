// The history charts as image files: PNG as the screen shows them, SVG as
// drawings. Each is made whole in memory, then written in place of the
// target at once: a failed save leaves the target as it was.
#include <QBuffer>
#include <QFile>
#include <QSvgGenerator>

#include "export/atomic_file.h"
#include "ui/history_chart_parts.h"

namespace korvel {

namespace {

bool WriteWhole(const QString& path, const QByteArray& bytes) {
  if (bytes.isEmpty()) return false;
  return WriteFileAtomically(QFile::encodeName(path).toStdString(),
                             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))
      .ok;
}

}  // namespace

bool HistoryCharts::SavePng(const QString& path) {
  QCustomPlot* plot = parts_->plot;
  plot->replot(QCustomPlot::rpImmediateRefresh);
  const QImage image = plot->toPixmap(plot->width(), plot->height()).toImage();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG")) return false;
  return WriteWhole(path, bytes);
}

bool HistoryCharts::SaveSvg(const QString& path) {
  QCustomPlot* plot = parts_->plot;
  plot->replot(QCustomPlot::rpImmediateRefresh);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setSize(plot->size());
  svg.setViewBox(QRect(QPoint(0, 0), plot->size()));
  svg.setTitle(tr("KORVEL history charts"));
  QCPPainter painter;
  if (!painter.begin(&svg)) return false;
  plot->toPainter(&painter, plot->width(), plot->height());
  painter.end();
  return WriteWhole(path, bytes);
}

}  // namespace korvel
