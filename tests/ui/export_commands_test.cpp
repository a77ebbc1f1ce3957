#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>
#include <sstream>
#include <sys/stat.h>

#include "export/csv_export.h"
#include "export/tlm_report.h"
#include "ui/export_controller.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportCommands : public WindowTest {
 protected:
  std::string ExpectedCsv() {
    std::string csv;
    WriteCsv(Records(), state_.locale, [&](std::string_view piece) {
      csv.append(piece);
      return true;
    });
    return csv;
  }
  // Write TLM File, and the report's end: it is written on a thread of its
  // own and the status line says its end when the event loop delivers it.
  void WriteTlm(bool by_action = true) {
    if (by_action) Action("WriteTLMFile")->trigger(); else window_->WriteTlmFile();
    ASSERT_TRUE(WaitUntil([&] { return !window_->Exports().WritingReport(); })) << "the report never ended";
  }
  // No temporary file is left in the folder.
  void ExpectNoTemporary() {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary left: " << entry.path();
    }
  }
  // Runs `command` and answers the modal box it shows; returns its title and text.
  std::pair<QString, QString> AnswerMessageBox(const std::function<void()>& command) {
    std::pair<QString, QString> seen;
    QTimer poll;  // the command may run the event loop before its box shows
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen = {box->windowTitle(), box->text()};
        box->accept();
      }
    });
    poll.start(10);
    command();
    return seen;
  }
};

TEST_F(ExportCommands, NothingIsWrittenBeforeAnyLoad) {
  for (const char* action : {"WriteCSVFile", "WriteTLMFile"}) {
    Action(action)->trigger();
    EXPECT_EQ(Text("Text4"), "no input file") << action;
  }
  window_->TakeScreenshot();
  EXPECT_EQ(Text("Text4"), "no input file");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ExportCommands, CsvBesideTheInputNeverOverIt) {
  chooser_.Choose({Kiss("pass.3.kss", 3)});
  OpenKissFiles();
  Action("WriteCSVFile")->trigger();
  const fs::path csv = dir_ / "pass.3.csv";
  EXPECT_EQ(Text("Text4"), QString::fromStdString(csv.string()) + " has been written");
  const std::string expected = ExpectedCsv();
  EXPECT_EQ(ReadFile(csv), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 4);

  chooser_.Choose({Satnogs("beacons.csv", 2)});
  OpenSatnogsFiles();
  const std::string export_before = ReadFile(dir_ / "beacons.csv");
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(ReadFile(dir_ / "beacons.csv"), export_before) << "the input is never written";
  EXPECT_EQ(ReadFile(dir_ / "beacons_decoded.csv"), ExpectedCsv());
}

TEST_F(ExportCommands, CsvFollowsTheLocaleAndHoldsTheHeaderAloneWithoutRecords) {
  state_.locale = TextLocale(',', "dd.MM.yyyy HH:mm:ss");
  chooser_.Choose({Kiss("a.kss", 1)});
  OpenKissFiles();
  Action("WriteCSVFile")->trigger();
  EXPECT_NE(ReadFile(dir_ / "a.csv").find("\r\n2019-02-13 10:00:00;7,001;"), std::string::npos);

  chooser_.Choose({Write("none.kss", "no frames")});
  OpenKissFiles();
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(ReadFile(dir_ / "none.csv"), CsvHeader());
}

TEST_F(ExportCommands, ReportCopiesTheRecordOnShow) {
  chooser_.Choose({Kiss("pass.kss", 5)});
  OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(3);
  WriteTlm();
  const fs::path report = dir_ / "pass.tlm";
  EXPECT_EQ(Text("Text4"), QString::fromStdString(report.string()) + " has been written (" +
                               ExportController::SizeText(fs::file_size(report)) + ")");
  // The same report the batch tool writes for record 3.
  const std::string expected =
      Report(ViewOfRecord(&Records().At(3), state_.locale));
  EXPECT_EQ(ReadFile(report), expected);
  EXPECT_NE(expected.find("5V Current          : 3 mA\r\n"), std::string::npos);

  Find<QScrollBar>("HScroll1")->setValue(5);
  WriteTlm();
  EXPECT_NE(ReadFile(report).find("5V Current          : 5 mA\r\n"), std::string::npos);
}

