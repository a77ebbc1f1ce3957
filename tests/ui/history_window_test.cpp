#include "ui/history_window.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QListWidget>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>

#include "ui/history_charts.h"
#include "ui/history_pane.h"
#include "ui/history_statistics.h"
#include "ui/history_table_model.h"
#include "ui/windowed_table_view.h"
#include "support/readings.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

constexpr int kFiveVoltCurrent = 3;  // the beacons' mark in mA

class HistoryWindowTest : public WindowTest {
 protected:
  HistoryWindow* Open() {
    Action("MnuHistory")->trigger();
    HistoryWindow* history = window_->History();
    EXPECT_NE(history, nullptr);
    return history;
  }
  // The main window's record on show, from its counter "#n / count".
  int MainRecord() { return Text("Text2").section('/', 0, 0).mid(1).trimmed().toInt(); }
  int SelectedRecord(HistoryWindow* history) { return history->SelectedRecord(); }
  void SetLimits(const Limits& limits) { window_->SetLimits(limits); }
  std::string Conf() { return ReadWholeFile(std::filesystem::path(settings_.File())); }
};

TEST_F(HistoryWindowTest, CtrlHOpensOneHistoryWindowThatFollowsLoads) {
  EXPECT_EQ(Action("MnuHistory")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
  HistoryWindow* history = Open();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->objectName(), "HistoryWindow");
  EXPECT_EQ(history->windowTitle(), "History");
  EXPECT_TRUE(history->isVisible());
  EXPECT_EQ(Open(), history);  // raised, not made again

  LoadPaths(QStringList{Kiss("a.kss", 5)});
  EXPECT_EQ(history->Model()->rowCount(), 5);
  LoadPaths(QStringList{Kiss("b.kss", 2)});
  EXPECT_EQ(history->Model()->rowCount(), 2);  // a new load, not more rows
  EXPECT_EQ(state_.history.Published(), 2);
}

TEST_F(HistoryWindowTest, FollowsALoadWhileItRuns) {
  HistoryWindow* history = Open();
  FedFifo feed(dir_ / "slow.kss", KissBytes(1, 50), 5);
  chooser_.Choose({feed.Path()});
  window_->OpenKissFiles();
  // Rows arrive at most every kFollowMs while the capture is still read.
  ASSERT_TRUE(WaitUntil([&] { return history->Model()->rowCount() >= 3; }));
  EXPECT_TRUE(window_->LoadRunning());
  feed.Finish();
  WaitForLoad();
  EXPECT_EQ(history->Model()->rowCount(), Records().RecordCount());  // all of them at the end
}

TEST_F(HistoryWindowTest, SelectionFollowsTheMainWindowAndLeadsIt) {
  LoadPaths(QStringList{Kiss("a.kss", 5)});
  HistoryWindow* history = Open();
  window_->GoToRecord(3);
  EXPECT_EQ(SelectedRecord(history), 3);

  QTableView* table = history->Table();
  table->setCurrentIndex(table->model()->index(3, 0));
  EXPECT_EQ(MainRecord(), 4);

  // Sorted, the main window's record is still the row selected.
  history->Model()->sort(HistoryTableModel::kFirstChannelColumn + kFiveVoltCurrent, Qt::DescendingOrder);
  window_->GoToRecord(2);
  EXPECT_EQ(table->currentIndex().row(), 3);  // marks 5 4 3 2 1
  EXPECT_EQ(SelectedRecord(history), 2);
  table->setCurrentIndex(table->model()->index(0, 0));
  EXPECT_EQ(MainRecord(), 5);
}

