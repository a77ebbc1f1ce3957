/*
 * Builds a window with a checkable channel list and axis choice on the left, and charts above a
 * tabbed records table and statistics on the right, plus File and Record menus. FollowRecords lets
 * Refresh run at most once per kFollowMs, otherwise leaving one Refresh pending on a timer.
 * Refresh updates the table model and charts, then schedules statistics. Chart view changes,
 * channel and axis choices and limit changes all reach ScheduleStatistics, which recomputes
 * figures for the rows in view on a short timer. ShowRecord and TableRowChanged keep the table
 * selection and the shown record in step.
 */
#include "ui/history_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "ui/channel_header_view.h"
#include "ui/history_charts.h"
#include "ui/history_statistics.h"
#include "ui/history_table_model.h"
#include "ui/limits_dialog.h"
#include "ui/windowed_table_view.h"

namespace korvel {

namespace {

// Zoom and pan come in bursts; the statistics follow the last step.
constexpr int kStatisticsMs = 40;

}  // namespace

HistoryWindow::HistoryWindow(const RecordStore& records, const HistoryIndex& index, const TextLocale& locale,
                             WindowSettings& settings, FileChooser& chooser, QWidget* parent)
    : QMainWindow(parent), records_(records), index_(index), locale_(locale), settings_(settings), chooser_(chooser) {
  setObjectName("HistoryWindow");
  setWindowTitle("History");
  // The model has to exist before BuildWidgets, which hands it to the table view.
  model_ = new HistoryTableModel(records_, index_, locale_, this);
  follow_timer_ = new QTimer(this);
  follow_timer_->setSingleShot(true);
  // FollowRecords starts this timer with the time still left until kFollowMs has passed since the
  // last Refresh.
  connect(follow_timer_, &QTimer::timeout, this, &HistoryWindow::Refresh);
  statistics_timer_ = new QTimer(this);
  statistics_timer_->setSingleShot(true);
  statistics_timer_->setInterval(kStatisticsMs);
  // ScheduleStatistics never restarts a running timer, so a burst of calls yields one update
  // kStatisticsMs after its first call; calls made after the timeout start another round.
  connect(statistics_timer_, &QTimer::timeout, this, &HistoryWindow::UpdateStatistics);
  BuildWidgets();
  BuildMenus();
  // Limits and locale go to the charts only once BuildWidgets has created them.
  charts_->SetLimits(index_.CurrentLimits());
  charts_->SetTextLocale(&locale_);
  // SetOrder checks the matching radio button with signals blocked, passes the order to the charts
  // and schedules statistics.
  SetOrder(RowOrder::kTime);  // what users ask first: the values against UTC
  channel_list_->setFocus();  // the first step is choosing channels
  channel_list_->setCurrentRow(0);
  Remembered();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::BuildWidgets() {
  charts_ = new HistoryCharts(records_, index_, this);
  charts_->setObjectName("HistoryCharts");
  // Charts that take no focus by default get strong focus, so the tab order set at the end of this
  // method can reach them.
  if (charts_->focusPolicy() == Qt::NoFocus) charts_->setFocusPolicy(Qt::StrongFocus);
  connect(charts_, &HistoryCharts::ViewChanged, this, &HistoryWindow::ScheduleStatistics);
  connect(charts_, &HistoryCharts::RecordClicked, this, &HistoryWindow::recordChosen);
  // A channel dropped on the charts goes through the same check as a click in the list, so the
  // pane limit holds there too.
  connect(charts_, &HistoryCharts::ChannelDropped, this, [this](int channel) { CheckChannel(channel, true); });

  // The view holds a window of the rows, never all of them: ten million
  // open and scroll at once and cost the view no memory.
  table_ = new WindowedTableView(this);
  table_->setObjectName("HistoryTable");
  table_->setHorizontalHeader(new ChannelHeaderView(table_));
  table_->SetSourceModel(model_);
  QHeaderView* rows = table_->verticalHeader();
  rows->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  rows->hide();  // the # column numbers the records
  table_->setWordWrap(false);
  QHeaderView* columns = table_->horizontalHeader();
  // The indicator starts at ascending record number, which is the model's unsorted state; changing
  // it later triggers the sort connected below.
  columns->setSortIndicator(HistoryTableModel::kNumberColumn, Qt::AscendingOrder);
  // Widths from the texts a column shows, never from its rows.
  const QFontMetrics metrics = table_->fontMetrics();
  const int gap = 18;
  columns->resizeSection(HistoryTableModel::kNumberColumn, metrics.horizontalAdvance("10000000") + gap);
  columns->resizeSection(HistoryTableModel::kTimeColumn, metrics.horizontalAdvance("2019-02-13 10:00:00") + gap);
  columns->resizeSection(HistoryTableModel::kPathColumn, metrics.horizontalAdvance("QQ7ZZZ -> KORVEL") + gap);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const int header = columns->fontMetrics().horizontalAdvance(HistoryTableModel::ChannelHeader(channel)) + gap;
    // Channel 19 is sized for a reception-time text and the other channels for a sample number.
    const int widest = channel == 19 ? metrics.horizontalAdvance("2019-02-13 10:00:00") : metrics.horizontalAdvance("-22300.00");
    // A column is never narrower than its widest value plus the gap; a longer header widens it up
    // to 150 pixels. With a value width of 80 and a header of 200: max(98, min(200, 150)) = 150.
    columns->resizeSection(HistoryTableModel::kFirstChannelColumn + channel, std::max(widest + gap, std::min(header, 150)));
  }
  connect(columns, &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
    // Ten million rows take a second or so.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->sort(column, order);
    QApplication::restoreOverrideCursor();
    // The selection stayed on its record; the view goes to where the record
    // on show went.
    if (const int row = model_->RowOfRecord(shown_record_); shown_record_ > 0 && row >= 0) table_->ScrollToRow(row);
  });
  // A row the user selects, not the current cell Qt sets when the table
  // takes the focus without one.
  connect(table_, &WindowedTableView::rowSelected, this, &HistoryWindow::TableRowChanged);