// The report is the window's view: after browsing, after a load without
// records and after a failed load, it holds exactly the texts on show.
TEST_F(ExportCommands, TheReportIsWhatTheWindowShows) {
  const auto report_of_widgets = [&] {
    ReportView view;
    view.obc_time_caption = Text("Label4").toStdString();
    for (std::size_t i = 0; i < kChannelCount; ++i) {
      const std::string n = std::to_string(i);
      view.names[i] = Find<QRadioButton>(("Option1_" + n).c_str())->text().toStdString();
      view.values[i] = Text(("Text1_" + n).c_str()).toStdString();
      auto* unit = window_->findChild<QLabel*>(("Label2_" + n).c_str());
      view.units[i] = unit != nullptr ? unit->text().toStdString() : "";
    }
    return Report(view);
  };
  const auto check = [&](const char* when) {
    const fs::path report = dir_ / "pass.tlm";
    fs::remove(report);
    WriteTlm(false);
    EXPECT_EQ(ReadFile(report), report_of_widgets()) << when;
    EXPECT_EQ(Text("Label1").toStdString(), window_->Shown().path) << when;
    EXPECT_EQ(Text("Label6").toStdString(), window_->Shown().rx_time) << when;
  };
  const QString pass = Kiss("pass.kss", 5);
  chooser_.Choose({pass});
  OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(4);
  check("after browsing");
  chooser_.Choose({Write("pass.txt", "")});
  OpenKissFiles();
  // pass.txt's report is pass.tlm too.
  check("after a load without records");
  // A failed load writes no report; the view it would write is still the
  // window's texts.
  LoadPaths(std::vector<std::string>{(dir_ / "gone.kss").string()});
  EXPECT_EQ(Report(window_->Shown()), report_of_widgets()) << "after a failed load";
}

TEST_F(ExportCommands, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  chooser_.Choose({Kiss("a.kss", 2)});
  OpenKissFiles();
  std::ofstream(dir_ / "a.csv") << "old";
  fs::permissions(dir_ / "a.csv", fs::perms::owner_read);
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "a.csv").string()) +
                               " could not be written: Permission denied");
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "old");

  fs::create_directory(dir_ / "a.tlm");  // a folder where the report would go
  WriteTlm();
  EXPECT_TRUE(Text("Text4").endsWith("a.tlm could not be written: Is a directory")) << Text("Text4").toStdString();
  ExpectNoTemporary();
}

// An export whose text cannot be made whole (a report whose packet log
// could not be rendered) is not committed: the old file stays, and the
// status line says so.
TEST_F(ExportCommands, AFailedProducerKeepsTheOldFileAndSaysSo) {
  chooser_.Choose({Kiss("a.kss", 2)});
  OpenKissFiles();
  std::ofstream(dir_ / "a.tlm") << "old";
  const ExportProducer half = [](const std::function<bool(std::string_view)>& write) {
    write("the head, then no log");
    return false;
  };
  window_->Exports().WriteExport("tlm", half);
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "a.tlm").string()) +
                               " could not be written: its text could not be made whole");
  EXPECT_EQ(ReadFile(dir_ / "a.tlm"), "old");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary left: " << entry.path();
  }
}

