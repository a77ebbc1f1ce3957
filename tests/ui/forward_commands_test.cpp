// Forwarding frames to the SatNOGS database from the window, against the
// database's stand-in on 127.0.0.1 and a small KISS server in the test: the
// Station dialog, the switch, a reception's forwarding in the status bar,
// Forward capture... and the backlog of earlier captures.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "forward/capture_queue.h"
#include "forward/db_server.h"
#include "forward/forward_mark.h"
#include "input/capture_file.h"
#include "ui/forward_controller.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Forwarding : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fs::create_directories(dir_ / "captures");
  }
  void TearDown() override {
    window_->Disconnect();
    WindowTest::TearDown();
  }

  // conf.ini with a station sending to `database`, and `more` lines.
  void Configure(const DbServer& database, const std::string& more = "") {
    Write("conf.ini", "CAPTURE_PATH=captures\nCALLSIGN=DL0ABC\nLATITUDE=49.7\nLONGITUDE=8.9\nNORAD_ID=99999\n"
                      "FORWARD_RATE=0\nSATNOGS_DB_URL=" + database.Url() + "\n" + more);
    window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  }
  // A capture as a reception writes it: beacon i (marks first_mark on)
  // behind the timestamp frame of its arrival.
  fs::path TimedCapture(const std::string& name, int count, int first_mark = 1) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
      AppendKissFrame(TimestampFrame(1765621293560 + 1000 * static_cast<std::uint64_t>(i)), bytes);
      std::vector<std::uint8_t> frame{0x00};
      const auto beacon = Beacon(first_mark + i);
      frame.insert(frame.end(), beacon.begin(), beacon.end());
      AppendKissFrame(frame, bytes);
    }
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::uint64_t MarkOffset(const fs::path& capture) {
    std::string error;
    const auto mark = ReadForwardMark(ForwardMarkPath(capture.string()), error);
    return mark ? mark->offset : 0;
  }
  // Every beacon of `capture` has been answered: its mark says so.
  bool AllAnswered(const fs::path& capture) {
    return fs::exists(ForwardMarkPath(capture.string())) && CountWaiting(capture.string(), MarkOffset(capture)) == 0;
  }
  // Whether request i carried the beacon of `mark`.
  static bool Carries(const std::vector<std::string>& request, int mark) {
    return request.size() == 5 && request[4].find("&frame=" + Hex(Beacon(mark)) + "&") != std::string::npos;
  }
  // `act` on the modal dialog that the next call opens.
  void OnDialog(std::function<void(QDialog*)> act) {
    QTimer::singleShot(0, [act] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr) << "no dialog";
      act(dialog);
    });
  }
  static void Fill(QDialog* dialog, const char* field, const QString& value) {
    auto* edit = dialog->findChild<QLineEdit*>(field);
    ASSERT_NE(edit, nullptr) << field;
    edit->setText(value);
  }
  // The forwarders' part of the status bar, whole (it shows elided where
  // it does not fit).
  QString ForwardStatus() { return static_cast<ElidedLabel*>(Find<QLabel>("ForwardStatus"))->FullText(); }
};

