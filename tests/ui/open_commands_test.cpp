#include <QDropEvent>
#include <QMessageBox>
#include <qcustomplot.h>
#include <QMimeData>
#include <QTimer>

#include "input/file_read.h"
#include "support/whole_file.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

using OpenCommands = WindowTest;

std::string ReadAll(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(OpenCommands, KissLoadShowsTheRecordsAndChannelThree) {
  const QString a = Kiss("b.kss", 2, 1), b = Kiss("A.kss", 3, 10);
  chooser_.Choose({a, b});
  window_->OpenKissFiles();
  EXPECT_EQ(chooser_.filters_seen.back(), "Log Files (*.kss);;Text Files (*.txt);;All Files (*)");
  ASSERT_EQ(state_.decoding.records.RecordCount(), 5);
  // Name order, letter case ignored: A.kss before b.kss.
  EXPECT_EQ(state_.decoding.records.At(1).Value[3], 10);
  EXPECT_EQ(state_.decoding.records.At(4).Value[3], 1);
  EXPECT_EQ(Text("Text2"), "#1 / 5");
  EXPECT_EQ(Text("Text4"), a) << "the status line keeps the last file";
  EXPECT_EQ(QString::fromStdString(state_.load.current_file), a);
  EXPECT_EQ(window_->SelectedChannel(), 3);
  EXPECT_TRUE(Find<QRadioButton>("Option1_3")->isChecked());
  EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "5V Current (mA)");
  EXPECT_EQ(Background(3), QColor(255, 255, 192));
  for (int i : {0, 2, 4, 19, 20}) EXPECT_EQ(Background(i), QColor(255, 255, 255)) << i;
  EXPECT_EQ(Text("Text1_0"), "7.01");
  EXPECT_EQ(Text("Text1_3"), "10");
  EXPECT_EQ(Text("Label4"), "OBC Time: 2004-02-28 07:16:16");  // bytes 21-24 all 0x40
  EXPECT_EQ(Text("Label6"), "2019-02-13 10:00:00");
  EXPECT_EQ(Text("Label1"), QString(7, ' ') + "->" + QString(6, ' '));  // blanks: 0x40
  ChannelChart* chart = window_->Chart();
  EXPECT_EQ(chart->RowCount(), 5);
  EXPECT_TRUE(chart->ShowsBars());
  EXPECT_EQ(chart->RowValue(1), 10);
  EXPECT_EQ(chart->RowValue(5), 2);
  EXPECT_EQ(chart->LabelOfRow(1), "10:00:00");
}

TEST_F(OpenCommands, SatnogsLoadSelectsChannelZero) {
  chooser_.Choose({Satnogs("export.csv", 3)});
  window_->OpenSatnogsFiles();
  EXPECT_EQ(chooser_.filters_seen.back(), "Log Files (*.csv);;All Files (*)");
  ASSERT_EQ(state_.decoding.records.RecordCount(), 3);
  EXPECT_EQ(window_->SelectedChannel(), 0);
  EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "Battery Voltage (V)");
  EXPECT_TRUE(Find<QRadioButton>("Option1_0")->isChecked());
  EXPECT_EQ(Text("Text2"), "#1 / 3");
  EXPECT_EQ(Text("Label6"), "2019-02-14 11:00:00") << "oldest line first";
  EXPECT_EQ(window_->Chart()->RowValue(3), 7.003);
}

TEST_F(OpenCommands, CancelLoadsThePreviousSelectionAgain) {
  chooser_.Choose({Kiss("a.kss", 2), Kiss("b.kss", 1)});
  window_->OpenKissFiles();
  const std::string first_log = state_.load.log.Text();
  chooser_.Cancel();
  window_->OpenKissFiles();
  EXPECT_EQ(state_.decoding.records.RecordCount(), 3);
  EXPECT_EQ(state_.load.log.Text(), first_log + first_log) << "a KISS load adds to the log";

  chooser_.Choose({Satnogs("x.csv", 2)});
  window_->OpenSatnogsFiles();
  const std::string satnogs_log = state_.load.log.Text();
  chooser_.Cancel();
  window_->OpenSatnogsFiles();
  EXPECT_EQ(state_.decoding.records.RecordCount(), 2);
  EXPECT_EQ(state_.load.log.Text(), satnogs_log) << "a SatNOGS load starts the log anew";
}

TEST_F(OpenCommands, CancelKeepsEachFileWithTheReaderThatChoseIt) {
  chooser_.Choose({Satnogs("x.csv", 2)});
  window_->OpenSatnogsFiles();
  chooser_.Cancel();
  window_->OpenKissFiles();  // the export is still read as an export
  EXPECT_EQ(state_.decoding.records.RecordCount(), 2);
}