TEST_F(ExportCommands, SettingsFileSetsFolderAndButton) {
  const fs::path program = dir_ / "program";
  fs::create_directories(program / "Shots");
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(settings_.ImagePath(), program.string() + "/") << "no file: the program's folder";
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());

  std::ofstream(program / "conf.ini") << "# shots\r\nimage_path = " << (program / "Shots").string()
                                      << "\r\nScreenshot=no";
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(settings_.ImagePath(), (program / "Shots").string() + "/") << "an existing folder gets its /";
  EXPECT_TRUE(Find<QPushButton>("Command1")->isHidden());

  std::ofstream(program / "conf.ini") << "IMAGE_PATH=/nowhere/shot_\nSCREENSHOT=Yes\n";
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(settings_.ImagePath(), "/nowhere/shot_/") << "always a folder, never a name prefix";
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());

  // A relative folder lies in the program's folder, whatever the current one;
  // so a value like "-rf" can never reach the converter as an option.
  for (const char* value : {"-rf", "Shots/"}) {
    std::ofstream(program / "conf.ini") << "IMAGE_PATH = " << value << "\n";
    window_->ReadSettingsFrom(QString::fromStdString(program.string()));
    EXPECT_EQ(settings_.ImagePath(), (program / value).string() + (std::string(value).back() == '/' ? "" : "/"));
  }

  // A settings name that reaches a device or a FIFO is no settings file, and
  // the start-up neither blocks nor runs out of memory on it.
  fs::remove(program / "conf.ini");
  fs::create_symlink("/dev/zero", program / "conf.ini");
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(settings_.ImagePath(), program.string() + "/");
  fs::remove(program / "conf.ini");
  ASSERT_EQ(::mkfifo((program / "conf.ini").c_str(), 0600), 0);
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(settings_.ImagePath(), program.string() + "/");
}

// The settings of an installed program: its folder is not the user's, so
// the user's configuration folder holds them and the Pictures folder the
// screenshots. The environment that locates both is the test's own.
class UserSettings : public ExportCommands {
 protected:
  void SetUp() override {
    ExportCommands::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PATH"}) {
      saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    home_ = dir_ / "home";
    config_ = dir_ / "config";
    program_ = dir_ / "bin";
    for (const fs::path& folder : {home_, config_ / "korvel", program_}) fs::create_directories(folder);
    qputenv("HOME", QByteArray::fromStdString(home_.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_.string()));
    qputenv("PATH", "/usr/bin:/bin");
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set) qputenv(s.name, s.value); else qunsetenv(s.name);
    }
    ExportCommands::TearDown();
  }
  void UserFile(const std::string& text) { std::ofstream(config_ / "korvel" / "conf.ini") << text; }
  std::string ReadFromProgram() {
    window_->ReadSettingsFrom(QString::fromStdString(program_.string()));
    return settings_.ImagePath();
  }
  struct Saved {
    const char* name;
    bool set;
    QByteArray value;
  };
  std::vector<Saved> saved_;
  fs::path home_, config_, program_;
};

TEST_F(UserSettings, TheUsersFileWhenNoneLiesBesideTheProgram) {
  UserFile("IMAGE_PATH = /srv/shots\nSCREENSHOT = no\n");
  EXPECT_EQ(ReadFromProgram(), "/srv/shots/");
  EXPECT_TRUE(Find<QPushButton>("Command1")->isHidden());

  UserFile("IMAGE_PATH = shots\nSCREENSHOT = yes\n");
  EXPECT_EQ(ReadFromProgram(), (config_ / "korvel" / "shots").string() + "/")
      << "a relative folder lies beside the settings file";
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());

  // The file beside the program wins whole: nothing of the user's mixes in.
  UserFile("IMAGE_PATH = /srv/shots\nSCREENSHOT = no\n");
  std::ofstream(program_ / "conf.ini") << "SCREENSHOT = yes\n";
  EXPECT_EQ(ReadFromProgram(), program_.string() + "/");
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());
}