  statistics_ = new HistoryStatistics(records_, locale_, this);
  statistics_->setObjectName("HistoryStatistics");
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("HistoryTabs");
  tabs_->addTab(table_, "R&ecords");  // Alt+R opens the Record menu
  tabs_->addTab(statistics_, "&Statistics");

  inner_splitter_ = new QSplitter(Qt::Vertical, this);
  inner_splitter_->setObjectName("HistoryInnerSplitter");
  inner_splitter_->addWidget(charts_);
  inner_splitter_->addWidget(tabs_);
  // Neither splitter lets a pane collapse to nothing.
  inner_splitter_->setChildrenCollapsible(false);
  outer_splitter_ = new QSplitter(Qt::Horizontal, this);
  outer_splitter_->setObjectName("HistoryOuterSplitter");
  outer_splitter_->addWidget(BuildChannelPanel());
  outer_splitter_->addWidget(inner_splitter_);
  // Extra width goes to the charts and tabs, not to the channel panel.
  outer_splitter_->setStretchFactor(1, 1);
  outer_splitter_->setChildrenCollapsible(false);
  setCentralWidget(outer_splitter_);

  status_ = new QLabel(this);
  status_->setObjectName("HistoryStatus");
  status_->setTextFormat(Qt::PlainText);
  // The ignored horizontal size policy keeps a long status text from widening the window; Say puts
  // the whole text in the tooltip.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(status_, 1);

  // Keyboard order runs from the channel list through both axis buttons to the charts and then the
  // table.
  setTabOrder(channel_list_, time_axis_);
  setTabOrder(time_axis_, record_axis_);
  setTabOrder(record_axis_, charts_);
  setTabOrder(charts_, table_);
}

