// Live reception in the window against a small KISS server in the test: the
// records, the browser, the reception's status area, the message line and
// the capture as the user meets them.
#include <QDialog>
#include <QDir>
#include <QSpinBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "input/capture_file.h"
#include "ui/channel_chart.h"
#include "ui/live_controller.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

std::string KissBeacon(int mark) {
  std::vector<std::uint8_t> frame{0x00};
  const auto beacon = Beacon(mark);
  frame.insert(frame.end(), beacon.begin(), beacon.end());
  std::vector<std::uint8_t> out;
  AppendKissFrame(frame, out);
  return std::string(out.begin(), out.end());
}

class LiveReception : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Write("conf.ini", "CAPTURE_PATH=captures\n");
    window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
    ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* peer = server_.nextPendingConnection()) peers_.push_back(peer);
    });
    address_ = "127.0.0.1:" + QString::number(server_.serverPort());
  }
  void TearDown() override {
    window_->Disconnect();
    WindowTest::TearDown();
  }

  void Start() {
    window_->StartReception("127.0.0.1", server_.serverPort());
    ASSERT_TRUE(WaitUntil([&] { return !peers_.empty() && Status().startsWith("connected to"); }));
  }
  void Send(const std::string& bytes) {
    peers_.back()->write(bytes.data(), static_cast<qint64>(bytes.size()));
    peers_.back()->flush();
  }
  int Count() const { return Records().RecordCount(); }
  // Until the window has heard of the records: the store counts them as the
  // worker appends, the browser may see them before the event that brings
  // their count to the status line.
  bool WaitForRecords(int count) {
    return WaitUntil([&] {
      return Count() == count && Find<QScrollBar>("HScroll1")->maximum() == count &&
             Status().contains(QString(", %1 beacons").arg(count));
    });
  }
  // The reception's status area, whole (it shows elided where it does not
  // fit; that has a test of its own).
  QString Status() { return static_cast<ElidedLabel*>(Find<QLabel>("LinkStatus"))->FullText(); }
  QString StatusTip() { return Find<QLabel>("LinkStatus")->toolTip(); }
  QString Capture() { return QString::fromStdString(window_->CapturePath()); }
  // The area names the capture by its file name; its tool tip by the full
  // path.
  QString CaptureName() { return QFileInfo(Capture()).fileName(); }
  QString Connected(int beacons) {
    return QString("connected to %1, %2 beacons, capture %3").arg(address_).arg(beacons).arg(CaptureName());
  }

  QTcpServer server_;
  std::vector<QTcpSocket*> peers_;
  QString address_;
};