TEST_F(OpenCommands, CancelAtTheFirstUseLoadsNothing) {
  chooser_.Cancel();
  window_->OpenKissFiles();
  EXPECT_EQ(state_.decoding.records.RecordCount(), 0);
  EXPECT_EQ(Text("Text1_0"), "");
  EXPECT_FALSE(Find<QScrollBar>("HScroll1")->isEnabled());
}

TEST_F(OpenCommands, TooManyFilesShowsTheMessageAndLoadsNothing) {
  chooser_.Choose({Kiss("a.kss", 2)});
  window_->OpenKissFiles();
  chooser_.script.push_back({ChooserResult::Outcome::kTooMany, {}});
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->text();
    box->accept();
  });
  window_->OpenKissFiles();
  EXPECT_EQ(shown, "Es wurden zu viele Dateien ausgewählt!");
  EXPECT_EQ(state_.decoding.records.RecordCount(), 0);
  EXPECT_EQ(state_.load.files.Entries().size(), 1u) << "the list keeps the previous selection";
}

TEST_F(OpenCommands, AFileThatCannotBeReadIsNamedInTheStatusLine) {
  const QString missing = QString::fromStdString((dir_ / "gone.kss").string());
  chooser_.Choose({Kiss("a.kss", 2), missing, Kiss("z.kss", 1)});
  window_->OpenKissFiles();
  EXPECT_EQ(Text("Text4"), missing + " could not be read: No such file or directory");
  EXPECT_EQ(state_.decoding.records.RecordCount(), 2) << "the files before it stay loaded";
}

TEST_F(OpenCommands, ASecondLoadIsRefusedWhileOneRuns) {
  chooser_.Choose({Kiss("a.kss", 2), Kiss("b.kss", 2)});
  bool enabled_during_load = true;
  std::size_t chooser_calls = 0;
  // Runs inside the first load, when the KISS command lets the event loop run.
  QTimer::singleShot(0, [&] {
    enabled_during_load = Action("MenuFileOpen")->isEnabled() || Action("MnuOpenServerlog")->isEnabled();
    chooser_calls = chooser_.filters_seen.size();
    window_->OpenSatnogsFiles();
    chooser_calls = chooser_.filters_seen.size() - chooser_calls;
  });
  window_->OpenKissFiles();
  EXPECT_FALSE(enabled_during_load);
  EXPECT_EQ(chooser_calls, 0u);
  EXPECT_EQ(state_.decoding.records.RecordCount(), 4);
  EXPECT_TRUE(Action("MenuFileOpen")->isEnabled());
  EXPECT_FALSE(window_->LoadRunning());
}

// Each file ends with its channel plotted, but a load of many files does not
// redraw the whole history once per file.
TEST_F(OpenCommands, ALoadOfManyFilesDrawsTheChartOnceMore) {
  QStringList files;
  for (int i = 0; i < 12; ++i) files << Kiss("f" + std::to_string(i + 10) + ".kss", 3, 10 * i);
  auto* plot = window_->Chart()->findChild<QCustomPlot*>();
  ASSERT_NE(plot, nullptr);
  int replots = 0;
  QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++replots; });
  chooser_.Choose(files);
  window_->OpenKissFiles();
  EXPECT_LE(replots, 3);
  EXPECT_EQ(window_->Chart()->RowCount(), 36) << "the last drawing shows every record";
  EXPECT_EQ(Text("Text2"), "#1 / 36");
}

TEST_F(OpenCommands, SatnogsProgressLetsTheWindowWork) {
  chooser_.Choose({Satnogs("big.csv", 250)});
  QStringList counters;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { counters << Text("Text2"); });
  timer.start(0);
  window_->OpenSatnogsFiles();
  timer.stop();
  EXPECT_TRUE(counters.contains("200")) << counters.join(",").toStdString();
  EXPECT_EQ(Text("Text2"), "#1 / 250");
}

// A capture is read a mebibyte at a time; after each piece the window runs
// its event loop with the counter showing the records read so far, as the
// SatNOGS walk shows its lines. Three beacons before each of three pieces'
// ends (runs of frame ends fill the rest, cheap to read) give 3, 6, 9.
TEST_F(OpenCommands, KissProgressCountsTheRecordsPieceByPiece) {
  const std::string beacons = ReadAll(Kiss("three.kss", 3));
  const std::string filler((1 << 20) - beacons.size(), '\xC0');
  const QString capture = Write("big.kss", beacons + filler + beacons + filler + beacons);
  window_->LoadPaths({Kiss("old.kss", 40)});
  ASSERT_EQ(Text("Text2"), "#1 / 40");
  QStringList counters;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (counters.isEmpty() || counters.back() != Text("Text2")) counters << Text("Text2");
  });
  timer.start(0);
  window_->LoadPaths({capture});
  timer.stop();
  EXPECT_EQ(counters, (QStringList{"0", "3", "6", "9"})) << "nothing of the load before";
  EXPECT_EQ(Text("Text2"), "#1 / 9");
}