QWidget* HistoryWindow::BuildChannelPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName("HistoryChannelPanel");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* caption = new QLabel(QString("&Channels (up to %1):").arg(HistoryCharts::kMaxPanes), panel);
  channel_list_ = new QListWidget(panel);
  channel_list_->setObjectName("HistoryChannelList");
  channel_list_->setTextElideMode(Qt::ElideRight);
  channel_list_->setMinimumWidth(100);
  // The caption's mnemonic moves the focus to the channel list.
  caption->setBuddy(channel_list_);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    auto* item = new QListWidgetItem(HistoryTableModel::ChannelHeader(channel), channel_list_);
    item->setToolTip(item->text());  // the whole name where the list is too narrow
    // Items can be checked but not edited; each check change fires itemChanged, which
    // ChannelItemChanged handles.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  connect(channel_list_, &QListWidget::itemChanged, this, &HistoryWindow::ChannelItemChanged);

  auto* axis = new QGroupBox("Axis", panel);
  auto* axis_layout = new QVBoxLayout(axis);
  time_axis_ = new QRadioButton("&Time (UTC)", axis);
  time_axis_->setObjectName("HistoryOrderTime");
  record_axis_ = new QRadioButton("Record &number", axis);
  record_axis_->setObjectName("HistoryOrderRecord");
  time_axis_->setChecked(charts_->Order() == RowOrder::kTime);
  record_axis_->setChecked(charts_->Order() == RowOrder::kRecord);
  axis_layout->addWidget(time_axis_);
  axis_layout->addWidget(record_axis_);
  // Only time_axis_ is connected: the two buttons are auto-exclusive, so a switch either way
  // toggles time_axis_, and this one handler covers both.
  connect(time_axis_, &QRadioButton::toggled, this, [this](bool on) {
    SetOrder(on ? RowOrder::kTime : RowOrder::kRecord);
  });

  auto* limits = new QPushButton("&Limits...", panel);
  limits->setObjectName("HistoryLimitsButton");
  connect(limits, &QPushButton::clicked, this, &HistoryWindow::EditLimits);
  layout->addWidget(caption);
  layout->addWidget(channel_list_, 1);
  layout->addWidget(axis);
  layout->addWidget(limits);
  return panel;
}

void HistoryWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  QAction* csv = file->addAction("Export &CSV...", this, &HistoryWindow::ExportCsv);
  csv->setObjectName("HistoryExportCsv");
  csv->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  QAction* png = file->addAction("Export &PNG...", this, &HistoryWindow::ExportPng);
  png->setObjectName("HistoryExportPng");
  QAction* svg = file->addAction("Export &SVG...", this, &HistoryWindow::ExportSvg);
  svg->setObjectName("HistoryExportSvg");
  file->addSeparator();
  QAction* limits = file->addAction("&Limits...", this, &HistoryWindow::EditLimits);
  limits->setObjectName("HistoryLimits");
  file->addSeparator();
  QAction* close = file->addAction("Close", this, &QWidget::close);
  close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));

  QMenu* record = menuBar()->addMenu("&Record");
  // These actions only emit stepOutOfLimits with a direction of +1 or -1; the window itself moves
  // nothing.
  QAction* next = record->addAction("&Next out of limits", this, [this] { emit stepOutOfLimits(+1); });
  next->setObjectName("HistoryNextOutOfLimits");
  next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  QAction* previous = record->addAction("&Previous out of limits", this, [this] { emit stepOutOfLimits(-1); });
  previous->setObjectName("HistoryPreviousOutOfLimits");
  previous->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  QAction* all = record->addAction("Show &all", this, [this] { charts_->ShowAll(); });
  all->setObjectName("HistoryShowAll");
}

void HistoryWindow::closeEvent(QCloseEvent* event) {
  Remember();
  QMainWindow::closeEvent(event);
}

void HistoryWindow::Say(const QString& text) {
  status_->setText(text);
  status_->setToolTip(text);
}

void HistoryWindow::FollowRecords(bool final) {
  // Refresh runs at once for the final call, the first call, or once kFollowMs has passed since
  // the last one. Otherwise the timer holds one delayed Refresh: if kFollowMs were 100 and the
  // last Refresh was 30 ms ago, it starts for 70 ms.
  if (final || !followed_.isValid() || followed_.elapsed() >= kFollowMs) {
    follow_timer_->stop();
    Refresh();
    return;
  }
  // A running timer is left alone, so repeated calls never push the pending Refresh further out.
  if (!follow_timer_->isActive()) follow_timer_->start(static_cast<int>(kFollowMs - followed_.elapsed()));
}

void HistoryWindow::Refresh() {
  // followed_ restarts before the work, so the throttle measures from the start of this Refresh.
  followed_.start();
  model_->Refresh();
  charts_->Refresh();
  // The main window may have shown a record before its row came.
  if (shown_row_missing_) ShowRecord(shown_record_);
  ScheduleStatistics();
}

// 0 stands for no selection, since records are numbered from 1.
int HistoryWindow::SelectedRecord() const {
  const int row = table_->SelectedRow();
  return row < 0 ? 0 : model_->RecordOfRow(row);
}