TEST_F(UserSettings, AnInstalledProgramsShotsGoToThePicturesFolderMadeIfMissing) {
  // A folder on PATH holds programs, also where root may write.
  qputenv("PATH", QByteArray::fromStdString("/usr/bin:" + program_.string() + "/"));
  EXPECT_EQ(ReadFromProgram(), (home_ / "Pictures").string() + "/");
  EXPECT_FALSE(fs::exists(home_ / "Pictures")) << "made by the first screenshot, not by starting";

  // The first screenshot makes the folder and says so; later ones find it.
  LoadPaths({Kiss("pass.kss", 3)});
  const QString pictures = QString::fromStdString((home_ / "Pictures").string());
  window_->TakeScreenshot();  // no converter on this PATH
  EXPECT_TRUE(fs::is_regular_file(home_ / "Pictures" / "pass.bmp"));
  EXPECT_TRUE(Text("Text4").startsWith("created folder " + pictures + " for the screenshots; " + pictures +
                                       "/pass.bmp saved"))
      << Text("Text4").toStdString();
  window_->TakeScreenshot();
  EXPECT_TRUE(Text("Text4").startsWith(pictures + "/pass.bmp saved")) << Text("Text4").toStdString();

  // A Pictures folder that cannot be made: the home folder takes the shot.
  fs::remove_all(home_ / "Pictures");
  std::ofstream(home_ / "Pictures") << "a file in the way";
  window_->TakeScreenshot();
  EXPECT_TRUE(fs::is_regular_file(home_ / "pass.bmp"));
  EXPECT_TRUE(Text("Text4").startsWith("could not create folder " + pictures +
                                       ", so the screenshots go to the home folder; " +
                                       QString::fromStdString(home_.string()) + "/pass.bmp saved"))
      << Text("Text4").toStdString();
  fs::remove(home_ / "Pictures");

  // The user's own name for it, with or without a settings file that names
  // no folder.
  std::ofstream(config_ / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  for (const char* settings : {"", "SCREENSHOT = yes\n"}) {
    if (*settings != '\0') UserFile(settings);
    EXPECT_EQ(ReadFromProgram(), (home_ / "Bilder").string() + "/") << settings;
  }
  window_->TakeScreenshot();
  EXPECT_TRUE(fs::is_regular_file(home_ / "Bilder" / "pass.bmp"));

  // A folder named by the settings is never made: a mistyped one says so.
  UserFile("IMAGE_PATH = " + (home_ / "Shots").string() + "\n");
  ReadFromProgram();
  window_->TakeScreenshot();
  EXPECT_FALSE(fs::exists(home_ / "Shots"));
  EXPECT_TRUE(Text("Text4").endsWith("could not be written: no such folder")) << Text("Text4").toStdString();
  fs::remove(config_ / "korvel" / "conf.ini");

  // The same program run from a folder of its own keeps its shots beside it.
  qputenv("PATH", "/usr/bin:/bin");
  EXPECT_EQ(ReadFromProgram(), program_.string() + "/");
}

// While a load runs the window answers the user; an export then would
// write the records read so far and call them complete.
TEST_F(ExportCommands, NoExportWhileALoadRunsNorAfterOneFailed) {
  const QString first = Kiss("a.kss", 3), second = Kiss("b.kss", 3);
  {
    FedFifo feed(dir_ / "c.kss", KissBytes(1), 5);
    chooser_.Choose({first, feed.Path()});
    window_->OpenKissFiles();
    ASSERT_TRUE(WaitUntil([&] { return Text("Text4") == feed.Path(); }));
    // The reader has the FIFO open: its end then reaches it (a reader still
    // on its way to open() when the feed ends would wait for a writer).
    ASSERT_TRUE(WaitUntil([&] { return feed.Written() > 0; }));
    std::vector<bool> enabled;
    for (const char* name : {"WriteCSVFile", "WriteTLMFile"}) enabled.push_back(Action(name)->isEnabled());
    enabled.push_back(Find<QPushButton>("Command1")->isEnabled());
    EXPECT_EQ(enabled, std::vector<bool>({false, false, false}));
    Action("WriteCSVFile")->trigger();
    window_->WriteCsvFile();
    window_->WriteTlmFile();
    window_->TakeScreenshot();
    feed.Finish();
    WaitForLoad();
  }
  EXPECT_FALSE(fs::exists(dir_ / "a.csv") || fs::exists(dir_ / "c.csv") || fs::exists(dir_ / "c.tlm") ||
               fs::exists(dir_ / "c.bmp"));
  for (const char* name : {"WriteCSVFile", "WriteTLMFile"}) EXPECT_TRUE(Action(name)->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("Command1")->isEnabled());

  chooser_.Choose({first, second});
  OpenKissFiles();
  // The second file is gone: the load fails there, and nothing is exported
  // under its name as if the records were its.
  fs::remove(second.toStdString());
  chooser_.Choose({first, second});
  OpenKissFiles();
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(Text("Text4"), "nothing written: " + second + " could not be read: No such file or directory");
  Action("WriteTLMFile")->trigger();
  EXPECT_FALSE(window_->Exports().WritingReport());
  EXPECT_FALSE(fs::exists(dir_ / "b.csv") || fs::exists(dir_ / "b.tlm"));
}

// "./x/b.csv" and "x/b.csv" are one file: the CSV of "x/b.kss" must not
// replace the export loaded beside it.
TEST_F(ExportCommands, AnInputNamedTwoWaysIsNeverReplaced) {
  fs::create_directories(dir_ / "x");
  Satnogs("x/b.csv", 2);
  Kiss("x/b.kss", 3);
  const std::string export_before = ReadFile(dir_ / "x" / "b.csv");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  LoadPaths(std::vector<std::string>{"./x/b.csv", "x/b.kss"});
  Action("WriteCSVFile")->trigger();
  fs::current_path(cwd);
  EXPECT_EQ(CurrentFile(), "x/b.kss");
  EXPECT_EQ(ReadFile(dir_ / "x" / "b.csv"), export_before);
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "x" / "b_decoded.csv").string()) + " has been written")
      << "the full path, though the input was named relative to the current folder";
  EXPECT_EQ(ReadFile(dir_ / "x" / "b_decoded.csv"), ExpectedCsv());
}

