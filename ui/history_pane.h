// One channel's pane of the history charts: an axis rectangle of the shared
// plot with the channel's value axis, its series, the limit bands behind
// the data, and above it the cross-hair, the marker of the record on show
// and the shaded selection.
#pragma once

#include <qcustomplot.h>

#include <optional>

#include "decode/record_store.h"
#include "decode/text_format.h"
#include "history/history_index.h"
#include "history/limits.h"
#include "ui/chart_axes.h"
#include "ui/history_chart_series.h"

namespace korvel {

class PaneBands;
class PaneOverlay;

// What the overlay shows, the same for every pane but the value.
struct OverlayState {
  std::optional<double> crosshair_key;
  int crosshair_row = -1;
  std::optional<double> marker_key;
  std::optional<QCPRange> selection;  // keys, shaded
};

class HistoryPane {
 public:
  static const QColor kYellowBand;
  static const QColor kRedBand;

  HistoryPane(QCustomPlot* plot, const RecordStore& records, const HistoryIndex& index, ColumnLayout& layout,
              int channel, const QColor& colour);
  ~HistoryPane();
  HistoryPane(const HistoryPane&) = delete;
  HistoryPane& operator=(const HistoryPane&) = delete;

  int Channel() const { return channel_; }
  const QColor& Colour() const { return series_->Colour(); }
  QCPAxisRect* Rect() const { return rect_; }
  QCPAxis* KeyAxis() const { return rect_->axis(QCPAxis::atBottom); }
  QCPAxis* ValueAxis() const { return rect_->axis(QCPAxis::atLeft); }
  const PaneDrawing& Drawing() const;

  void SetOrder(RowOrder order);
  void SetLimits(const ChannelLimits& limits);
  const ChannelLimits& Limits() const { return limits_; }
  void SetOverlay(const OverlayState* state);

  // The value axis fits rows first..last of the order unless locked.
  void Fit(int first, int last);
  void SetLocked(bool locked) { locked_ = locked; }
  bool Locked() const { return locked_; }
  // A range of the user's: kept (locked) until "Fit to data". False, and
  // nothing changed, unless low < high, both finite.
  bool SetRange(double low, double high);

  // "Caption [unit]", and the axis's title elided to the pane's height.
  QString Title() const { return title_; }
  QString ShownTitle() const { return ValueAxis()->label(); }
  void ElideTitle();
  // Where the title stands: the pane's left margin.
  QRect TitleArea() const;
  // The value of the channel in row `row` of the order, as the cross-hair
  // writes it: in the table's form when a locale is set.
  QString ValueLabel(int row) const;
  void SetTextLocale(const TextLocale* locale) { text_locale_ = locale; }

 private:
  QCustomPlot* plot_;
  const RecordStore& records_;
  const HistoryIndex& index_;
  const TextLocale* text_locale_ = nullptr;
  int channel_;
  RowOrder order_ = RowOrder::kRecord;
  QCPAxisRect* rect_;
  HistorySeries* series_;
  QSharedPointer<ValueTicker> ticker_;
  PaneBands* bands_;
  PaneOverlay* overlay_;
  ChannelLimits limits_;
  QString title_;
  bool locked_ = false;
};

}  // namespace korvel