// While records arrive the main window says its record again and again:
// the table the user scrolled and the charts they zoomed stay; a record
// shown before its row came is selected once the row comes; the table
// taking the focus after a new load chooses no record by itself.
TEST_F(HistoryWindowTest, WhileRecordsArriveTheTableAndChartsStayWhereTheUserPutThem) {
  LoadPaths(QStringList{Kiss("a.kss", 300)});
  HistoryWindow* history = Open();
  history->CheckChannel(kFiveVoltCurrent, true);
  window_->GoToRecord(50);
  WindowedTableView* table = history->Table();
  table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
  const int scrolled = table->verticalScrollBar()->value();
  history->Charts()->ShowRows(250, 259);
  emit window_->recordShown(50);
  EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(history->Charts()->FirstRowInView(), 250);
  EXPECT_EQ(SelectedRecord(history), 50);

  TelemetryRecord newest = Records().At(300);
  const_cast<RecordStore&>(Records()).Append(newest);  // no load runs: the test is the writer
  state_.history.Record(newest);
  history->ShowRecord(301);  // before the window followed: its row is taken at once
  EXPECT_EQ(SelectedRecord(history), 301);
  history->FollowRecords(true);
  EXPECT_EQ(SelectedRecord(history), 301);

  // A selection the user cleared stays cleared as rows come.
  table->selectionModel()->clearSelection();
  history->Charts()->ShowRows(250, 259);
  const_cast<RecordStore&>(Records()).Append(newest);
  state_.history.Record(newest);
  history->FollowRecords(true);
  EXPECT_EQ(SelectedRecord(history), 0);
  EXPECT_EQ(history->Charts()->FirstRowInView(), 250);

  // Sorted, the table goes to where the record on show went.
  window_->GoToRecord(10);
  history->Model()->sort(HistoryTableModel::kNumberColumn, Qt::AscendingOrder);
  table->scrollToTop();
  table->horizontalHeader()->setSortIndicator(HistoryTableModel::kNumberColumn, Qt::DescendingOrder);
  const int row = history->Model()->RowOfRecord(10);
  EXPECT_EQ(row, 302 - 10);
  EXPECT_GE(row, table->rowAt(0));
  EXPECT_LE(row, table->rowAt(table->viewport()->height() - 1));
  // Sorted, a row that comes goes in above it; the selection stays on its
  // record.
  const_cast<RecordStore&>(Records()).Append(newest);
  state_.history.Record(newest);
  history->FollowRecords(true);
  EXPECT_EQ(SelectedRecord(history), 10);
  EXPECT_EQ(table->SelectedRow(), 303 - 10);

  LoadPaths(QStringList{Kiss("b.kss", 40)});
  window_->GoToRecord(7);
  table->selectionModel()->clear();  // no current row, as after a reset
  QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(table, &focus);
  EXPECT_EQ(MainRecord(), 7);
}

TEST_F(HistoryWindowTest, RemembersItsSizeSplittersChannelsAndAxisInConfIni) {
  HistoryWindow* history = Open();
  history->resize(700, 520);  // the offscreen screen is 800x600
  history->CheckChannel(kFiveVoltCurrent, true);
  history->CheckChannel(kBatteryVoltage, true);
  history->SetOrder(RowOrder::kRecord);
  auto* outer = history->findChild<QSplitter*>("HistoryOuterSplitter");
  auto* inner = history->findChild<QSplitter*>("HistoryInnerSplitter");
  outer->setSizes({180, 500});
  inner->setSizes({260, 200});
  const QList<int> outer_sizes = outer->sizes();
  const QList<int> inner_sizes = inner->sizes();
  history->close();
  EXPECT_NE(Conf().find("HISTORY_SIZE=700x520"), std::string::npos) << Conf();

  HistoryWindow again(Records(), state_.history, state_.locale, settings_, chooser_);
  again.show();
  EXPECT_EQ(again.size(), QSize(700, 520));
  EXPECT_EQ(again.findChild<QSplitter*>("HistoryOuterSplitter")->sizes(), outer_sizes);
  EXPECT_EQ(again.findChild<QSplitter*>("HistoryInnerSplitter")->sizes(), inner_sizes);
  EXPECT_EQ(again.CheckedChannels(), (std::vector<int>{kBatteryVoltage, kFiveVoltCurrent}));
  EXPECT_EQ(again.Charts()->Order(), RowOrder::kRecord);
}

// A closed History window's remembered channels have their spans built as
// the records come, so that opening it later reads no record again.
TEST_F(HistoryWindowTest, TheRememberedChartsArePreparedWhileTheWindowIsClosed) {
  settings_.Remember({{"HISTORY_CHANNELS", ""}});  // conf.ini is the test process's
  const QString capture = Kiss("a.kss", 200);
  LoadPaths(QStringList{capture});
  const std::size_t unprepared = state_.history.MemoryBytes();

  HistoryWindow* history = Open();
  history->CheckChannel(kFiveVoltCurrent, true);
  history->CheckChannel(kBatteryVoltage, true);
  history->close();
  delete history;
  LoadPaths(QStringList{capture});
  EXPECT_EQ(window_->History(), nullptr);
  EXPECT_GT(state_.history.MemoryBytes(), unprepared);
}