TEST_F(ExportCommands, SizesAreSaidInPowersOfAThousand) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {999, "999 bytes"},      {1000, "1.0 kB"},      {1049, "1.0 kB"},
      {1050, "1.1 kB"},        {999949, "999.9 kB"},    {999950, "1.0 MB"},    {1234567, "1.2 MB"},
      {1000000000, "1.0 GB"},  {1073741824, "1.1 GB"},  {999999999999, "1.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ExportController::SizeText(bytes), text) << bytes;
  EXPECT_EQ(ExportController::SizeText(1000000000, ','), "1,0 GB");
}

// The report is written on a thread of its own: a test holds it after a
// piece until it is cancelled or let go.
class ReportInProgress : public ExportCommands {
 protected:
  void SetUp() override {
    ExportCommands::SetUp();
    window_->show();
    window_->Exports().SetProgressDelay(0);
    window_->Exports().SetReportPieceHook([this](std::uint64_t written, const std::atomic<bool>& cancel) {
      written_ = written;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (hold_ && !cancel && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    chooser_.Choose({Kiss("a.kss", 3)});
    OpenKissFiles();
  }
  QProgressDialog* Progress() { return window_->findChild<QProgressDialog*>("ReportProgress"); }
  bool ProgressShown() { return Progress() != nullptr && Progress()->isVisible(); }
  std::atomic<bool> hold_{true};
  std::atomic<std::uint64_t> written_{0};
};

// Cancel in the progress dialog, by its button or Esc: no file is left,
// an old report stays as it was, and the status line says so.
TEST_F(ReportInProgress, ACancelledReportLeavesNoFileAndTheOldOneStays) {
  const fs::path report = dir_ / "a.tlm";
  const QString name = QString::fromStdString(report.string());
  for (const bool old_file : {false, true}) {
    for (const bool by_button : {true, false}) {
      fs::remove(report);
      if (old_file) std::ofstream(report) << "old";
      window_->WriteTlmFile();
      EXPECT_TRUE(window_->Exports().WritingReport()) << "the command returns at once";
      EXPECT_FALSE(Action("WriteTLMFile")->isEnabled()) << "one report at a time";
      ASSERT_TRUE(WaitUntil([&] { return ProgressShown(); })) << "no progress dialog";
      EXPECT_TRUE(Progress()->isModal());
      ASSERT_TRUE(WaitUntil([&] { return Progress()->labelText().startsWith("Writing " + name + ": "); }))
          << Progress()->labelText().toStdString();
      EXPECT_GT(written_.load(), 0u);
      if (by_button) {
        auto* cancel = Progress()->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "Cancel");
        cancel->click();
      } else {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(Progress(), &escape);
      }
      ASSERT_TRUE(WaitUntil([&] { return !window_->Exports().WritingReport(); })) << "the report never ended";
      EXPECT_EQ(Text("Text4"), name + " was not written: cancelled");
      if (old_file) {
        EXPECT_EQ(ReadFile(report), "old");
      } else {
        EXPECT_FALSE(fs::exists(report));
      }
      ExpectNoTemporary();
      EXPECT_EQ(Progress(), nullptr) << "the dialog has gone";
      EXPECT_TRUE(Action("WriteTLMFile")->isEnabled());
    }
  }
}

// The window goes on while the report is written: the keys browse, and the
// report holds the record on show when the command came. Once written, the
// status line says its size.
TEST_F(ReportInProgress, TheWindowGoesOnAndTheMessageNamesTheSize) {
  const ReportView first = window_->Shown();
  window_->WriteTlmFile();
  ASSERT_TRUE(WaitUntil([&] { return written_.load() > 0; }));
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(Find<QScrollBar>("HScroll1"), &right);
  EXPECT_EQ(Text("Text2"), "#2 / 3") << "the keys browse meanwhile";
  EXPECT_TRUE(window_->Exports().WritingReport());
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return !window_->Exports().WritingReport(); }));
  const fs::path report = dir_ / "a.tlm";
  EXPECT_EQ(ReadFile(report), Report(first)) << "the record on show when the command came";
  const std::uint64_t size = fs::file_size(report);
  EXPECT_EQ(Text("Text4"), QString::fromStdString(report.string()) + " has been written (" +
                               ExportController::SizeText(size) + ")");
  EXPECT_GT(size, 1000u);
  EXPECT_TRUE(Text("Text4").endsWith(" kB)")) << Text("Text4").toStdString();
  EXPECT_EQ(Progress(), nullptr);
}

