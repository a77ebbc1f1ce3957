#include <QDropEvent>
#include <QMessageBox>
#include <qcustomplot.h>
#include <QMimeData>
#include <QKeyEvent>
#include <QTimer>

#include "input/file_read.h"
#include "support/whole_file.h"
#include <QElapsedTimer>

#include "window_fixture.h"

namespace korvel::testing {
namespace {

using OpenCommands = WindowTest;

TEST_F(OpenCommands, KissLoadShowsTheRecordsAndChannelThree) {
  const QString a = Kiss("b.kss", 2, 1), b = Kiss("A.kss", 3, 10);
  chooser_.Choose({a, b});
  OpenKissFiles();
  EXPECT_EQ(chooser_.filters_seen.back(), "Log Files (*.kss);;Text Files (*.txt);;All Files (*)");
  ASSERT_EQ(Records().RecordCount(), 5);
  // Name order, letter case ignored: A.kss before b.kss.
  EXPECT_EQ(Records().At(1).Value[3], 10);
  EXPECT_EQ(Records().At(4).Value[3], 1);
  EXPECT_EQ(Text("Text2"), "#1 / 5");
  EXPECT_EQ(Text("Text4"), a) << "the status line keeps the last file";
  EXPECT_EQ(QString::fromStdString(CurrentFile()), a);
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
  OpenSatnogsFiles();
  EXPECT_EQ(chooser_.filters_seen.back(), "Log Files (*.csv);;All Files (*)");
  ASSERT_EQ(Records().RecordCount(), 3);
  EXPECT_EQ(window_->SelectedChannel(), 0);
  EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "Battery Voltage (V)");
  EXPECT_TRUE(Find<QRadioButton>("Option1_0")->isChecked());
  EXPECT_EQ(Text("Text2"), "#1 / 3");
  EXPECT_EQ(Text("Label6"), "2019-02-14 11:00:00") << "oldest line first";
  EXPECT_EQ(window_->Chart()->RowValue(3), 7.003);
}

// The same files chosen again load again, as the open command of their kind
// does: a KISS load adds to the log, a SatNOGS load starts it anew.
TEST_F(OpenCommands, ChoosingTheSameFilesAgainLoadsThemAgain) {
  const QString a = Kiss("a.kss", 2), b = Kiss("b.kss", 1);
  chooser_.Choose({a, b});
  OpenKissFiles();
  const std::string first_log = LogText();
  chooser_.Choose({a, b});
  OpenKissFiles();
  EXPECT_EQ(Records().RecordCount(), 3);
  EXPECT_EQ(LogText(), first_log + first_log) << "a KISS load adds to the log";

  const QString x = Satnogs("x.csv", 2);
  chooser_.Choose({x});
  OpenSatnogsFiles();
  const std::string satnogs_log = LogText();
  chooser_.Choose({x});
  OpenSatnogsFiles();
  EXPECT_EQ(Records().RecordCount(), 2);
  EXPECT_EQ(LogText(), satnogs_log) << "a SatNOGS load starts the log anew";
}

// A window whose file dialog looks at the window while it is open.
class CancelledDialog : public WindowTest {
 protected:
  struct PeekingChooser : ScriptedChooser {
    ChooserResult ChooseFiles(QWidget* parent, const QString& filters) override {
      if (peek) peek();
      return ScriptedChooser::ChooseFiles(parent, filters);
    }
    std::function<void()> peek;
  };
  void SetUp() override {
    WindowTest::SetUp();
    window_ = std::make_unique<MainWindow>(state_, settings_, peeking_);
    window_->InitChannels();
    window_->ReadSettings();
    window_->PrepareCanvas();
    QObject::connect(&window_->Loads(), &LoadController::started, [this] { ++loads_started_; });
  }
  // What the window shows and holds.
  struct Seen {
    std::vector<QString> texts;
    int channel = 0;
    QString chart_title;
    int chart_rows = 0;
    int records = 0;
    std::size_t log_size = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen Look() {
    Seen seen;
    for (int i = 0; i < kChannelCount; ++i) seen.texts.push_back(Text(("Text1_" + std::to_string(i)).c_str()));
    for (const char* name : {"Text2", "Label1", "Label4", "Label6"}) seen.texts.push_back(Text(name));
    seen.channel = window_->SelectedChannel();
    seen.chart_title = Find<QGroupBox>("Frame1")->title();
    seen.chart_rows = window_->Chart()->RowCount();
    seen.records = Records().RecordCount();
    seen.log_size = LogText().size();
    return seen;
  }
  PeekingChooser peeking_;
  int loads_started_ = 0;
};

// Esc in the file dialog changes nothing: no blanking while it is open, no
// load after it, the log as it was, the channel and the record on show
// kept; after three cancelled dialogs of either kind too.
TEST_F(CancelledDialog, ChangesNothing) {
  peeking_.Choose({Kiss("a.kss", 5), Kiss("b.kss", 3, 20)});
  window_->OpenKissFiles();
  WaitForLoad();
  Find<QRadioButton>("Option1_7")->click();
  window_->GoToRecord(4);
  const Seen before = Look();
  ASSERT_EQ(before.records, 8);
  ASSERT_EQ(before.channel, 7);
  ASSERT_EQ(Text("Text2"), "#4 / 8");
  ASSERT_NE(Text("Text1_3"), "");
  const std::string log = LogText();
  const std::string report = Report(window_->Shown());
  const int loads = loads_started_;

  std::vector<Seen> while_open;
  peeking_.peek = [&] { while_open.push_back(Look()); };
  for (int round = 0; round < 3; ++round) {
    for (const bool kiss : {true, false}) {
      peeking_.Cancel();
      if (kiss) window_->OpenKissFiles(); else window_->OpenSatnogsFiles();
      EXPECT_FALSE(window_->LoadRunning()) << "no load after a cancelled dialog";
    }
  }
  ASSERT_EQ(while_open.size(), 6u);
  for (const Seen& seen : while_open) EXPECT_TRUE(seen == before) << "nothing blanked while the dialog is open";
  EXPECT_TRUE(Look() == before);
  EXPECT_EQ(loads_started_, loads) << "no load ran";
  EXPECT_EQ(LogText(), log) << "the log has not grown";
  EXPECT_EQ(Report(window_->Shown()), report) << "the report of the record on show holds each packet once";
  EXPECT_TRUE(Find<QRadioButton>("Option1_7")->isChecked());
  EXPECT_NE(Find<QGroupBox>("Frame1")->title(), "5V Current (mA)") << "the chart stays on the channel chosen";
  EXPECT_EQ(Background(7), QColor(255, 255, 192));
  EXPECT_EQ(Background(3), QColor(255, 255, 255));
  EXPECT_EQ(CurrentFile(), (dir_ / "b.kss").string());
  EXPECT_TRUE(Action("WriteTLMFile")->isEnabled());
}

// A load running goes on through a cancelled dialog and ends with its own
// records, not stopped.
TEST_F(CancelledDialog, ALoadRunningGoesOn) {
  FedFifo feed(dir_ / "slow.kss", KissBytes(1, 50), 5);
  peeking_.Choose({Kiss("a.kss", 2), feed.Path()});
  window_->OpenKissFiles();
  ASSERT_TRUE(WaitUntil([&] { return Text("Text4") == feed.Path(); }));
  const int loads = loads_started_;
  peeking_.Cancel();
  window_->OpenKissFiles();
  EXPECT_TRUE(window_->LoadRunning());
  EXPECT_FALSE(Action("WriteCSVFile")->isEnabled()) << "still greyed out: the load goes on";
  ASSERT_TRUE(WaitUntil([&] { return Records().RecordCount() >= 3; }));
  feed.Finish();
  WaitForLoad();
  EXPECT_EQ(loads_started_, loads);
  EXPECT_FALSE(window_->Loads().LastResult().stopped);
  EXPECT_TRUE(window_->Loads().LastResult().ok);
  EXPECT_GE(Records().RecordCount(), 3);
  EXPECT_EQ(Records().At(1).Value[3], 1) << "a.kss's records stay";
  EXPECT_TRUE(Action("WriteCSVFile")->isEnabled());
}

TEST_F(OpenCommands, CancelAtTheFirstUseLoadsNothing) {
  chooser_.Cancel();
  OpenKissFiles();
  EXPECT_EQ(Records().RecordCount(), 0);
  EXPECT_EQ(Text("Text1_0"), "");
  EXPECT_FALSE(Find<QScrollBar>("HScroll1")->isEnabled());
}

TEST_F(OpenCommands, TooManyFilesShowsTheMessageAndChangesNothing) {
  chooser_.Choose({Kiss("a.kss", 2)});
  OpenKissFiles();
  const std::string log = LogText();
  chooser_.script.push_back({ChooserResult::Outcome::kTooMany, {}});
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->text();
    box->accept();
  });
  OpenKissFiles();
  EXPECT_EQ(shown, "Es wurden zu viele Dateien ausgewählt!");
  EXPECT_EQ(Records().RecordCount(), 2) << "no choice: the records stay";
  EXPECT_EQ(Text("Text2"), "#1 / 2");
  EXPECT_EQ(Text("Text1_3"), "1");
  EXPECT_EQ(LogText(), log);
  EXPECT_EQ(window_->Loads().Files().Entries().size(), 1u) << "the list keeps the previous selection";
}