TEST_F(Forwarding, TheStationDialogRefusesABadValueAndSavesGoodOnes) {
  const std::string before = "# mine\nCAPTURE_PATH=captures\nNORAD_ID=99999\n";
  Write("conf.ini", before);
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  const struct {
    const char* field;
    const char* value;
    const char* message;
  } cases[] = {
      {"Latitude", "95", "LATITUDE=\"95\" is no latitude from -90 to 90 degrees"},
      {"Callsign", "DL0 ABC", "CALLSIGN=\"DL0 ABC\" is no callsign"},
      {"NoradId", "ISS", "NORAD_ID=\"ISS\" is no catalogue number"},
      {"Longitude", "", "LONGITUDE is not set"},
  };
  for (const auto& c : cases) {
    QString offered, said;
    bool stayed = false;
    OnDialog([&](QDialog* dialog) {
      offered = dialog->findChild<QLineEdit*>("NoradId")->text();
      Fill(dialog, "Callsign", "DL0ABC");
      Fill(dialog, "Latitude", "49.7");
      Fill(dialog, "Longitude", "-8.9");
      Fill(dialog, c.field, c.value);
      dialog->accept();
      stayed = dialog->isVisible();
      said = dialog->findChild<QLabel*>("StationMessage")->text();
      dialog->reject();
    });
    EXPECT_FALSE(window_->EditStation()) << c.field;
    EXPECT_EQ(offered, "99999");
    EXPECT_TRUE(stayed) << c.field;
    EXPECT_TRUE(said.startsWith(c.message)) << said.toStdString();
    EXPECT_EQ(FileText(dir_ / "conf.ini"), before);
  }

  // Good values (the blanks around them are the file's to drop): written,
  // the other lines kept; the dialog offers them next time.
  OnDialog([&](QDialog* dialog) {
    Fill(dialog, "Callsign", " DL0ABC-1 ");
    Fill(dialog, "Latitude", "49.7");
    Fill(dialog, "Longitude", "-8.9");
    Fill(dialog, "NoradId", "25544");
    dialog->accept();
  });
  EXPECT_TRUE(window_->EditStation());
  const std::string saved = "# mine\nCAPTURE_PATH=captures\nNORAD_ID=25544\nCALLSIGN=DL0ABC-1\nLATITUDE=49.7\nLONGITUDE=-8.9\n";
  EXPECT_EQ(FileText(dir_ / "conf.ini"), saved);

  // Cancel changes nothing; a file that cannot be written is said in the
  // dialog, which keeps what was typed.
  OnDialog([&](QDialog* dialog) {
    EXPECT_EQ(dialog->findChild<QLineEdit*>("Callsign")->text(), "DL0ABC-1");
    Fill(dialog, "Callsign", "DL9XYZ");
    dialog->reject();
  });
  EXPECT_FALSE(window_->EditStation());
  fs::permissions(dir_ / "conf.ini", fs::perms::owner_read | fs::perms::group_read);
  QString said, kept;
  OnDialog([&](QDialog* dialog) {
    Fill(dialog, "Callsign", "DL9XYZ");
    dialog->accept();
    said = dialog->findChild<QLabel*>("StationMessage")->text();
    kept = dialog->findChild<QLineEdit*>("Callsign")->text();
    dialog->reject();
  });
  EXPECT_FALSE(window_->EditStation());
  EXPECT_TRUE(said.startsWith(QString::fromStdString((dir_ / "conf.ini").string()) + " could not be written"))
      << said.toStdString();
  EXPECT_EQ(kept, "DL9XYZ");
  EXPECT_EQ(FileText(dir_ / "conf.ini"), saved);
}

TEST_F(Forwarding, TheSwitchAsksForAStationAndIsRemembered) {
  Write("conf.ini", "CAPTURE_PATH=captures\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  QAction* toggle = Action("MnuForward");
  EXPECT_FALSE(toggle->isChecked()) << "off by default";

  // No station: the dialog says why; cancelled, forwarding stays off.
  QString said;
  OnDialog([&](QDialog* dialog) {
    said = dialog->findChild<QLabel*>("StationMessage")->text();
    dialog->reject();
  });
  toggle->trigger();
  EXPECT_TRUE(said.startsWith("CALLSIGN is not set")) << said.toStdString();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(Text("Text4").startsWith("CALLSIGN is not set")) << Text("Text4").toStdString();
  EXPECT_EQ(FileText(dir_ / "conf.ini"), "CAPTURE_PATH=captures\n");

  // The station given: on, and remembered.
  OnDialog([&](QDialog* dialog) {
    Fill(dialog, "Callsign", "DL0ABC");
    Fill(dialog, "Latitude", "49.7");
    Fill(dialog, "Longitude", "8.9");
    Fill(dialog, "NoradId", "99999");
    dialog->accept();
  });
  toggle->trigger();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_NE(FileText(dir_ / "conf.ini").find("\nFORWARD=1\n"), std::string::npos);
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  EXPECT_TRUE(toggle->isChecked());

  toggle->trigger();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_NE(FileText(dir_ / "conf.ini").find("\nFORWARD=0\n"), std::string::npos);
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  EXPECT_FALSE(toggle->isChecked());

  // A wrong value in the file keeps it off and says so.
  Write("conf.ini", "CALLSIGN=DL0ABC\nLATITUDE=95\nLONGITUDE=8.9\nNORAD_ID=99999\nFORWARD=1\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(Text("Text4").contains("LATITUDE=\"95\"")) << Text("Text4").toStdString();
}

// A TNC in the test; the reception forwards what it captures.
class ForwardingLive : public Forwarding {
 protected:
  void SetUp() override {
    Forwarding::SetUp();
    ASSERT_TRUE(tnc_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&tnc_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* peer = tnc_.nextPendingConnection()) peers_.push_back(peer);
    });
  }
  void Start() {
    window_->StartReception("127.0.0.1", tnc_.serverPort());
    ASSERT_TRUE(WaitUntil([&] { return !peers_.empty() && Text("LinkStatus").startsWith("connected to"); }));
  }
  void SendBeacons(int first, int count) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < count; ++i) {
      std::vector<std::uint8_t> frame{0x00};
      const auto beacon = Beacon(first + i);
      frame.insert(frame.end(), beacon.begin(), beacon.end());
      AppendKissFrame(frame, out);
    }
    peers_.back()->write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(out.size()));
    peers_.back()->flush();
  }
  QTcpServer tnc_;
  std::vector<QTcpSocket*> peers_;
};