// An open command with files chosen, a drop and Exit stop a report being
// written: it reads the log they replace. A cancelled dialog leaves it be.
TEST_F(ReportInProgress, ALoadOrExitStopsAReportBeingWritten) {
  const fs::path report = dir_ / "a.tlm";
  std::ofstream(report) << "old";
  window_->WriteTlmFile();
  ASSERT_TRUE(WaitUntil([&] { return written_.load() > 0; }));
  chooser_.Cancel();
  OpenKissFiles();
  EXPECT_TRUE(window_->Exports().WritingReport()) << "a cancelled dialog changes nothing";

  chooser_.Choose({Kiss("b.kss", 2)});
  OpenKissFiles();
  EXPECT_FALSE(window_->Exports().WritingReport());
  EXPECT_EQ(ReadFile(report), "old");
  ExpectNoTemporary();
  EXPECT_EQ(Records().RecordCount(), 2);

  written_ = 0;
  window_->WriteTlmFile();
  ASSERT_TRUE(WaitUntil([&] { return written_.load() > 0; }));
  LoadPaths({Kiss("c.kss", 1)});
  EXPECT_FALSE(window_->Exports().WritingReport());
  EXPECT_FALSE(fs::exists(dir_ / "b.tlm"));

  written_ = 0;
  window_->WriteTlmFile();
  ASSERT_TRUE(WaitUntil([&] { return written_.load() > 0; }));
  window_->Exit();
  EXPECT_FALSE(window_->Exports().WritingReport());
  EXPECT_FALSE(fs::exists(dir_ / "c.tlm"));
  ExpectNoTemporary();
}

class Screenshot : public ExportCommands {
 protected:
  void SetUp() override {
    ExportCommands::SetUp();
    saved_path_ = qgetenv("PATH");
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "my shots");
    std::ofstream(dir_ / "conf.ini") << "IMAGE_PATH=" << (dir_ / "my shots").string() << "/\n";
    window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
    window_->PrepareCanvas();
    window_->show();
    chooser_.Choose({Kiss("pass.3.kss", 45)});
    OpenKissFiles();
  }
  void TearDown() override {
    qputenv("PATH", saved_path_);
    ExportCommands::TearDown();
  }
  void UseConverter(const std::string& script) {
    const fs::path converter = dir_ / "bin" / "nconvert";
    std::ofstream(converter) << script;
    fs::permissions(converter, fs::perms::owner_all);
    qputenv("PATH", QByteArray::fromStdString((dir_ / "bin").string()));
  }
  void WaitForStatus(const QString& ending) {
    QElapsedTimer waited;
    waited.start();
    while (!Text("Text4").endsWith(ending) && waited.elapsed() < 10000) QApplication::processEvents();
  }
  QByteArray saved_path_;
};