TEST_F(OpenCommands, AFileThatCannotBeReadIsNamedInTheStatusLine) {
  const QString missing = QString::fromStdString((dir_ / "gone.kss").string());
  chooser_.Choose({Kiss("a.kss", 2), missing, Kiss("z.kss", 1)});
  OpenKissFiles();
  EXPECT_EQ(Text("Text4"), missing + " could not be read: No such file or directory");
  EXPECT_EQ(Records().RecordCount(), 2) << "the files before it stay loaded";
}

// The user need not wait for a long load to end: an open command or a drop
// stops it at once and reads the new files instead.
TEST_F(OpenCommands, ANewLoadStopsTheOneRunning) {
  for (const bool by_command : {true, false}) {
    FedFifo feed(dir_ / ("z" + std::to_string(by_command) + ".kss"), KissBytes(1, 50), 5);
    chooser_.Choose({Kiss("a.kss", 2), feed.Path()});
    window_->OpenKissFiles();
    ASSERT_TRUE(WaitUntil([&] { return Text("Text4") == feed.Path(); })) << "reading the FIFO";
    EXPECT_TRUE(window_->LoadRunning());
    EXPECT_TRUE(Action("MenuFileOpen")->isEnabled() && Action("MnuOpenServerlog")->isEnabled());
    EXPECT_FALSE(Action("WriteCSVFile")->isEnabled()) << "an export waits for the whole set";

    QElapsedTimer stopping;
    stopping.start();
    if (by_command) {
      chooser_.Choose({Kiss("b.kss", 3, 20)});
      window_->OpenKissFiles();
    } else {
      window_->LoadPaths({Kiss("b.kss", 3, 20)});
    }
    EXPECT_LT(stopping.elapsed(), 5000) << "the running load stopped at once, not at the end of its endless source";
    WaitForLoad();
    ASSERT_EQ(Records().RecordCount(), 3);
    EXPECT_EQ(Records().At(1).Value[3], 20) << "b.kss alone";
    EXPECT_EQ(Text("Text2"), "#1 / 3");
    EXPECT_TRUE(Action("WriteCSVFile")->isEnabled());
  }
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
  OpenKissFiles();
  EXPECT_LE(replots, 3);
  EXPECT_EQ(window_->Chart()->RowCount(), 36) << "the last drawing shows every record";
  EXPECT_EQ(Text("Text2"), "#1 / 36");
}

