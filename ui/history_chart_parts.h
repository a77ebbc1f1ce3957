// What the history charts hold, shared by the files that implement them
// (the view, the pointer and keys, the saved images).
#pragma once

#include <qcustomplot.h>

#include <QLabel>
#include <QTimer>
#include <memory>
#include <vector>

#include "ui/chart_axes.h"
#include "ui/history_charts.h"
#include "ui/history_pane.h"

namespace korvel {

// The fewest keys a zoom shows: a few records, or some seconds of a pass.
inline constexpr double kFewestRecordsInView = 5;
inline constexpr double kFewestSecondsInView = 10;
// "All" in time: the rows' span and this much on either side, at least
// this many seconds, so that a lone record stands clear of the edges.
inline constexpr double kTimeEdgeShare = 0.01;
inline constexpr double kTimeEdgeSeconds = 30;

struct HistoryCharts::Parts {
  Parts(const RecordStore& store, const HistoryIndex& history) : records(store), index(history) {}

  const RecordStore& records;
  const HistoryIndex& index;
  QCustomPlot* plot = nullptr;
  QLabel* hint = nullptr;     // shown while no channel is chosen
  QLabel* untimed = nullptr;  // "N records without a reception time not shown"
  QSharedPointer<ValueTicker> key_ticker;
  QCPMarginGroup* margins = nullptr;

  std::vector<int> channels;
  std::vector<std::unique_ptr<HistoryPane>> panes;
  ColumnLayout columns;  // the pixel columns' rows, shared by the panes
  RowOrder order = RowOrder::kRecord;
  Limits limits;
  const TextLocale* text_locale = nullptr;  // the readout's numbers, as the table writes them
  QCPRange view{0, 1};
  bool showing_all = true;
  int rows = 0;  // the rows at the last refresh: fewer now is a new set of records
  OverlayState overlay;
  int shown_record = 0;

  // The pointer: a press becomes a click, a pan, or (with Shift) a band.
  enum class Drag { kNone, kPress, kPan, kBand };
  Drag drag = Drag::kNone;
  QPoint press_point;
  QCPRange press_view;
  double band_start = 0;
  // A click waits for the double-click interval: the click of a
  // double-click shows no record.
  QTimer* click_timer = nullptr;
  int pending_click = 0;
  // ViewChanged once per turn of the event loop, however many steps.
  QTimer* changed = nullptr;

  // The whole key range of the rows ("all").
  QCPRange FullView() const;
  QCPRange Clamped(double lower, double upper) const;
  // The row of the order nearest `key`; -1 without rows.
  int NearestRow(double key) const;
  // The pane under a point of the plot, -1 outside every pane.
  int PaneAt(const QPoint& point) const;
  QCPAxis* KeyAxis() const { return panes.empty() ? nullptr : panes.back()->KeyAxis(); }
};

}  // namespace korvel