TEST_F(Screenshot, SavesTheClientAreaWithoutTheTwoControlsAndStartsTheConverter) {
  const fs::path args = dir_ / "args.txt";
  UseConverter("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\n");
  QImage with_controls(window_->centralWidget()->size(), QImage::Format_RGB32);
  window_->centralWidget()->render(&with_controls);

  Find<QPushButton>("Command1")->click();

  const fs::path bmp = dir_ / "my shots" / "pass.3.bmp";
  EXPECT_EQ(Text("Text4"), QString::fromStdString(bmp.string()) + " saved")
      << "converted only once the converter has said so";
  WaitForStatus("converted and saved");
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "my shots" / "pass.3.png").string()) +
                               " converted and saved");
  QImage shot;
  ASSERT_TRUE(shot.load(QString::fromStdString(bmp.string()), "BMP"));
  EXPECT_EQ(shot.size(), QSize(686, 590));
  // Where the "S" button and the "B" box stand, the picture differs from the
  // window with them, and the button's place shows the window's grey.
  const QRect s_area(8, 560, 33, 21), b_area(640, 528, 25, 17);
  for (const QRect& area : {s_area, b_area}) {
    EXPECT_NE(shot.copy(area).convertToFormat(QImage::Format_RGB32), with_controls.copy(area)) << area.x();
  }
  EXPECT_EQ(QColor(shot.pixel(s_area.center())), QColor(240, 240, 240));
  EXPECT_FALSE(Find<QCheckBox>("Check1")->isHidden());
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());

  EXPECT_EQ(ReadFile(args), "-out\npng\n-colors\n256\n-quiet\n-D\n" + bmp.string() + "\n")
      << "a path with a blank arrives as one argument";
}

// The picture shows no focus mark and no selected text, whichever control
// had the focus, and the focus is on "S" afterwards: a click leaves it
// there, and a second screenshot is one key press away.
TEST_F(Screenshot, ShowsNoFocusMarkNorSelectionAndLeavesTheFocusOnS) {
  UseConverter("#!/bin/sh\n");
  window_->activateWindow();
  QElapsedTimer waited;
  waited.start();
  while (!window_->isActiveWindow() && waited.elapsed() < 5000) QApplication::processEvents();
  ASSERT_TRUE(window_->isActiveWindow());
  auto* check = Find<QCheckBox>("Check1");
  auto* command = Find<QPushButton>("Command1");

  // What the picture must show: the window without the two controls,
  // nothing focused or selected. The status line holds the same text at
  // each capture; the command changes it only afterwards.
  auto* status = Find<QLineEdit>("Text4");
  status->setText("before the screenshot");
  window_->centralWidget()->setFocus();
  check->hide();
  command->hide();
  QImage expected(window_->centralWidget()->size(), QImage::Format_RGB32);
  window_->centralWidget()->render(&expected);
  check->show();
  command->show();

  auto* box = Find<QLineEdit>("Text1_3");
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"a value box holds the focus and a selection",
       [&] {
         status->setSelection(0, 5);
         box->setFocus();
         box->selectAll();
         window_->TakeScreenshot();
       }},
      {"the scroll bar holds the focus", [&] { Find<QScrollBar>("HScroll1")->setFocus(); window_->TakeScreenshot(); }},
      {"S is clicked", [&] { command->setFocus(Qt::MouseFocusReason); command->click(); }},
  };
  for (const auto& [way, take] : ways) {
    status->setText("before the screenshot");
    take();
    WaitForStatus("converted and saved");
    EXPECT_EQ(window_->Canvas(), expected) << way;
    EXPECT_EQ(QApplication::focusWidget(), command) << way;
  }
}