TEST_F(HistoryWindowTest, StepsThroughValuesOutOfLimitsInBothWindows) {
  LoadPaths(QStringList{Kiss("a.kss", 6)});  // marks 1..6
  HistoryWindow* history = Open();
  Limits limits;
  limits.channels[kFiveVoltCurrent] = {std::nullopt, 2.0, 4.0, 5.5};  // 1 yellow, 5 yellow, 6 red
  SetLimits(limits);
  window_->SelectChannel(kBatteryVoltage);  // the selected box is light yellow
  window_->GoToRecord(2);
  EXPECT_EQ(Background(kFiveVoltCurrent), QColor(255, 255, 255));

  Action("MnuNextOutOfLimits")->trigger();
  EXPECT_EQ(MainRecord(), 5);
  EXPECT_EQ(SelectedRecord(history), 5);
  EXPECT_EQ(Background(kFiveVoltCurrent), QColor(255, 215, 0));
  history->findChild<QAction*>("HistoryNextOutOfLimits")->trigger();
  EXPECT_EQ(MainRecord(), 6);
  EXPECT_EQ(Background(kFiveVoltCurrent), QColor(255, 96, 96));
  history->findChild<QAction*>("HistoryNextOutOfLimits")->trigger();
  EXPECT_EQ(MainRecord(), 6);
  EXPECT_TRUE(Text("Text4").contains("No record after #6")) << Text("Text4").toStdString();
  EXPECT_TRUE(history->findChild<QLabel*>("HistoryStatus")->text().contains("No record after #6"));

  Action("MnuPreviousOutOfLimits")->trigger();
  EXPECT_EQ(MainRecord(), 5);
  history->findChild<QAction*>("HistoryPreviousOutOfLimits")->trigger();
  EXPECT_EQ(MainRecord(), 1);
  EXPECT_EQ(SelectedRecord(history), 1);
}

TEST_F(HistoryWindowTest, AMalformedLimitsFileIsNamedAndNoLimitsApply) {
  const std::string path = LimitsPathBeside(settings_.File());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "Battery Voltage=6,6.5,8,8.5\nState=1,x,,\n";
  window_->ReadSettings();
  EXPECT_TRUE(Text("Text4").contains("limits.ini")) << Text("Text4").toStdString();
  EXPECT_TRUE(Text("Text4").contains("line 2")) << Text("Text4").toStdString();
  EXPECT_TRUE(state_.history.CurrentLimits().Empty());

  std::ofstream(path) << "Battery Voltage=6,6.5,8,8.5\n";
  window_->ReadSettings();
  EXPECT_EQ(state_.history.CurrentLimits().channels[kBatteryVoltage].yellow_low, 6.5);
  std::filesystem::remove(path);
}