// The counter shows the engine's progress as it comes: a capture's records
// so far, an export's walk position (nothing while the export is read
// whole). The events come through the engine's own interface while a load
// waits on a FIFO that gets no bytes.
TEST_F(OpenCommands, TheCounterShowsTheLoadsProgress) {
  LoadPaths({Kiss("old.kss", 40)});
  ASSERT_EQ(Text("Text2"), "#1 / 40");
  FedFifo idle(dir_ / "idle.kss", "", 5);
  window_->LoadPaths({idle.Path()});
  ASSERT_TRUE(WaitUntil([&] { return Text("Text4") == idle.Path(); }));
  EXPECT_EQ(Text("Text2"), "0") << "nothing of the load before";
  struct Case {
    InputKind kind;
    int records;
    std::size_t lines_to_go;
    QString shown;
  };
  const Case cases[] = {
      {InputKind::kKiss, 3, 0, "3"},
      {InputKind::kKiss, 9, 0, "9"},
      {InputKind::kSatnogs, 0, 200, "200"},
      {InputKind::kSatnogs, 0, 0, "200"},  // the export being read: the counter stays
      {InputKind::kSatnogs, 5, 100, "100"},
  };
  for (const Case& c : cases) {
    state_.events.FileStarting(idle.Path().toStdString(), c.kind);
    state_.events.LoadProgress(c.records, c.lines_to_go);
    EXPECT_TRUE(WaitUntil([&] { return Text("Text2") == c.shown; }))
        << c.records << " " << c.lines_to_go << ": " << Text("Text2").toStdString();
  }
  idle.Finish();
  WaitForLoad();
}