// Without the converter the status line says so, and no modal box stands
// in the way of the next key: the status line is the only word, on every
// press.
TEST_F(Screenshot, WithoutConverterTheStatusLineSaysSoAndNoBoxShows) {
  qputenv("PATH", QByteArray::fromStdString((dir_ / "bin").string()));  // no nconvert
  for (int press = 0; press < 2; ++press) {
    const auto [title, text] = AnswerMessageBox([&] { window_->TakeScreenshot(); });
    EXPECT_EQ(title, QString()) << "a modal box: " << text.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(fs::exists(dir_ / "my shots" / "pass.3.bmp"));
    EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "my shots" / "pass.3.bmp").string()) +
                                 " saved (the converter nconvert was not found)");
  }
  // Not executable: not the converter either.
  std::ofstream(dir_ / "bin" / "nconvert") << "#!/bin/sh\n";
  window_->TakeScreenshot();
  EXPECT_TRUE(Text("Text4").endsWith("pass.3.bmp saved (the converter nconvert was not found)"));
  // Found but not startable: the reason instead.
  UseConverter("#!/nonexistent/interpreter\n");
  const auto [title, text] = AnswerMessageBox([&] { window_->TakeScreenshot(); });
  EXPECT_EQ(title, QString());
  EXPECT_TRUE(Text("Text4").contains("pass.3.bmp saved (the converter nconvert could not be started: "))
      << Text("Text4").toStdString();
}

TEST_F(Screenshot, AConverterThatFailsIsNotReportedAsConverted) {
  UseConverter("#!/bin/sh\nexit 3\n");
  window_->TakeScreenshot();
  EXPECT_TRUE(Text("Text4").endsWith("pass.3.bmp saved"));
  WaitForStatus("status 3");
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "my shots" / "pass.3.png").string()) +
                               " could not be converted: nconvert ended with status 3");
}

// The screenshot folder may hold the inputs: a capture named like the
// picture is never replaced, nor left to the converter.
TEST_F(Screenshot, NeverReplacesAnInputNorFollowsAFailedLoad) {
  const fs::path capture = dir_ / "my shots" / "cap.bmp";
  fs::copy_file(dir_ / "pass.3.kss", capture);
  LoadPaths(std::vector<std::string>{capture.string()});
  const std::string before = ReadFile(capture);
  window_->TakeScreenshot();
  EXPECT_EQ(Text("Text4"), "nothing written: " + QString::fromStdString(capture.string()) + " is one of the inputs");
  EXPECT_EQ(ReadFile(capture), before);

  LoadPaths(std::vector<std::string>{(dir_ / "nosuch.kss").string()});
  window_->TakeScreenshot();
  EXPECT_TRUE(Text("Text4").startsWith("nothing written: ")) << Text("Text4").toStdString();
  EXPECT_FALSE(fs::exists(dir_ / "my shots" / "nosuch.bmp"));
}

TEST_F(Screenshot, AnUnwritableFolderIsNamedAndTheControlsComeBack) {
  std::ofstream(dir_ / "conf.ini") << "IMAGE_PATH=" << (dir_ / "gone").string() << "/\n";
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  window_->TakeScreenshot();
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "gone" / "pass.3.bmp").string()) +
                               " could not be written: no such folder");
  EXPECT_FALSE(Find<QCheckBox>("Check1")->isHidden());
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());

  // A file named as the folder: nothing lands beside it as "afilepass.3.bmp".
  std::ofstream(dir_ / "afile") << "x";
  std::ofstream(dir_ / "conf.ini") << "IMAGE_PATH=" << (dir_ / "afile").string() << "\n";
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  window_->TakeScreenshot();
  EXPECT_TRUE(Text("Text4").endsWith("afile/pass.3.bmp could not be written: no such folder"));
  EXPECT_FALSE(fs::exists(dir_ / "afilepass.3.bmp"));
}

}  // namespace
}  // namespace korvel::testing