TEST_F(HistoryWindowTest, ASeventhChannelIsRefused) {
  HistoryWindow* history = Open();
  for (int channel = 0; channel < 6; ++channel) EXPECT_TRUE(history->CheckChannel(channel, true));
  EXPECT_FALSE(history->CheckChannel(6, true));
  EXPECT_EQ(history->CheckedChannels(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(history->Charts()->Channels(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(history->findChild<QLabel*>("HistoryStatus")->text().contains("At most 6"));
  // A channel dropped onto the charts is checked as a click would.
  EXPECT_TRUE(history->CheckChannel(2, false));
  emit history->Charts()->ChannelDropped(8);
  EXPECT_EQ(history->CheckedChannels(), (std::vector<int>{0, 1, 3, 4, 5, 8}));
}

// The cross-hair's readout writes a value as the table's cell does: a
// temperature of many decimals in its two-decimal form.
TEST_F(HistoryWindowTest, TheReadoutWritesValuesAsTheTableDoes) {
  constexpr int kLoTrxvuTemp = 4;
  LoadPaths(QStringList{Kiss("a.kss", 5)});
  HistoryWindow* history = Open();
  history->SetOrder(RowOrder::kRecord);
  history->CheckChannel(kBatteryVoltage, true);
  history->CheckChannel(kLoTrxvuTemp, true);
  const std::vector<int> charted = history->CheckedChannels();
  const auto pane = static_cast<int>(std::find(charted.begin(), charted.end(), kLoTrxvuTemp) - charted.begin());
  ASSERT_LT(pane, static_cast<int>(charted.size()));
  for (const int row : {0, 2, 4}) {
    const QString cell =
        history->Model()->data(history->Model()->index(row, HistoryTableModel::kFirstChannelColumn + kLoTrxvuTemp)).toString();
    const QString readout = history->Charts()->Pane(pane).ValueLabel(row);
    EXPECT_TRUE(readout.startsWith(cell + " C   #" + QString::number(row + 1))) << readout.toStdString();
  }
}

TEST_F(HistoryWindowTest, TabGoesFromTheChannelListToTheChartsAndTheTable) {
  HistoryWindow* history = Open();
  QWidget* list = history->findChild<QListWidget*>("HistoryChannelList");
  std::vector<QWidget*> stops;  // the widgets Tab stops at, from the list on
  QWidget* widget = list;
  do {
    if (widget->focusPolicy() & Qt::TabFocus) stops.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != list && stops.size() < 50);
  const auto at = [&](QWidget* w) { return std::find(stops.begin(), stops.end(), w) - stops.begin(); };
  const auto charts = at(history->Charts());
  const auto table = at(history->Table());
  EXPECT_EQ(at(list), 0);
  EXPECT_LT(charts, table);
  EXPECT_LT(table, static_cast<std::ptrdiff_t>(stops.size()));
  EXPECT_LE(charts, 4) << "the list, the two axis buttons, then the charts";
}

TEST_F(HistoryWindowTest, ExportsTheChartedChannelsOverTheRowsInView) {
  LoadPaths(QStringList{Kiss("a.kss", 4)});
  HistoryWindow* history = Open();
  history->CheckChannel(kFiveVoltCurrent, true);
  history->CheckChannel(kBatteryVoltage, true);
  history->SetOrder(RowOrder::kTime);
  history->Charts()->ShowRows(1, 2);
  const int first = history->Charts()->FirstRowInView();
  const int last = history->Charts()->LastRowInView();
  ASSERT_LE(first, last);
  const QString csv = QString::fromStdString((dir_ / "view.csv").string());
  chooser_.save_script.push_back(csv);
  history->ExportCsv();
  std::string expected = "time;Battery Voltage;5V Current;\r\n";
  for (int row = first; row <= last; ++row) {
    char line[64];
    std::snprintf(line, sizeof line, "2019-02-13T10:00:%02dZ;7.%03d;%d;\r\n", row, row + 1, row + 1);
    expected += line;
  }
  EXPECT_EQ(ReadWholeFile(std::filesystem::path(csv.toStdString())), expected);
  EXPECT_TRUE(history->findChild<QLabel*>("HistoryStatus")->text().contains("has been written"));

  // An input is never replaced, by any of the three exports.
  const std::filesystem::path input = dir_ / "a.kss";
  const std::string before = ReadWholeFile(input);
  for (const auto export_to : {&HistoryWindow::ExportCsv, &HistoryWindow::ExportPng, &HistoryWindow::ExportSvg}) {
    chooser_.save_script.push_back(QString::fromStdString(input.string()));
    (history->*export_to)();
    EXPECT_TRUE(history->findChild<QLabel*>("HistoryStatus")->text().contains("is one of the inputs"));
    EXPECT_EQ(ReadWholeFile(input), before);
  }

  // A folder cannot be replaced: said, and nothing else changes.
  chooser_.save_script.push_back(QString::fromStdString(dir_.string()));
  history->ExportCsv();
  EXPECT_TRUE(history->findChild<QLabel*>("HistoryStatus")->text().contains("could not be written"));
}

TEST_F(HistoryWindowTest, StatisticsAreThoseOfTheRowsInView) {
  LoadPaths(QStringList{Kiss("a.kss", 10)});
  HistoryWindow* history = Open();
  history->CheckChannel(kFiveVoltCurrent, true);
  history->SetOrder(RowOrder::kRecord);
  history->Charts()->ShowAll();
  ASSERT_TRUE(WaitUntil([&] {
    return history->Statistics()->Text(kFiveVoltCurrent, HistoryStatistics::kCount) == "10";
  }, 2000));
  EXPECT_EQ(history->Statistics()->Text(kFiveVoltCurrent, HistoryStatistics::kMinimum), "1");
  EXPECT_EQ(history->Statistics()->Text(kFiveVoltCurrent, HistoryStatistics::kMaximum), "10");
  EXPECT_EQ(history->Statistics()->Text(kFiveVoltCurrent, HistoryStatistics::kMaximumAt), "2019-02-13 10:00:09");
  EXPECT_EQ(history->Statistics()->Text(kFiveVoltCurrent, HistoryStatistics::kMean), "5.5");
}

}  // namespace
}  // namespace korvel::testing