TEST_F(LiveReception, FramesInPiecesBecomeRecordsAndTheCaptureReloadsToThem) {
  window_->InitChannels();
  Start();
  EXPECT_EQ(Status(), Connected(0));
  // The capture file is named after the time, in the CAPTURE_PATH folder
  // beside the settings.
  const QString folder = QString::fromStdString((dir_ / "captures").string());
  EXPECT_TRUE(std::regex_match(Capture().toStdString(),
                               std::regex(folder.toStdString() + "/korvel-\\d{8}-\\d{6}\\.kss")))
      << Capture().toStdString();
  EXPECT_TRUE(Action("MnuDisconnectTnc")->isEnabled());

  // One frame split across two writes, two in one.
  const std::string first = KissBeacon(11);
  Send(first.substr(0, 30));
  ASSERT_TRUE(WaitUntil([&] { return peers_.back()->bytesToWrite() == 0; }));
  Send(first.substr(30) + KissBeacon(12) + KissBeacon(13));
  ASSERT_TRUE(WaitForRecords(3));
  EXPECT_EQ(Text("Text2"), "#3 / 3");
  EXPECT_EQ(Text("Text1_3"), "13");
  EXPECT_EQ(Status(), Connected(3));
  EXPECT_EQ(StatusTip(), QString("connected to %1, 3 beacons, capture %2").arg(address_, Capture()));
  // The chart catches up by its timer.
  EXPECT_TRUE(WaitUntil([&] { return window_->Chart()->RowCount() == 3; }));
  EXPECT_EQ(window_->Chart()->RowValue(1), 11);

  std::vector<std::string> live;
  for (int i = 1; i <= Count(); ++i) {
    live.push_back(std::string(Records().At(i).RxTime.view()) + " " +
                   std::to_string(Records().At(i).Value[3]));
  }
  EXPECT_TRUE(std::regex_match(live[0], std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 11\\.0+")))
      << live[0];

  const QString capture = Capture();
  LoadPaths(QStringList{capture});  // ends the reception first
  EXPECT_FALSE(window_->Receiving());
  EXPECT_FALSE(Action("MnuDisconnectTnc")->isEnabled());
  ASSERT_EQ(Count(), 3);
  for (int i = 1; i <= Count(); ++i) {
    EXPECT_EQ(std::string(Records().At(i).RxTime.view()) + " " +
                  std::to_string(Records().At(i).Value[3]),
              live[static_cast<std::size_t>(i - 1)]);
  }
}

TEST_F(LiveReception, TheBrowserFollowsTheNewestOnlyFromTheLastRecord) {
  Start();
  Send(KissBeacon(1) + KissBeacon(2) + KissBeacon(3));
  ASSERT_TRUE(WaitForRecords(3));
  window_->GoToRecord(1);
  Send(KissBeacon(4) + KissBeacon(5));
  ASSERT_TRUE(WaitForRecords(5));
  EXPECT_EQ(Text("Text2"), "#1 / 5");
  EXPECT_EQ(Text("Text1_3"), "1");

  window_->GoToRecord(5);
  Send(KissBeacon(6));
  ASSERT_TRUE(WaitForRecords(6));
  EXPECT_EQ(Text("Text2"), "#6 / 6");
  EXPECT_EQ(Text("Text1_3"), "6");
}

TEST_F(LiveReception, TheChartKeepsTheUsersZoomAsRowsArrive) {
  Start();
  std::string burst;
  for (int i = 1; i <= 20; ++i) burst += KissBeacon(i);
  Send(burst);
  ASSERT_TRUE(WaitForRecords(20));
  ASSERT_TRUE(WaitUntil([&] { return window_->Chart()->RowCount() == 20; }));
  window_->GoToRecord(5);
  window_->Chart()->ShowRows(3, 8);
  Send(KissBeacon(21) + KissBeacon(22));
  ASSERT_TRUE(WaitUntil([&] { return window_->Chart()->RowCount() == 22; }));
  EXPECT_EQ(window_->Chart()->FirstRowInView(), 3);
  EXPECT_EQ(window_->Chart()->LastRowInView(), 8);

  // A chart that shows every row goes on showing every row.
  window_->Chart()->ShowAll();
  Send(KissBeacon(23));
  ASSERT_TRUE(WaitUntil([&] { return window_->Chart()->RowCount() == 23; }));
  EXPECT_EQ(window_->Chart()->FirstRowInView(), 1);
  EXPECT_EQ(window_->Chart()->LastRowInView(), 23);
}

TEST_F(LiveReception, ALostLinkIsRetriedAndACutFrameIsNotJoinedToTheNext) {
  Start();
  Send(KissBeacon(1) + KissBeacon(2).substr(0, 40));
  ASSERT_TRUE(WaitForRecords(1));
  peers_.back()->disconnectFromHost();
  const QString lost = "connection to " + address_ + " lost: closed by the TNC; retrying in 1 s";
  ASSERT_TRUE(WaitUntil([&] { return Status() == lost; })) << Status().toStdString();
  EXPECT_TRUE(window_->Receiving());

  // Back after the wait: the rest of the cut frame and a whole one.
  ASSERT_TRUE(WaitUntil([&] { return peers_.size() == 2 && Status().startsWith("connected"); }));
  Send(KissBeacon(2).substr(40) + KissBeacon(3));
  ASSERT_TRUE(WaitForRecords(2));
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Text("Text1_3"), "3");
  EXPECT_EQ(Status(), Connected(2));
}

// A full capture folder pauses the reception: the area says why and counts
// the wait down, and once there is room again the reception connects anew
// and captures on, without the user. Needs root for a small tmpfs.
TEST_F(LiveReception, AFullCaptureFolderPausesTheReceptionUntilThereIsRoom) {
  const auto folder = dir_ / "captures";
  std::filesystem::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    const std::filesystem::path& folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  Start();
  Send(KissBeacon(1));
  const QString paused = CaptureName() + " could not be written: No space left on device; reception paused, retrying in ";
  ASSERT_TRUE(WaitUntil([&] { return Status().startsWith(paused); })) << Status().toStdString();
  EXPECT_TRUE(window_->Receiving());
  EXPECT_EQ(StatusTip(), Capture() + Status().mid(CaptureName().size()));
  EXPECT_EQ(Count(), 0);

  std::filesystem::remove(folder / "filler");
  ASSERT_TRUE(WaitUntil([&] { return peers_.size() == 2 && Status().startsWith("connected to"); }))
      << Status().toStdString();
  Send(KissBeacon(2) + KissBeacon(3));
  ASSERT_TRUE(WaitForRecords(2));
  EXPECT_EQ(Status(), Connected(2));
  window_->Disconnect();
  EXPECT_EQ(Status(), "disconnected from " + address_ + ", 2 beacons, capture " + CaptureName());
  // The capture holds what the window showed, and nothing of the full disk.
  LoadPaths(QStringList{Capture()});
  EXPECT_EQ(Count(), 2);
}

TEST_F(LiveReception, ARefusedConnectionSaysSoUntilDisconnect) {
  const quint16 port = server_.serverPort();
  server_.close();
  EXPECT_FALSE(Action("MnuDisconnectTnc")->isEnabled());
  window_->StartReception("127.0.0.1", port);
  EXPECT_TRUE(Action("MnuDisconnectTnc")->isEnabled());
  const QString failed = "connection to " + address_ + " failed: connection refused; retrying in 1 s";
  ASSERT_TRUE(WaitUntil([&] { return Status() == failed; })) << Status().toStdString();
  // The next wait is twice as long.
  ASSERT_TRUE(WaitUntil([&] { return Status().endsWith("retrying in 2 s"); }));

  window_->Disconnect();
  EXPECT_FALSE(window_->Receiving());
  EXPECT_FALSE(Action("MnuDisconnectTnc")->isEnabled());
  EXPECT_EQ(Status(), "disconnected from " + address_ + ", 0 beacons, capture " + CaptureName());
}

TEST_F(LiveReception, ExportsWriteWhatHasArrived) {
  Start();
  Send(KissBeacon(7) + KissBeacon(8));
  ASSERT_TRUE(WaitForRecords(2));
  window_->WriteCsvFile();
  QString csv = Capture();
  csv.replace(".kss", ".csv");
  EXPECT_EQ(Text("Text4"), csv + " has been written");
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().count('\n'), 3);  // the header and two records
  EXPECT_TRUE(window_->Receiving());

  // The reception goes on in its own area; the message line keeps the
  // export's until the next message.
  Send(KissBeacon(9));
  ASSERT_TRUE(WaitForRecords(3));
  EXPECT_EQ(Status(), Connected(3));
  EXPECT_EQ(Text("Text4"), csv + " has been written");
  peers_.back()->disconnectFromHost();
  ASSERT_TRUE(WaitUntil([&] { return Status().contains(" lost: "); })) << Status().toStdString();
  window_->Disconnect();
  EXPECT_EQ(Text("Text4"), csv + " has been written");
}

