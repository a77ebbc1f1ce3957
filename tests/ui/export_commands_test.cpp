#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <sstream>

#include "export/csv_export.h"
#include "export/tlm_report.h"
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
    WriteCsv(state_.decoding.records, state_.locale, [&](std::string_view piece) {
      csv.append(piece);
      return true;
    });
    return csv;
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
  window_->OpenKissFiles();
  Action("WriteCSVFile")->trigger();
  const fs::path csv = dir_ / "pass.3.csv";
  EXPECT_EQ(Text("Text4"), QString::fromStdString(csv.string()) + " has been written");
  const std::string expected = ExpectedCsv();
  EXPECT_EQ(ReadFile(csv), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 4);

  chooser_.Choose({Satnogs("beacons.csv", 2)});
  window_->OpenSatnogsFiles();
  const std::string export_before = ReadFile(dir_ / "beacons.csv");
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(ReadFile(dir_ / "beacons.csv"), export_before) << "the input is never written";
  EXPECT_EQ(ReadFile(dir_ / "beacons_decoded.csv"), ExpectedCsv());
}

TEST_F(ExportCommands, CsvFollowsTheLocaleAndHoldsTheHeaderAloneWithoutRecords) {
  state_.locale = TextLocale(',', "dd.MM.yyyy HH:mm:ss");
  chooser_.Choose({Kiss("a.kss", 1)});
  window_->OpenKissFiles();
  Action("WriteCSVFile")->trigger();
  EXPECT_NE(ReadFile(dir_ / "a.csv").find("\r\n2019-02-13 10:00:00;7,001;"), std::string::npos);

  chooser_.Choose({Write("none.kss", "no frames")});
  window_->OpenKissFiles();
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(ReadFile(dir_ / "none.csv"), CsvHeader());
}

TEST_F(ExportCommands, ReportCopiesTheRecordOnShow) {
  chooser_.Choose({Kiss("pass.kss", 5)});
  window_->OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(3);
  Action("WriteTLMFile")->trigger();
  const fs::path report = dir_ / "pass.tlm";
  EXPECT_EQ(Text("Text4"), QString::fromStdString(report.string()) + " has been written");
  // The same report the batch tool writes for record 3.
  const std::string expected =
      FormatReport(ViewOfRecord(&state_.decoding.records.At(3), state_.locale), state_.load.log);
  EXPECT_EQ(ReadFile(report), expected);
  EXPECT_NE(expected.find("5V Current          : 3 mA\r\n"), std::string::npos);

  Find<QScrollBar>("HScroll1")->setValue(5);
  Action("WriteTLMFile")->trigger();
  EXPECT_NE(ReadFile(report).find("5V Current          : 5 mA\r\n"), std::string::npos);
}

TEST_F(ExportCommands, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  chooser_.Choose({Kiss("a.kss", 2)});
  window_->OpenKissFiles();
  std::ofstream(dir_ / "a.csv") << "old";
  fs::permissions(dir_ / "a.csv", fs::perms::owner_read);
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "a.csv").string()) +
                               " could not be written: Permission denied");
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "old");

  fs::create_directory(dir_ / "a.tlm");  // a folder where the report would go
  Action("WriteTLMFile")->trigger();
  EXPECT_TRUE(Text("Text4").endsWith("a.tlm could not be written: Is a directory"));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(ExportCommands, SettingsFileSetsFolderAndButton) {
  const fs::path program = dir_ / "program";
  fs::create_directories(program / "Shots");
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(window_->ImagePath(), program.string() + "/") << "no file: the program's folder";
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());

  std::ofstream(program / "conf.ini") << "# shots\r\nimage_path = " << (program / "Shots").string()
                                      << "\r\nScreenshot=no";
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(window_->ImagePath(), (program / "Shots").string() + "/") << "an existing folder gets its /";
  EXPECT_TRUE(Find<QPushButton>("Command1")->isHidden());

  std::ofstream(program / "conf.ini") << "IMAGE_PATH=/nowhere/shot_\nSCREENSHOT=Yes\n";
  window_->ReadSettingsFrom(QString::fromStdString(program.string()));
  EXPECT_EQ(window_->ImagePath(), "/nowhere/shot_") << "otherwise a plain prefix";
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());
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
    window_->OpenKissFiles();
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
  QByteArray saved_path_;
};

TEST_F(Screenshot, SavesTheClientAreaWithoutTheTwoControlsAndStartsTheConverter) {
  const fs::path args = dir_ / "args.txt";
  UseConverter("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\n");
  QImage with_controls(window_->centralWidget()->size(), QImage::Format_RGB32);
  window_->centralWidget()->render(&with_controls);

  Find<QPushButton>("Command1")->click();

  const fs::path bmp = dir_ / "my shots" / "pass.3.bmp";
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

  QElapsedTimer waited;
  waited.start();
  while (!fs::exists(args) && waited.elapsed() < 5000) QApplication::processEvents();
  QThread::msleep(100);
  EXPECT_EQ(ReadFile(args), "-out\npng\n-colors\n256\n-quiet\n-D\n" + bmp.string() + "\n")
      << "a path with a blank arrives as one argument";
}

TEST_F(Screenshot, WithoutConverterTheMessageShowsAndTheBmpStays) {
  qputenv("PATH", QByteArray::fromStdString((dir_ / "bin").string()));  // no nconvert
  const auto [title, text] = AnswerMessageBox([&] { window_->TakeScreenshot(); });
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(text, "nconvert.exe not found");
  EXPECT_TRUE(fs::exists(dir_ / "my shots" / "pass.3.bmp"));
  EXPECT_TRUE(Text("Text4").endsWith("pass.3.bmp saved"));
}

TEST_F(Screenshot, AnUnwritableFolderIsNamedAndTheControlsComeBack) {
  std::ofstream(dir_ / "conf.ini") << "IMAGE_PATH=" << (dir_ / "gone").string() << "/\n";
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  window_->TakeScreenshot();
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "gone" / "pass.3.bmp").string()) +
                               " could not be written: No such file or directory");
  EXPECT_FALSE(Find<QCheckBox>("Check1")->isHidden());
  EXPECT_FALSE(Find<QPushButton>("Command1")->isHidden());
}

}  // namespace
}  // namespace korvel::testing
