#include "ui/channel_chart.h"

#include <qcustomplot.h>

#include <QVBoxLayout>
#include <cmath>
#include <cstring>

#include "ui/byte_text.h"

namespace korvel {

namespace {

constexpr int kAutomaticRows = 40;
// Above this many rows a bar is narrower than a pixel: the bars are drawn as
// impulses, which the plot thins to what the screen can show.
constexpr int kDenseBarRows = 1500;
const QColor kSeriesColour(0, 0, 160);

}  // namespace

int LabelStep(int rows) {
  if (rows <= kAutomaticRows) return 0;
  // Round half to even, as the rows / 40 quotient is rounded.
  return static_cast<int>(std::nearbyint(static_cast<double>(rows) / kAutomaticRows));
}

std::string RowLabel(const std::string& rx_time) {
  if (rx_time.size() < 12) return {};
  return rx_time.substr(11, 8);
}

ChannelChart::ChannelChart(QWidget* parent)
    : QWidget(parent), plot_(new QCustomPlot(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(plot_);
  plot_->setObjectName("MSChart1Plot");
  plot_->setToolTip("graphical value");
  plot_->setNoAntialiasingOnDrag(true);
  plot_->setNotAntialiasedElements(QCP::aeAll);
  plot_->setBackground(QColor(240, 240, 240));
  plot_->axisRect()->setBackground(Qt::white);

  bar_series_ = new QCPBars(plot_->xAxis, plot_->yAxis);
  bar_series_->setPen(QPen(kSeriesColour, 1));
  bar_series_->setBrush(QColor(64, 96, 200));
  bar_series_->setWidth(0.8);
  dense_bar_series_ = plot_->addGraph();
  dense_bar_series_->setLineStyle(QCPGraph::lsImpulse);
  dense_bar_series_->setPen(QPen(QColor(64, 96, 200), 1));
  dense_bar_series_->setVisible(false);
  line_series_ = plot_->addGraph();
  line_series_->setPen(QPen(kSeriesColour, 2));
  line_series_->setVisible(false);

  // The frame around the chart has a bold caption font; the axes do not.
  QFont axis_font("MS Sans Serif");
  axis_font.setPointSizeF(8.25);
  plot_->setFont(axis_font);
  plot_->xAxis->setTickLabelFont(axis_font);
  plot_->yAxis->setTickLabelFont(axis_font);
  plot_->xAxis->setTicker(QSharedPointer<QCPAxisTickerText>(new QCPAxisTickerText));
  plot_->xAxis->setTickLabelRotation(-90);
  plot_->xAxis->setRange(0.5, 1.5);
  plot_->yAxis->setRange(0, 1);
}

void ChannelChart::Plot(const RecordStore& records, int channel, bool bars) {
  rows_ = records.RecordCount();
  bars_ = bars;
  QVector<double> keys(rows_);
  QVector<double> values(rows_);
  labels_.assign(static_cast<std::size_t>(rows_), RowLabelText{});
  const auto ch = static_cast<std::size_t>(channel);
  for (int row = 1; row <= rows_; ++row) {
    const TelemetryRecord& record = records.At(row);
    keys[row - 1] = row;
    values[row - 1] = record.Value[ch];
    // Characters 12 to 19 of the reception time, as RowLabel takes them,
    // without a string per row.
    if (record.RxTime.size() >= 12) {
      const std::size_t n = std::min<std::size_t>(8, record.RxTime.size() - 11);
      record.RxTime.view().copy(labels_[static_cast<std::size_t>(row - 1)].data(), n, 11);
    }
  }
  // One setData for the series on show; the others are emptied.
  const bool dense = bars && rows_ > kDenseBarRows;
  QCPAbstractPlottable* shown = nullptr;
  if (bars && !dense) {
    bar_series_->setData(keys, values, true);
    shown = bar_series_;
  } else {
    QCPGraph* graph = dense ? dense_bar_series_ : line_series_;
    graph->setData(keys, values, true);
    shown = graph;
  }
  for (QCPAbstractPlottable* series :
       std::initializer_list<QCPAbstractPlottable*>{bar_series_, dense_bar_series_, line_series_}) {
    series->setVisible(series == shown);
    if (series == shown) continue;
    if (series == bar_series_) bar_series_->data()->clear();
    else static_cast<QCPGraph*>(series)->data()->clear();
  }

  plot_->xAxis->setRange(0.5, std::max(rows_, 1) + 0.5);
  if (rows_ > 0) {
    bool found = false;
    QCPRange range = shown->getValueRange(found);
    if (bars) range.expand(0);  // bars stand on zero
    if (range.size() == 0) range = QCPRange(range.lower - 1, range.upper + 1);
    const double margin = range.size() * 0.05;
    plot_->yAxis->setRange(range.lower - (bars && range.lower == 0 ? 0 : margin),
                           range.upper + (bars && range.upper == 0 ? 0 : margin));
  } else {
    plot_->yAxis->setRange(0, 1);
  }
  UpdateLabels();
  plot_->replot();
}

void ChannelChart::UpdateLabels() {
  int step = LabelStep(rows_);
  if (step == 0 && rows_ > 0) {
    // Automatic: as many labels as fit side by side (they stand upright).
    const int label_px = QFontMetrics(plot_->xAxis->tickLabelFont()).height() + 4;
    // The value axis and its labels take about 70 pixels of the width.
    const int axis_px = std::max(1, plot_->width() - 70);
    const int fitting = std::max(1, axis_px / label_px);
    step = (rows_ + fitting - 1) / fitting;
  }
  QVector<double> positions;
  QVector<QString> texts;
  for (int row = 1; step > 0 && row <= rows_; row += step) {
    positions.append(row);
    const RowLabelText& label = labels_[static_cast<std::size_t>(row - 1)];
    texts.append(FromBytes(std::string_view(label.data(), ::strnlen(label.data(), label.size()))));
  }
  auto ticker = qSharedPointerCast<QCPAxisTickerText>(plot_->xAxis->ticker());
  ticker->setTicks(positions, texts);
}

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateLabels();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

double ChannelChart::RowValue(int row) const {
  if (bar_series_->visible()) return bar_series_->data()->at(row - 1)->value;
  const QCPGraph* graph = dense_bar_series_->visible() ? dense_bar_series_ : line_series_;
  return graph->data()->at(row - 1)->value;
}

std::vector<int> ChannelChart::LabelledRows() const {
  std::vector<int> rows;
  const auto ticker = qSharedPointerCast<QCPAxisTickerText>(plot_->xAxis->ticker());
  for (auto it = ticker->ticks().constBegin(); it != ticker->ticks().constEnd(); ++it) {
    rows.push_back(static_cast<int>(it.key()));
  }
  return rows;
}

QString ChannelChart::LabelOfRow(int row) const {
  const auto ticker = qSharedPointerCast<QCPAxisTickerText>(plot_->xAxis->ticker());
  return ticker->ticks().value(row);
}

}  // namespace korvel