// The area shows from the first reception on and keeps the last one's
// state after it ends; the message line says nothing of the link.
TEST_F(LiveReception, TheStatusAreaShowsTheReceptionAndKeepsItsLastText) {
  auto* area = Find<QLabel>("LinkStatus");
  EXPECT_TRUE(area->isHidden()) << "no reception yet";
  EXPECT_EQ(Text("Text4"), MainWindow::kStartHint);
  Start();
  EXPECT_FALSE(area->isHidden());
  EXPECT_EQ(Text("Text4"), "") << "the hint is gone with the records it spoke of";
  Send(KissBeacon(1));
  ASSERT_TRUE(WaitForRecords(1));
  EXPECT_EQ(Text("Text4"), "");
  window_->Disconnect();
  const QString ended = "disconnected from " + address_ + ", 1 beacons, capture " + CaptureName();
  EXPECT_EQ(Status(), ended);
  EXPECT_EQ(StatusTip(), "disconnected from " + address_ + ", 1 beacons, capture " + Capture());
  EXPECT_FALSE(area->isHidden());
  EXPECT_EQ(Text("Text4"), "");

  // A load says its file on the message line; the area keeps its text.
  chooser_.Choose({Kiss("a.kss", 2)});
  OpenKissFiles();
  EXPECT_EQ(Text("Text4"), QString::fromStdString((dir_ / "a.kss").string()));
  EXPECT_EQ(Status(), ended);
}