// Files named relative to the folder the program started in: the status
// line names them by their full paths, as they are found on the disk.
TEST_F(OpenCommands, TheStatusLineNamesFilesByTheirFullPaths) {
  Kiss("a.kss", 2);
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  window_->LoadPaths(std::vector<std::string>{"./a.kss"});
  const QString a = Text("Text4");
  window_->LoadPaths(std::vector<std::string>{"x/../gone.kss"});
  const QString gone = Text("Text4");
  Action("WriteCSVFile")->trigger();
  const QString refused = Text("Text4");
  std::filesystem::current_path(started_in);
  EXPECT_EQ(a, QString::fromStdString((dir_ / "a.kss").string()));
  const QString reason = QString::fromStdString((dir_ / "gone.kss").string()) + " could not be read: No such file or directory";
  EXPECT_EQ(gone, reason);
  EXPECT_EQ(refused, "nothing written: " + reason);
}

TEST_F(OpenCommands, FilesFromTheCommandLineLoadByTheirType) {
  window_->LoadPaths({Satnogs("x.CSV", 2), Kiss("y.kss", 3)});
  EXPECT_EQ(state_.decoding.records.RecordCount(), 5);
  EXPECT_EQ(window_->SelectedChannel(), 3) << "the KISS file came last";
  EXPECT_NE(state_.load.log.Text().find("records from SatNOGS: 2"), std::string::npos);
}

// A name that is not valid in the locale's encoding is still a name: from
// the command line and from a drop it loads, and the export beside it keeps
// its bytes.
TEST_F(OpenCommands, NamesAreBytesFromTheCommandLineAndDrops) {
  const std::string bad = (dir_ / "bad\xff\xfe.kss").string();
  std::filesystem::rename(Kiss("good.kss", 3).toStdString(), bad);
  window_->LoadPaths(std::vector<std::string>{bad});
  EXPECT_EQ(state_.decoding.records.RecordCount(), 3) << Text("Text4").toStdString();
  Action("WriteCSVFile")->trigger();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "bad\xff\xfe.csv"));

  state_.decoding.records.Reset();
  QMimeData data;
  data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(bad).toPercentEncoding("/"))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window: the application delivers a drop only to the
  // target of a drag in progress.
  static_cast<QObject*>(window_.get())->event(&drop);
  EXPECT_EQ(state_.load.current_file, bad);
  EXPECT_EQ(state_.decoding.records.RecordCount(), 3) << Text("Text4").toStdString();
}

// A load that reads nothing useful or runs out of memory says so in the
// status line, and the window stays up.
TEST_F(OpenCommands, TheStatusLineSaysWhatALoadCouldNotUse) {
  const QString utf16 = Write("utf16.csv", std::string("\xff\xfe" "2\0" "0\0" "1\0" "9\0", 10));
  chooser_.Choose({utf16});
  window_->OpenSatnogsFiles();
  EXPECT_EQ(Text("Text4"), "no line of " + utf16 + " looks like a SatNOGS export line");

  const QString huge = Write("huge.csv", "");
  std::filesystem::resize_file(huge.toStdString(), PhysicalMemoryBytes() + 1);  // sparse
  chooser_.Choose({Satnogs("a.csv", 2), huge});
  window_->OpenSatnogsFiles();
  EXPECT_EQ(Text("Text4"),
            huge + " could not be read: a line longer than 16777216 bytes: no SatNOGS export line is that long");
  EXPECT_EQ(state_.decoding.records.RecordCount(), 2) << "the records before it stay";
  EXPECT_TRUE(Action("MnuOpenServerlog")->isEnabled());
}

// Exit during a read that never ends (a device as a capture): the window
// handles the click between pieces, and the load ends at once.
TEST_F(OpenCommands, ExitEndsAnEndlessRead) {
  std::uint64_t pieces = 0;
  QTimer exit_soon;
  QObject::connect(&exit_soon, &QTimer::timeout, [&] {
    if (++pieces == 3) window_->Exit();
  });
  exit_soon.start(0);
  window_->LoadPaths(std::vector<std::string>{"/dev/zero"});
  EXPECT_EQ(pieces, 3u) << "the load returned right after the Exit";
  EXPECT_FALSE(window_->LoadRunning());
}

}  // namespace
}  // namespace korvel::testing