TEST_F(ForwardingLive, AReceptionForwardsItsBeaconsAndTheStatusCountsThem) {
  DbServer database(dir_, "500,201");
  Configure(database, "FORWARD=1\n");
  Start();
  SendBeacons(1, 3);
  // The first answer is an error: the area says so and counts the wait.
  ASSERT_TRUE(WaitUntil([&] { return ForwardStatus() == "SatNOGS DB unreachable: answered 500; retrying in 1 s"; }))
      << ForwardStatus().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return ForwardStatus() == "forwarded 3, 0 waiting"; })) << ForwardStatus().toStdString();
  EXPECT_TRUE(Text("LinkStatus").startsWith("connected to")) << "the link's state beside it";
  const auto requests = database.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(Carries(requests[0], 1) && Carries(requests[1], 1) && Carries(requests[2], 2) && Carries(requests[3], 3));
  EXPECT_EQ(requests[1][3], "korvel-decoder 0.1");
  EXPECT_NE(requests[1][4].find("&version=korvel-decoder%200.1"), std::string::npos) << requests[1][4];

  // Disconnected, the area keeps the last count.
  window_->Disconnect();
  EXPECT_EQ(ForwardStatus(), "forwarded 3, 0 waiting");
  EXPECT_TRUE(AllAnswered(window_->CapturePath()));
}

TEST_F(ForwardingLive, AMarkThatCannotBeWrittenStopsForwardingAndKeepsTheFramesForLater) {
  DbServer database(dir_, "201");
  Configure(database, "FORWARD=1\n");
  Start();
  // The capture is marked as one to forward before anything is sent.
  const fs::path capture = window_->CapturePath();
  EXPECT_TRUE(fs::exists(ForwardMarkPath(capture.string())));
  EXPECT_EQ(MarkOffset(capture), 0u);
  // Where the mark's new version would be written stands a folder.
  fs::create_directory(ForwardMarkPath(capture.string()) + ".new");
  SendBeacons(1, 1);
  const QString name = QString::fromStdString(fs::path(window_->CapturePath()).filename().string());
  const QString failure = name + ".forwarded could not be written: Is a directory; forwarding stopped, the frames are kept";
  ASSERT_TRUE(WaitUntil([&] { return ForwardStatus() == failure; })) << ForwardStatus().toStdString();
  EXPECT_EQ(Text("Text4"), QString::fromStdString(window_->CapturePath()) +
                               ".forwarded could not be written: Is a directory; forwarding stopped, the frames are kept");
  // Beacons go on into the capture and the records; the failure stays on show.
  SendBeacons(2, 2);
  ASSERT_TRUE(WaitUntil([&] { return Records().RecordCount() == 3; }));
  WaitUntil([] { return false; }, 1200);
  EXPECT_EQ(ForwardStatus(), failure);
  // The first frame went out only if forwarding had kept its mark before
  // the folder came; none after.
  const std::size_t before = database.Requests().size();
  EXPECT_LE(before, 1u);

  // Its frames go out at the next start, from the first.
  window_->Disconnect();
  fs::remove(ForwardMarkPath(capture.string()) + ".new");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  ASSERT_TRUE(WaitUntil([&] { return database.Requests().size() == before + 3; }));
  ASSERT_TRUE(WaitUntil([&] { return AllAnswered(capture); }));
  EXPECT_TRUE(Carries(database.Requests()[before], 1) && Carries(database.Requests()[before + 2], 3));
}