// A text wider than the area is elided in the middle: its start (the
// link's state) and its end (the capture's name) show, the tool tip has it
// all.
TEST_F(LiveReception, ALongStatusIsElidedInTheMiddle) {
  Start();
  auto* area = Find<QLabel>("LinkStatus");
  const QString name = "korvel-20190213-100000.kss";
  const QString text = "connected to " + QString(200, 'h') + ":8001, 12 beacons, capture " + name;
  const QString full = "connected to " + QString(200, 'h') + ":8001, 12 beacons, capture /long/path/" + name;
  emit window_->Live().statusChanged(text, full);
  const QString shown = area->text();
  EXPECT_TRUE(shown.startsWith("connected to hhh")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(name)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(area->fontMetrics().horizontalAdvance(shown), area->contentsRect().width());
  EXPECT_GE(area->width(), 660) << "the area is as wide as the window";
  EXPECT_EQ(area->toolTip(), full);
  // A text that fits shows whole.
  emit window_->Live().statusChanged(Connected(0), Connected(0));
  EXPECT_EQ(area->text(), Connected(0));
}

// While the link is down, the area counts the wait down each second; the
// engine said it once.
TEST_F(LiveReception, TheRetryWaitCountsDown) {
  const quint16 port = server_.serverPort();
  server_.close();
  window_->StartReception("127.0.0.1", port);
  const QString failed = "connection to " + address_ + " failed: connection refused; ";
  ASSERT_TRUE(WaitUntil([&] { return Status() == failed + "retrying in 2 s"; })) << Status().toStdString();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitUntil([&] { return Status() != failed + "retrying in 2 s"; }));
  EXPECT_EQ(Status(), failed + "retrying in 1 s");
  // A second's step: never early; late only by what a busy machine costs.
  EXPECT_GT(clock.elapsed(), 800);
  EXPECT_LT(clock.elapsed(), 5000);
  // The wait over, the attempt runs; the next failure says its own wait.
  ASSERT_TRUE(WaitUntil([&] { return Status() != failed + "retrying in 1 s"; }));
  EXPECT_TRUE(Status() == failed + "retrying now" || Status() == failed + "retrying in 4 s") << Status().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return Status() == failed + "retrying in 4 s"; })) << Status().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return Status() == failed + "retrying in 3 s"; })) << Status().toStdString();
  // Disconnect stops the clock: the last text stays.
  window_->Disconnect();
  const QString ended = "disconnected from " + address_ + ", 0 beacons, capture " + CaptureName();
  EXPECT_EQ(Status(), ended);
  WaitUntil([] { return false; }, 1300);
  EXPECT_EQ(Status(), ended);
}

