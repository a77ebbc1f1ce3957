// The history window's charts: up to six channels, each in a pane of its
// own stacked one above the other with its own value axis and unit, all on
// one key axis: reception time in UTC (gaps between passes stay gaps) or
// record number. Wheel zoom, drag pan, a rubber band (Shift+drag) selects a
// range; every pane moves together; a cross-hair shows each plotted
// channel's value at the pointer; a double-click shows all. Each pane's
// value axis fits the data in view unless locked to a range of the user's
// (right-click). Dense views draw each pixel column's min-to-max span from
// the index's pyramid, so a step costs the same at ten million rows.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "decode/record_store.h"
#include "decode/text_format.h"
#include "history/history_index.h"
#include "history/limits.h"

class QCustomPlot;

namespace korvel {

class HistoryPane;

// What a table column's header carries when dragged onto the charts: the
// channel number 0..20 as decimal text.
inline constexpr char kChannelMimeType[] = "application/x-korvel-channel";

class HistoryCharts : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxPanes = 6;

  HistoryCharts(const RecordStore& records, const HistoryIndex& index, QWidget* parent = nullptr);
  ~HistoryCharts() override;

  // The channels shown, top to bottom; more than kMaxPanes are cut.
  void SetChannels(const std::vector<int>& channels);
  const std::vector<int>& Channels() const;
  // kTime: the key axis is UTC time; kRecord: record numbers.
  void SetOrder(RowOrder order);
  RowOrder Order() const;
  // Bands behind each pane's data.
  void SetLimits(const Limits& limits);
  // The cross-hair's readout writes values as the table does, in this
  // locale's form (kept by the caller); none: 15 significant digits.
  void SetTextLocale(const TextLocale* locale);
  // The index published more rows (a load, a reception), or was reset.
  // A view that showed all rows keeps showing all of them.
  void Refresh();
  // The record on show in the main window: a vertical marker.
  void ShowRecord(int record);

  // Rows of Order() in view (first > last when none), and the selected
  // range when a rubber band made one, else the rows in view.
  int FirstRowInView() const;
  int LastRowInView() const;
  void ShowRows(int first, int last);
  void ShowAll();
  void ZoomAt(double key, double factor);  // factor below 1 zooms in
  void PanBy(double keys);                 // positive: later

  // The charts as the screen shows them; false when the file could not
  // be written whole.
  bool SavePng(const QString& path);
  bool SaveSvg(const QString& path);

  // Each pane's value axis, as its right-click menu sets it: locked keeps
  // the range through zoom and pan; a range of the user's (refused unless
  // low < high) locks it; fitting unlocks it.
  void LockValueAxis(int pane, bool locked);
  bool SetValueRange(int pane, double low, double high);
  void FitValueAxis(int pane);

  // The cross-hair's row of Order(), none when it is not shown.
  std::optional<int> CrosshairRow() const;

  // What the charts hold, for tests and the benchmark.
  QCustomPlot* PlotWidget() const;
  int PaneCount() const;
  const HistoryPane& Pane(int pane) const;

 signals:
  // Zoom, pan, resize, a range selected: the statistics follow.
  void ViewChanged();
  // A click on a pane: the main window shows that record.
  void RecordClicked(int record);
  // A channel dropped onto the charts (a table column's header dragged).
  void ChannelDropped(int channel);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Parts;

  void SetView(double lower, double upper);
  void ApplyView();
  void ViewMoved();
  void UpdateUntimedNote();
  void UpdateMarker();
  void MoveCrosshair(int row);
  void ShowPaneMenu(int pane, const QPoint& global);
  void EmitPendingClick();

  std::unique_ptr<Parts> parts_;
};

}  // namespace korvel