TEST_F(Forwarding, ForwardCaptureAsksBeforeStartingOverAndShowsItsProgress) {
  DbServer database(dir_, "201");
  Configure(database, "FORWARD_RATE=4\n");
  const fs::path capture = TimedCapture("a.kss", 3);
  const std::string mark_path = ForwardMarkPath(capture.string());
  const FileIdentity self = *IdentityOf(capture.string());
  ASSERT_TRUE(WriteForwardMark(mark_path, {0, {self.device, self.inode + 1}, std::nullopt}, false).ok);
  const std::string other_mark = FileText(mark_path);
  std::vector<QString> asked;
  bool answer = false;
  window_->SetRestartAsker([&](const QString& question) {
    asked.push_back(question);
    return answer;
  });

  // No: nothing is sent, the mark stays.
  chooser_.Choose({QString::fromStdString(capture.string())});
  window_->ForwardCapture();
  const QString wrong = QString::fromStdString(mark_path + " is for another file than " + capture.string());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], wrong + ".\n\nStart over and send the whole capture again?");
  EXPECT_EQ(Text("Text4"), wrong + "; not forwarded");
  EXPECT_FALSE(window_->Forwarder().JobRunning());
  EXPECT_EQ(FileText(mark_path), other_mark);

  // Yes: the whole capture goes, with progress; one job at a time.
  answer = true;
  chooser_.Choose({QString::fromStdString(capture.string())});
  window_->ForwardCapture();
  EXPECT_FALSE(Action("MnuForwardCapture")->isEnabled());
  QProgressDialog* progress = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    progress = window_->findChild<QProgressDialog*>("ForwardProgress");
    return progress != nullptr && progress->maximum() == 3;
  }));
  EXPECT_TRUE(progress->labelText().startsWith("a.kss: forwarded ")) << progress->labelText().toStdString();
  EXPECT_FALSE(progress->isModal()) << "the window goes on meanwhile";
  ASSERT_TRUE(WaitUntil([&] { return !window_->Forwarder().JobRunning(); }));
  EXPECT_EQ(Text("Text4"), QString::fromStdString(capture.string()) + ": 3 frames forwarded to the SatNOGS DB");
  EXPECT_EQ(window_->findChild<QProgressDialog*>("ForwardProgress"), nullptr);
  EXPECT_TRUE(Action("MnuForwardCapture")->isEnabled());
  const auto requests = database.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(Carries(requests[0], 1) && Carries(requests[2], 3));
  EXPECT_TRUE(AllAnswered(capture));
}

// Cancel and Exit each stop a request in flight at once;
// the mark keeps what was answered.
TEST_F(Forwarding, CancelAndClosingStopARequestInFlightAndKeepTheMark) {
  DbServer database(dir_, "201,slow:30");
  Configure(database);
  const fs::path capture = TimedCapture("a.kss", 3);
  chooser_.Choose({QString::fromStdString(capture.string())});
  window_->ForwardCapture();
  QProgressDialog* progress = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    progress = window_->findChild<QProgressDialog*>("ForwardProgress");
    return progress != nullptr && database.Requests().size() == 2;
  }));
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(WaitUntil([&] { return !window_->Forwarder().JobRunning(); }));
  EXPECT_EQ(Text("Text4"), QString::fromStdString(capture.string()) +
                               ": forwarding stopped after 1 of 3 frames; the rest goes from its mark next time");
  const std::uint64_t kept = MarkOffset(capture);
  EXPECT_EQ(CountWaiting(capture.string(), kept), 2u);

  chooser_.Choose({QString::fromStdString(capture.string())});
  window_->ForwardCapture();
  ASSERT_TRUE(WaitUntil([&] { return database.Requests().size() == 3; }));
  QElapsedTimer clock;
  clock.start();
  window_->Exit();
  EXPECT_LT(clock.elapsed(), 10000) << "Exit waited for the hung request";
  EXPECT_EQ(MarkOffset(capture), kept);
}

// A backlog that earlier receptions left goes out at the start, oldest
// first; a capture without a mark is left alone, a wrong mark is said.
TEST_F(Forwarding, AnEarlierCapturesBacklogIsForwardedOnStart) {
  DbServer database(dir_, "201");
  const fs::path old = TimedCapture("captures/old.kss", 3);
  CaptureQueue queue;
  ASSERT_TRUE(queue.Open(old.string(), 0).ok);
  const std::uint64_t after_first = queue.Next()->next_offset;
  ASSERT_TRUE(WriteForwardMark(ForwardMarkPath(old.string()), {after_first, *IdentityOf(old.string()), std::nullopt}, false).ok);
  const fs::path unmarked = TimedCapture("captures/unmarked.kss", 2, 10);
  const fs::path other = TimedCapture("captures/other.kss", 2, 20);
  ASSERT_TRUE(WriteForwardMark(ForwardMarkPath(other.string()), {0, {1, 1}, std::nullopt}, false).ok);

  Configure(database, "FORWARD=1\n");
  ASSERT_TRUE(WaitUntil([&] { return AllAnswered(old); }));
  ASSERT_TRUE(WaitUntil([&] { return !window_->Forwarder().JobRunning(); }));
  const auto requests = database.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(Carries(requests[0], 2) && Carries(requests[1], 3));
  EXPECT_FALSE(fs::exists(ForwardMarkPath(unmarked.string())));
  EXPECT_EQ(Text("Text4"), QString::fromStdString(ForwardMarkPath(other.string()) + " is for another file than " +
                                                  other.string()) +
                               "; not forwarded (File > Forward capture... asks to start over)");
}

}  // namespace
}  // namespace korvel::testing
