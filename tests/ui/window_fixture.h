// A real main window with a scripted file chooser, and small sample files.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "decode/frame_bytes.h"
#include "ui/channel_chart.h"
#include "ui/file_chooser.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"
#include "test_folder.h"

#include "qstring_print.h"

namespace korvel::testing {

// Whether `text` shows whole in `box`: its advance in the box's font within
// the room the style leaves inside the frame, less the text margins and the
// two pixels QLineEdit keeps clear on either side.
inline bool TextFits(const QLineEdit* box, const QString& text) {
  QStyleOptionFrame panel;
  panel.initFrom(box);
  panel.rect = box->rect();
  panel.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, box) : 0;
  const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &panel, box);
  const QMargins margins = box->textMargins();
  const int room = contents.width() - margins.left() - margins.right() - 2 * 2;
  return QFontMetrics(box->font()).horizontalAdvance(text) <= room;
}

// Runs the event loop until `done` holds or `timeout_ms` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

class ScriptedChooser : public FileChooser {
 public:
  ChooserResult ChooseFiles(QWidget*, const QString& filters) override {
    filters_seen.push_back(filters);
    if (script.empty()) return {ChooserResult::Outcome::kCancelled, {}};
    ChooserResult next = script.front();
    script.pop_front();
    return next;
  }
  // The save dialogs' answers in turn; cancelled when none is left.
  QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override {
    if (save_script.empty()) return {};
    QString next = save_script.front();
    save_script.pop_front();
    return next;
  }
  void Choose(const QStringList& paths) { script.push_back({ChooserResult::Outcome::kChosen, paths}); }
  void Cancel() { script.push_back({ChooserResult::Outcome::kCancelled, {}}); }
  std::deque<ChooserResult> script;
  std::deque<QString> save_script;
  std::vector<QString> filters_seen;
};

// The bytes as contiguous upper-case hex, as the database takes a frame.
inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (const std::uint8_t b : bytes) hex += ByteToHex(b);
  return hex;
}

// A beacon whose battery voltage is 7.000 + mark / 1000 V and whose 5V
// current is `mark` mA.
inline std::vector<std::uint8_t> Beacon(int mark) {
  std::vector<std::uint8_t> b(74, 0x40);
  const int mv = 7000 + mark;
  b[24] = static_cast<std::uint8_t>(mv >> 8);
  b[25] = static_cast<std::uint8_t>(mv & 0xFF);
  b[30] = static_cast<std::uint8_t>(mark >> 8);
  b[31] = static_cast<std::uint8_t>(mark & 0xFF);
  return b;
}

// A capture that never ends until the test says so: a FIFO that a thread
// of the test feeds with `piece` every `every_ms` (nothing when empty), as
// a slow source would.
class FedFifo {
 public:
  FedFifo(const std::filesystem::path& path, std::string piece, int every_ms)
      : path_(path), piece_(std::move(piece)), every_ms_(every_ms) {
    std::signal(SIGPIPE, SIG_IGN);  // the reader may stop first
    if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO at " << path;
    thread_ = std::thread([this] { Feed(); });
  }
  ~FedFifo() { Finish(); }
  // The end of the capture: the reader meets its end after what it has.
  void Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  QString Path() const { return QString::fromStdString(path_.string()); }
  std::uint64_t Written() const { return written_; }