// File > Open capture folder: the CAPTURE_PATH folder, made when missing,
// in the file manager.
TEST_F(LiveReception, OpenCaptureFolderOpensTheCaptureFolder) {
  std::vector<QUrl> opened;
  window_->SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  const auto folder = dir_ / "captures";
  ASSERT_FALSE(std::filesystem::exists(folder));
  QAction* action = Action("MnuOpenCaptureFolder");
  EXPECT_EQ(action->text(), "Open capture folder");
  EXPECT_TRUE(action->isEnabled());
  action->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].isLocalFile());
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(Text("Text4"), MainWindow::kStartHint) << "nothing to say";

  // The folder of the captures made: where the reception writes.
  Start();
  action->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(QFileInfo(Capture()).absolutePath(), opened[1].toLocalFile());

  // Without CAPTURE_PATH: the screenshots' folder.
  Write("conf.ini", "IMAGE_PATH=shots\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  action->trigger();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2].toLocalFile().toStdString(), (dir_ / "shots").string());

  // A folder that cannot be made, and an opener that fails, say so.
  Write("afile", "x");
  Write("conf.ini", "CAPTURE_PATH=afile/captures\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  action->trigger();
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(Text("Text4"), "could not create the capture folder " + QString::fromStdString((dir_ / "afile/captures").string()));
  window_->SetUrlOpener([](const QUrl&) { return false; });
  Write("conf.ini", "CAPTURE_PATH=captures\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  action->trigger();
  EXPECT_TRUE(Text("Text4").startsWith(QString::fromStdString(folder.string()) + " could not be opened"))
      << Text("Text4").toStdString();
}

// A TNC that floods the link with beacons between junk and an over-long
// frame: every beacon becomes a record, the window follows the newest and
// answers meanwhile. (Each frame is flushed to the disk: a few hundred.)
TEST_F(LiveReception, AFloodBetweenJunkIsTakenWhole) {
  Start();
  std::string flood = "junk before any frame";
  flood += "\xC0" + std::string(5000, 'x') + "\xC0";
  for (int i = 1; i <= 400; ++i) flood += KissBeacon(i);
  Send(flood);
  QElapsedTimer longest;
  qint64 gap = 0;
  longest.start();
  ASSERT_TRUE(WaitUntil([&] {
    gap = std::max(gap, longest.restart());
    return Count() == 400;
  })) << Count() << " " << Status().toStdString();
  EXPECT_LT(gap, 100) << "the event loop turned all along";
  ASSERT_TRUE(WaitUntil([&] { return Text("Text2") == "#400 / 400"; })) << Text("Text2").toStdString();
  ASSERT_TRUE(WaitUntil([&] { return Status() == Connected(400); })) << Status().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return window_->Chart()->RowCount() == 400; }));
  window_->Disconnect();
  EXPECT_EQ(Status(), "disconnected from " + address_ + ", 400 beacons, capture " + CaptureName());
}

TEST_F(LiveReception, TheConnectDialogOffersTheLastTncAndRemembersTheNewOne) {
  Write("conf.ini", "CAPTURE_PATH=captures\nTNC_HOST=localhost\nTNC_PORT=8100\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  QString offered_host;
  int offered_port = 0;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    auto* host = dialog->findChild<QLineEdit*>("TncHost");
    auto* port = dialog->findChild<QSpinBox*>("TncPort");
    ASSERT_TRUE(host != nullptr && port != nullptr);
    offered_host = host->text();
    offered_port = port->value();
    host->setText("127.0.0.1");
    port->setValue(server_.serverPort());
    static_cast<QDialog*>(dialog)->accept();
  });
  window_->ConnectToTnc();
  EXPECT_EQ(offered_host, "localhost");
  EXPECT_EQ(offered_port, 8100);
  ASSERT_TRUE(WaitUntil([&] { return Status() == Connected(0); })) << Status().toStdString();
  std::ifstream in(dir_ / "conf.ini", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "CAPTURE_PATH=captures\nTNC_HOST=127.0.0.1\nTNC_PORT=" +
                      std::to_string(server_.serverPort()) + "\n");
}

