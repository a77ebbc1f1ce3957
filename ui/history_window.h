// The History window: every record in a table, up to six channels charted
// against UTC or record number, the statistics of the rows in view, the
// limits and the exports of what is on show. It reads the main window's
// store and index and talks to the main window by signals only.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "decode/record_store.h"
#include "decode/text_format.h"
#include "history/history_index.h"

class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QTimer;

namespace korvel {

class FileChooser;
class HistoryCharts;
class HistoryStatistics;
class HistoryTableModel;
class LimitsDialog;
class WindowSettings;
class WindowedTableView;

class HistoryWindow : public QMainWindow {
  Q_OBJECT
 public:
  // New records reach the table, charts and statistics at most this often
  // while a load or a reception goes on.
  static constexpr int kFollowMs = 300;
  static constexpr int kDefaultWidth = 1000;
  static constexpr int kDefaultHeight = 700;

  HistoryWindow(const RecordStore& records, const HistoryIndex& index, const TextLocale& locale,
                WindowSettings& settings, FileChooser& chooser, QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // The index has more rows, or fewer (a new load): taken at once with
  // `final`, else at most every kFollowMs.
  void FollowRecords(bool final);
  // The main window shows `record` (0: none): its row is selected.
  void ShowRecord(int record);
  // The index's limits changed.
  void LimitsChanged();
  // A message on the window's status line.
  void Say(const QString& text);

  // The record of the selected row; 0 when none is selected.
  int SelectedRecord() const;

  // The channels checked, in list order; a seventh is refused.
  bool CheckChannel(int channel, bool checked);
  std::vector<int> CheckedChannels() const;
  void SetOrder(RowOrder order);

  // What conf.ini says the window charts: the main window prepares these
  // channels' spans while records arrive and the window is not open.
  struct RememberedCharts {
    RowOrder order = RowOrder::kTime;
    std::vector<int> channels;
  };
  static RememberedCharts RememberedChartsOf(const WindowSettings& settings);

  // The files the records were read from (or the capture being written):
  // an export never replaces one of them.
  void SetInputs(std::function<std::vector<std::string>()> inputs) { inputs_ = std::move(inputs); }

  // The commands. File names come from the FileChooser.
  void EditLimits();
  void ExportCsv();
  void ExportPng();
  void ExportSvg();

  HistoryCharts* Charts() const { return charts_; }
  HistoryTableModel* Model() const { return model_; }
  WindowedTableView* Table() const { return table_; }
  HistoryStatistics* Statistics() const { return statistics_; }
  LimitsDialog* Limits() const { return limits_dialog_; }

 signals:
  // A row was selected, or a pane clicked: the main window shows it.
  void recordChosen(int record);
  void stepOutOfLimits(int direction);
  // Written to limits.ini: the main window applies them everywhere.
  void limitsEdited(const korvel::Limits& limits);
  // For the main window's message line (conf.ini could not be written).
  void message(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWidgets();
  QWidget* BuildChannelPanel();
  void BuildMenus();
  void Remembered();  // size and splitters from conf.ini
  void Remember();
  void Refresh();
  // `item` was checked or unchecked; none: several were, together.
  void ChannelItemChanged(QListWidgetItem* item);
  void TableRowChanged();
  void ScheduleStatistics();
  void UpdateStatistics();
  // The file name for an export, empty when cancelled or when it names an
  // input (said on the status line).
  QString ChooseExport(const QString& title, const QString& extension, const QString& filters);

  const RecordStore& records_;
  const HistoryIndex& index_;
  const TextLocale& locale_;
  WindowSettings& settings_;
  FileChooser& chooser_;
  std::function<std::vector<std::string>()> inputs_;
  HistoryTableModel* model_ = nullptr;
  HistoryCharts* charts_ = nullptr;
  HistoryStatistics* statistics_ = nullptr;
  WindowedTableView* table_ = nullptr;
  QListWidget* channel_list_ = nullptr;
  QRadioButton* time_axis_ = nullptr;
  QRadioButton* record_axis_ = nullptr;
  QSplitter* outer_splitter_ = nullptr;  // channel panel | the rest
  QSplitter* inner_splitter_ = nullptr;  // charts above the table and statistics
  QTabWidget* tabs_ = nullptr;
  QLabel* status_ = nullptr;
  LimitsDialog* limits_dialog_ = nullptr;  // made at its first use
  QTimer* follow_timer_ = nullptr;
  QElapsedTimer followed_;  // since the last refresh
  QTimer* statistics_timer_ = nullptr;
  int shown_record_ = 0;
  bool shown_row_missing_ = false;  // the record on show had no row yet
};

}  // namespace korvel