 private:
  void Feed() {
    int fd = -1;
    while (fd < 0 && !done_) {  // no reader yet: opening for writing fails
      fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(every_ms_));
      std::size_t at = 0;
      while (at < piece_.size() && !done_) {
        const ssize_t n = ::write(fd, piece_.data() + at, piece_.size() - at);
        if (n > 0) at += static_cast<std::size_t>(n);
        if (n < 0 && errno == EPIPE) done_ = true;
        if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      written_ += at;
    }
    // A reader still waiting in open() for a writer meets the end at once.
    if (fd < 0) fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  std::filesystem::path path_;
  std::string piece_;
  int every_ms_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread thread_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder("korvel_ui_");
    window_ = std::make_unique<MainWindow>(state_, settings_, chooser_);
    window_->InitChannels();
    window_->ReadSettings();
    window_->PrepareCanvas();
  }
  void TearDown() override {
    window_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A KISS capture of `count` beacons, received one second apart from
  // 10:00:00 on; beacon i carries mark first_mark + i.
  QString Kiss(const std::string& name, int count, int first_mark = 1) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
      const int s = i % 60, m = i / 60 % 60, h = 10 + i / 3600;
      char time[32];
      std::snprintf(time, sizeof time, "2019-02-13 %02d:%02d:%02d", h, m, s);
      bytes += std::string("\xC0\x00", 2) + time + "\xC0";
      bytes += std::string("\xC0\x00", 2);
      for (std::uint8_t b : Beacon(first_mark + i)) {
        if (b == 0xC0) bytes += "\xDB\xDC";
        else if (b == 0xDB) bytes += "\xDB\xDD";
        else bytes.push_back(static_cast<char>(b));
      }
      bytes += "\xC0";
    }
    return Write(name, bytes);
  }
  // A SatNOGS export of `count` beacons, newest first.
  QString Satnogs(const std::string& name, int count, int first_mark = 1) {
    std::string text;
    for (int i = count - 1; i >= 0; --i) {
      char time[32];
      std::snprintf(time, sizeof time, "2019-02-14 %02d:%02d:%02d", 11 + i / 3600, i / 60 % 60, i % 60);
      text += time;
      text += '|';
      for (std::uint8_t b : Beacon(first_mark + i)) text += ByteToHex(b);
      text += '\n';
    }
    return Write(name, text);
  }
  // The bytes of a KISS capture of `count` beacons.
  std::string KissBytes(int count, int first_mark = 1) {
    const QString path = Kiss("kiss_bytes.tmp", count, first_mark);
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path.toStdString());
    return bytes;
  }
  QString Write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return QString::fromStdString(path.string());
  }

  // The commands that load, each followed by the load's end: a load runs
  // on the engine's worker and the window shows its end when the event
  // loop delivers it.
  void WaitForLoad() { ASSERT_TRUE(WaitUntil([&] { return !window_->LoadRunning(); })) << "the load never ended"; }
  void OpenKissFiles() {
    window_->OpenKissFiles();
    WaitForLoad();
  }
  void OpenSatnogsFiles() {
    window_->OpenSatnogsFiles();
    WaitForLoad();
  }
  void LoadPaths(const std::vector<std::string>& paths) {
    window_->LoadPaths(paths);
    WaitForLoad();
  }
  void LoadPaths(const QStringList& paths) {
    window_->LoadPaths(paths);
    WaitForLoad();
  }
  const RecordStore& Records() const { return state_.engine.Records(); }
  std::string LogText() { return state_.engine.WithLog([](const PacketLog& log) { return log.Text(); }); }
  std::string Report(const ReportView& view) {
    return state_.engine.WithLog([&](const PacketLog& log) { return FormatReport(view, log); });
  }
  const std::string& CurrentFile() { return window_->Loads().CurrentFile(); }

  template <typename W>
  W* Find(const char* name) {
    W* widget = window_->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Text(const char* name) {
    if (auto* edit = window_->findChild<QLineEdit*>(name)) return edit->text();
    if (auto* label = window_->findChild<QLabel*>(name)) return label->text();
    ADD_FAILURE() << "no text widget " << name;
    return {};
  }
  QColor Background(int channel) {
    auto* box = Find<QLineEdit>(("Text1_" + std::to_string(channel)).c_str());
    return box->palette().color(QPalette::Base);
  }
  QAction* Action(const char* name) { return Find<QAction>(name); }

  std::filesystem::path dir_;
  WindowState state_;
  WindowSettings settings_;
  ScriptedChooser chooser_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace korvel::testing