// A long load from a slow source: the window serves keys, channel clicks and
// its event loop at once, and Exit ends the load at once.
TEST_F(OpenCommands, TheWindowAnswersAtOnceDuringALongLoad) {
  std::string burst;
  for (int i = 0; i < 4; ++i) burst += KissBytes(50, 50 * i);
  FedFifo feed(dir_ / "slow.kss", burst, 2);
  window_->LoadPaths({feed.Path()});
  ASSERT_TRUE(WaitUntil([&] { return Text("Text2").toInt() >= 5000; })) << Text("Text2").toStdString();
  ASSERT_TRUE(window_->LoadRunning());
  // The source never ends while the test runs: a key, click or Exit that
  // waited for the load would not return at all. The bound is only there
  // to fail rather than hang, generous for a busy machine.
  const auto within = [](const char* what, const std::function<void()>& act) {
    QElapsedTimer clock;
    clock.start();
    act();
    EXPECT_LT(clock.elapsed(), 5000) << what;
  };
  within("Right", [&] {
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(Find<QRadioButton>("Option1_3"), &right);
  });
  within("a channel", [&] { Find<QRadioButton>("Option1_5")->click(); });
  EXPECT_EQ(window_->SelectedChannel(), 5);
  within("the event loop", [&] {
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    while (!turned) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  });
  EXPECT_TRUE(window_->LoadRunning()) << "the load goes on meanwhile";
  within("Exit", [&] { window_->Exit(); });
  EXPECT_FALSE(window_->LoadRunning());
  EXPECT_TRUE(window_->Loads().LastResult().stopped);
  EXPECT_FALSE(state_.engine.Running());
}

// Files named relative to the folder the program started in: the status
// line names them by their full paths, as they are found on the disk.
TEST_F(OpenCommands, TheStatusLineNamesFilesByTheirFullPaths) {
  Kiss("a.kss", 2);
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  LoadPaths(std::vector<std::string>{"./a.kss"});
  const QString a = Text("Text4");
  LoadPaths(std::vector<std::string>{"x/../gone.kss"});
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
  LoadPaths({Satnogs("x.CSV", 2), Kiss("y.kss", 3)});
  EXPECT_EQ(Records().RecordCount(), 5);
  EXPECT_EQ(window_->SelectedChannel(), 3) << "the KISS file came last";
  EXPECT_NE(LogText().find("records from SatNOGS: 2"), std::string::npos);
}

// A name that is not valid in the locale's encoding is still a name: from
// the command line and from a drop it loads, and the export beside it keeps
// its bytes.
TEST_F(OpenCommands, NamesAreBytesFromTheCommandLineAndDrops) {
  const std::string bad = (dir_ / "bad\xff\xfe.kss").string();
  std::filesystem::rename(Kiss("good.kss", 3).toStdString(), bad);
  LoadPaths(std::vector<std::string>{bad});
  EXPECT_EQ(Records().RecordCount(), 3) << Text("Text4").toStdString();
  Action("WriteCSVFile")->trigger();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "bad\xff\xfe.csv"));

  state_.engine.Clear(true);
  QMimeData data;
  data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(bad).toPercentEncoding("/"))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window: the application delivers a drop only to the
  // target of a drag in progress.
  static_cast<QObject*>(window_.get())->event(&drop);
  WaitForLoad();
  EXPECT_EQ(CurrentFile(), bad);
  EXPECT_EQ(Records().RecordCount(), 3) << Text("Text4").toStdString();
}

// A load that reads nothing useful or runs out of memory says so in the
// status line, and the window stays up.
TEST_F(OpenCommands, TheStatusLineSaysWhatALoadCouldNotUse) {
  const QString utf16 = Write("utf16.csv", std::string("\xff\xfe" "2\0" "0\0" "1\0" "9\0", 10));
  chooser_.Choose({utf16});
  OpenSatnogsFiles();
  EXPECT_EQ(Text("Text4"), "no line of " + utf16 + " looks like a SatNOGS export line");

  const QString huge = Write("huge.csv", "");
  std::filesystem::resize_file(huge.toStdString(), PhysicalMemoryBytes() + 1);  // sparse
  chooser_.Choose({Satnogs("a.csv", 2), huge});
  OpenSatnogsFiles();
  EXPECT_EQ(Text("Text4"),
            huge + " could not be read: a line longer than 16777216 bytes: no SatNOGS export line is that long");
  EXPECT_EQ(Records().RecordCount(), 2) << "the records before it stay";
  EXPECT_TRUE(Action("MnuOpenServerlog")->isEnabled());
}

// Exit during a read that never ends (a device as a capture): the load ends
// at its next piece, and nothing of it is left to write as a whole.
TEST_F(OpenCommands, ExitEndsAnEndlessRead) {
  window_->LoadPaths(std::vector<std::string>{"/dev/zero"});
  ASSERT_TRUE(WaitUntil([&] { return Text("Text4") == "/dev/zero"; }));
  window_->Exit();
  EXPECT_FALSE(window_->LoadRunning());
  EXPECT_FALSE(state_.engine.Running());
  EXPECT_TRUE(window_->Loads().LastResult().stopped);
  EXPECT_TRUE(Action("MenuFileOpen")->isEnabled());
}

}  // namespace
}  // namespace korvel::testing
