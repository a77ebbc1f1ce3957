// File / Update from SatNOGS DB... against the database's stand-in on
// 127.0.0.1: the history fetched and loaded, the token kept by the Station
// dialog for its owner alone, a refused token that changes nothing.
#include <sys/stat.h>

#include <QDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTimer>

#include "fetch/telemetry_server.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

class Updating : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fs::create_directories(dir_ / "server");
    for (int i = 0; i < 60; ++i) {
      char iso[32];
      std::snprintf(iso, sizeof iso, "2021-01-05T22:%02d:%02dZ", i / 60 + 10, i % 60);
      held_.push_back({iso, Hex(Beacon(i + 1)), std::to_string(4000000 + i), "DL0ABC-JN49"});
    }
  }
  // conf.ini for satellite 99999 of `server`, the history and the token
  // file in the test's folder.
  void Configure(const TelemetryServer& server, const std::string& more = "") {
    Write("conf.ini", "NORAD_ID=99999\nSATNOGS_DB_URL=" + server.Url() +
                          "\nHISTORY_PATH=" + history_ + "\nSATNOGS_TOKEN_FILE=token\n" + more);
    window_->ReadSettingsFrom(QString::fromStdString(dir_.string()));
  }
  void WriteToken(const std::string& token) {
    Write("token", token + "\n");
    ::chmod((dir_ / "token").c_str(), 0600);
  }
  // Until the update has ended and what it loaded is in.
  bool UpdateEnds() {
    return WaitUntil([&] { return !window_->Updating() && !window_->LoadRunning(); }, 30000);
  }
  std::vector<HeldFrame> held_;
  std::string history_ = "history.csv";
};

// In a folder made for it, as the default one under the user's data is.
TEST_F(Updating, TheHistoryIsFetchedAndLoadedAsAnExport) {
  history_ = "data/korvel/history.csv";
  TelemetryServer server(dir_ / "server", held_, "style=cursor,size=25");
  Configure(server);
  WriteToken(kServerToken);
  window_->UpdateFromSatnogs();
  ASSERT_TRUE(UpdateEnds());
  EXPECT_EQ(Records().RecordCount(), 60);
  EXPECT_EQ(Text("Text4"), "60 new frames, " + QString::fromStdString((dir_ / history_).string()) +
                               " now holds 60");
  EXPECT_EQ(window_->findChild<QProgressDialog*>("FetchProgress"), nullptr) << "the progress dialog closes";
  for (const LoggedRequest& request : server.Requests()) {
    EXPECT_EQ(request.authorization, std::string("Token ") + kServerToken);
  }

  // Again: only what is new is asked for; the history holds what it held.
  const std::size_t asked = server.Requests().size();
  window_->UpdateFromSatnogs();
  ASSERT_TRUE(UpdateEnds());
  EXPECT_GT(server.Requests().size(), asked);
  EXPECT_FALSE(server.Requests()[asked].Query()["start"].empty()) << "from the newest time held";
  EXPECT_EQ(Records().RecordCount(), 60);
}

// The token goes to its own file, the owner's alone, never into conf.ini;
// a token the server refuses is said and leaves the history as it was.
TEST_F(Updating, TheStationDialogKeepsTheTokenApartAndARefusedOneChangesNothing) {
  TelemetryServer server(dir_ / "server", held_, "style=link");
  Configure(server);
  Write("history.csv", "");
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "the Station dialog asks for the token";
    dialog->findChild<QLineEdit*>("Token")->setText("wrong-token");
    dialog->accept();
  });
  window_->UpdateFromSatnogs();
  ASSERT_TRUE(UpdateEnds());
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadWholeFile(dir_ / "conf.ini").find("wrong-token"), std::string::npos);
  EXPECT_TRUE(Text("Text4").startsWith("the SatNOGS DB refused the token")) << Text("Text4").toStdString();
  EXPECT_FALSE(Text("Text4").contains("wrong-token"));
  EXPECT_EQ(ReadWholeFile(dir_ / "history.csv"), "");
}

}  // namespace
}  // namespace korvel::testing