// The dialog takes hosts as the batch tool does: an IPv6 address with or
// without brackets connects; numbers and dots that are no whole IPv4
// address are refused at once, never looked up or read as another address.
TEST_F(LiveReception, TheConnectDialogTakesHostsAsTheBatchToolDoes) {
  QTcpServer ipv6;
  if (!ipv6.listen(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no IPv6 loopback here";
  const auto connect_to = [&](const QString& host, int port) {
    QTimer::singleShot(0, [&] {
      auto* dialog = static_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      dialog->findChild<QLineEdit*>("TncHost")->setText(host);
      dialog->findChild<QSpinBox*>("TncPort")->setValue(port);
      dialog->accept();
    });
    window_->ConnectToTnc();
  };
  const int port = ipv6.serverPort();
  for (const QString& host : {QString("[::1]"), QString("::1")}) {
    connect_to(host, port);
    ASSERT_TRUE(WaitUntil([&] { return Status() == QString("connected to [::1]:%1, 0 beacons, capture %2")
                                                      .arg(port)
                                                      .arg(CaptureName()); }))
        << host.toStdString() << ": " << Status().toStdString();
    window_->Disconnect();
  }
  const std::pair<QString, QString> refused[] = {
      {"256.1.1.1", "not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 256.1.1.1"},
      {"127.1", "not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 127.1"},
      {"2130706433", "not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 2130706433"},
      {"[256.1.1.1]", "not an IPv6 address: 256.1.1.1"},
  };
  for (const auto& [host, complaint] : refused) {
    const QString capture = Capture();
    connect_to(host, server_.serverPort());
    EXPECT_EQ(Text("Text4"), "TNC host: " + complaint + "; not connected");
    EXPECT_FALSE(window_->Receiving()) << host.toStdString();
    EXPECT_EQ(Capture(), capture) << "no capture made for " << host.toStdString();
  }
  EXPECT_TRUE(peers_.empty());
}

TEST_F(LiveReception, TheTncIsReadFromAndRememberedInTheSettings) {
  EXPECT_EQ(settings_.TncHost(), "127.0.0.1");
  EXPECT_EQ(settings_.TncPort(), 8001);

  struct Case {
    const char* text;
    QString host;
    int port;
    std::string capture;  // relative to the test folder; empty: the screenshots'
  };
  const Case cases[] = {
      {"TNC_HOST = tnc.local\nTNC_PORT= 8100\n", "tnc.local", 8100, ""},
      {"tnc_host=::1\r\ntnc_port=65535\r\ncapture_path=caps/\r\n", "::1", 65535, "caps/"},
      {"TNC_HOST=\nTNC_PORT=0\nCAPTURE_PATH=\n", "127.0.0.1", 8001, ""},
      {"TNC_PORT=65536\nFUTURE_KEY=1\n", "127.0.0.1", 8001, ""},
      {"TNC_PORT=81a\n", "127.0.0.1", 8001, ""},
  };
  for (const Case& c : cases) {
    Write("conf.ini", c.text);
    window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
    EXPECT_EQ(settings_.TncHost(), c.host) << c.text;
    EXPECT_EQ(settings_.TncPort(), c.port) << c.text;
    EXPECT_EQ(settings_.CaptureFolder(), c.capture.empty() ? settings_.ImagePath() : dir_.string() + "/" + c.capture)
        << c.text;
  }

  // Remembered in the file read, its other lines as they were.
  Write("conf.ini", "# mine\r\nIMAGE_PATH=shots\r\ntnc_port=1\r\nSCREENSHOT=YES\r\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  EXPECT_EQ(settings_.RememberTnc("10.0.0.2", 8100), "");
  std::ifstream in(dir_ / "conf.ini", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "# mine\r\nIMAGE_PATH=shots\r\nTNC_PORT=8100\r\nSCREENSHOT=YES\r\nTNC_HOST=10.0.0.2\r\n");
  window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  EXPECT_EQ(settings_.TncHost(), "10.0.0.2");
  EXPECT_EQ(settings_.TncPort(), 8100);
}

}  // namespace
}  // namespace korvel::testing