void HistoryWindow::ShowRecord(int record) {
  // The main window says its record again with every batch of new records:
  // a table the user scrolls and charts they pan stay where they are.
  if (record > 0 && record == shown_record_ && SelectedRecord() == record) return;
  shown_record_ = record;
  // A record that came since the table last took rows (a reception faster
  // than the window follows): its row is taken now, so that it is selected.
  if (record > model_->rowCount() && record <= std::min(index_.Published(), records_.RecordCount())) {
    model_->Refresh();
  }
  charts_->ShowRecord(record);
  const int row = model_->RowOfRecord(record);
  // A record that still has no row is remembered, so the next Refresh tries to select it again.
  shown_row_missing_ = row < 0 && record > 0;
  table_->SelectRow(row);
}

void HistoryWindow::TableRowChanged() {
  const int record = SelectedRecord();
  // Only selections the user makes are passed on. A row that ShowRecord selected holds
  // shown_record_ and emits nothing, so the window and its receiver do not echo each other.
  if (record > 0 && record != shown_record_) emit recordChosen(record);
}

void HistoryWindow::LimitsChanged() {
  // The model repaints channel backgrounds and the charts take the new limits; the out-of-limits
  // counts change too, hence the new statistics.
  model_->LimitsChanged();
  charts_->SetLimits(index_.CurrentLimits());
  ScheduleStatistics();
}

std::vector<int> HistoryWindow::CheckedChannels() const {
  std::vector<int> channels;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (channel_list_->item(channel)->checkState() == Qt::Checked) channels.push_back(channel);
  }
  return channels;
}

bool HistoryWindow::CheckChannel(int channel, bool checked) {
  if (channel < 0 || channel >= kChannelCount) return false;
  QListWidgetItem* item = channel_list_->item(channel);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);  // ChannelItemChanged may refuse it
  // Reports whether the item ended in the wanted state, because ChannelItemChanged may have
  // unchecked it again.
  return (item->checkState() == Qt::Checked) == checked;
}

void HistoryWindow::ChannelItemChanged(QListWidgetItem* item) {
  std::vector<int> channels = CheckedChannels();
  // A check past kMaxPanes is undone with the list's signals blocked, so undoing it does not
  // re-enter this slot, and the charts keep their channels. A null item skips this check.
  if (item != nullptr && channels.size() > static_cast<std::size_t>(HistoryCharts::kMaxPanes)) {
    const QSignalBlocker blocker(channel_list_);
    item->setCheckState(Qt::Unchecked);
    Say(QString("At most %1 channels are charted: uncheck one before checking %2")
            .arg(HistoryCharts::kMaxPanes)
            .arg(FromBytes(ChannelTable[static_cast<std::size_t>(channel_list_->row(item))].caption)));
    return;
  }
  charts_->SetChannels(channels);
  ScheduleStatistics();
}

void HistoryWindow::SetOrder(RowOrder order) {
  {
    const QSignalBlocker time_blocker(time_axis_);
    const QSignalBlocker record_blocker(record_axis_);
    time_axis_->setChecked(order == RowOrder::kTime);
    record_axis_->setChecked(order == RowOrder::kRecord);
  }
  charts_->SetOrder(order);
  ScheduleStatistics();
}

void HistoryWindow::ScheduleStatistics() {
  if (!statistics_timer_->isActive()) statistics_timer_->start();
}

void HistoryWindow::UpdateStatistics() {
  const RowOrder order = charts_->Order();
  const int first = charts_->FirstRowInView();
  const int last = charts_->LastRowInView();
  QString range = "No rows in view";
  // When first is greater than last, no rows are in view: the label says so, and statistics are
  // still asked for that empty range.
  if (first <= last) {
    const auto where = [&](int row) {
      const int record = index_.RecordOfRow(order, row);
      const std::optional<std::int64_t> seconds = index_.Seconds(record);
      // In time order the ends of the range show as UTC times; in record order, or for a record
      // without a time, they show as "#" and the number.
      return order == RowOrder::kTime && seconds ? QString::fromStdString(IsoUtc(*seconds)) : QString("#%1").arg(record);
    };
    // For example: "500 of 10000 rows in view, #1 to #500" in record order.
    range = QString("%1 of %2 rows in view, %3 to %4%5")
                .arg(last - first + 1)
                .arg(index_.RowCount(order))
                .arg(where(first), where(last),
                     order == RowOrder::kTime && index_.UntimedCount() > 0
                         ? QString("; %1 records without a reception time are left out").arg(index_.UntimedCount())
                         : QString());
  }
  statistics_->Show(index_.Statistics(order, first, last), range);
}

}  // namespace korvel

#include "moc_history_window.cpp"
