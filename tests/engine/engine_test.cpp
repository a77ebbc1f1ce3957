#include "engine/engine.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "forward/db_server.h"
#include "input/live_fixture.h"
#include "input/tnc_server.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::BeaconFrame;
using testing::Bytes;
using testing::Kiss;
using testing::kPatience;
using testing::Server;

// What the worker told, in order, and on which thread.
class Recorder : public EngineEvents {
 public:
  void FileStarting(const std::string& path, InputKind) override { Note("start " + fs::path(path).filename().string()); }
  void FileDone(InputKind kind, int records) override {
    Note(std::string(kind == InputKind::kKiss ? "done kiss " : "done satnogs ") + std::to_string(records));
  }
  void LoadProgress(int, std::size_t) override {
    std::lock_guard lock(mutex_);
    ++progress_;
    changed_.notify_all();
  }
  void LoadFinished(const LoadResult& result, const LoadCounters& counters) override {
    Note(result.ok ? "finished" : result.stopped ? "stopped" : "failed " + result.reason);
    std::lock_guard lock(mutex_);
    counters_ = counters;
  }
  void LinkChanged(const LinkStatus& status) override { Note(status.Text()); }
  void RecordsAppended(int records, const LinkStatus&) override {
    std::lock_guard lock(mutex_);
    records_ = records;
    changed_.notify_all();
  }
  void ReceptionEnded(const LinkStatus& status, const std::string& failure, const LoadCounters& counters,
                      const ReceptionCounters& link) override {
    Note(status.Text() + (failure.empty() ? "" : "; " + failure));
    std::lock_guard lock(mutex_);
    counters_ = counters;
    link_ = link;
  }

  template <typename Predicate>
  bool WaitFor(Predicate done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return done(); });
  }
  bool WaitForRecords(int n) { return WaitFor([&] { return records_ >= n; }); }
  bool WaitForProgress() { return WaitFor([&] { return progress_ > 0; }); }
  bool WaitForEvents(std::size_t n) { return WaitFor([&] { return events_.size() >= n; }); }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  LoadCounters Counters() {
    std::lock_guard lock(mutex_);
    return counters_;
  }
  ReceptionCounters Link() {
    std::lock_guard lock(mutex_);
    return link_;
  }
  bool AllOnOneOtherThread() {
    std::lock_guard lock(mutex_);
    return threads_.size() == 1 && *threads_.begin() != std::this_thread::get_id();
  }

 private:
  void Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::set<std::thread::id> threads_;
  int records_ = 0;
  int progress_ = 0;
  LoadCounters counters_;
  ReceptionCounters link_;
};

// Listeners of an owner's: the engine hands them every frame and record
// beside its own, with no change anywhere else.
struct Counting : FrameListener, RecordListener {
  void Frame(const ReceivedFrame& frame) override { ++(frame.kind == FrameKind::kBeacon ? beacon_frames : other_frames); }
  void Record(const TelemetryRecord&) override { ++records; }
  int beacon_frames = 0;
  int other_frames = 0;
  int records = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("korvel_engine_"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteKiss(const std::string& name, int beacons) {
    std::vector<Bytes> frames;
    for (int i = 0; i < beacons; ++i) frames.push_back(BeaconFrame(static_cast<std::uint8_t>(i)));
    const Bytes bytes = Kiss(frames);
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  LoadRequest Request(const std::vector<std::string>& paths) {
    LoadRequest request;
    FileList files;
    for (const std::string& path : paths) files.Add(path, InputKind::kKiss);
    request.files = files.Entries();
    return request;
  }

  fs::path dir_;
  Recorder events_;
  Engine engine_{events_};
};

TEST_F(EngineTest, ALoadRunsOnTheWorkerAndTellsEachFileAndItsOwnersListeners) {
  Counting counting;
  LoadRequest request = Request({WriteKiss("b.kss", 2), WriteKiss("a.kss", 3)});
  request.frame_listeners.push_back(&counting);
  request.record_listeners.push_back(&counting);
  engine_.StartLoad(request);
  engine_.Wait();
  EXPECT_EQ(events_.Events(), (std::vector<std::string>{"start a.kss", "done kiss 3", "start b.kss", "done kiss 5",
                                                        "finished"}));
  EXPECT_TRUE(events_.AllOnOneOtherThread());
  EXPECT_EQ(engine_.Records().RecordCount(), 5);
  EXPECT_EQ(counting.records, 5);
  EXPECT_EQ(counting.beacon_frames, 5);
  EXPECT_EQ(events_.Counters().beacons, 5u);
  EXPECT_FALSE(engine_.Running());
  EXPECT_NE(engine_.WithLog([](const PacketLog& log) { return log.Text(); }).find("75 | 00 00 "), std::string::npos);

  // A streamed load keeps neither records nor log; the owner's listeners
  // still hear it all.
  Counting streamed;
  request.keep_records = false;
  request.keep_log = false;
  request.clear_log = true;
  request.frame_listeners = {&streamed};
  request.record_listeners = {&streamed};
  engine_.StartLoad(request);
  engine_.Wait();
  EXPECT_EQ(engine_.Records().RecordCount(), 0);
  EXPECT_TRUE(engine_.WithLog([](const PacketLog& log) { return log.Empty(); }));
  EXPECT_EQ(streamed.records, 5);
}

TEST_F(EngineTest, AStopEndsALoadAtItsNextPieceAndKeepsWhatWasRead) {
  const std::string big = WriteKiss("big.kss", 400'000);  // some 30 MiB
  engine_.StartLoad(Request({big, WriteKiss("c.kss", 1)}));
  ASSERT_TRUE(events_.WaitForProgress());
  engine_.Stop();
  const auto events = events_.Events();
  EXPECT_EQ(events.back(), "stopped") << "the last event is sent before Stop returns";
  EXPECT_EQ(std::count(events.begin(), events.end(), "start c.kss"), 0);
  const int kept = engine_.Records().RecordCount();
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 400'000);
  // A new load after the stop runs to its end.
  engine_.StartLoad(Request({WriteKiss("d.kss", 2)}));
  engine_.Wait();
  EXPECT_EQ(events_.Events().back(), "finished");
  EXPECT_EQ(engine_.Records().RecordCount(), 2);
}

TEST_F(EngineTest, AReceptionCapturesDecodesAndTellsTheLinksState) {
  Server server;
  ReceptionRequest request;
  request.address = server.Address();
  request.capture_path = (dir_ / "cap.kss").string();
  request.link_options.clock_ms = [] { return std::uint64_t{1550053230123}; };
  ASSERT_TRUE(engine_.StartReception(request).ok);
  ASSERT_TRUE(server.Accept());
  server.Send(Kiss({BeaconFrame(1), BeaconFrame(2), BeaconFrame(3)}));
  ASSERT_TRUE(events_.WaitForRecords(3));
  // The window reads the records the event counted while the worker goes on.
  EXPECT_EQ(engine_.Records().At(3).RxTime, "2019-02-13 10:20:30");
  server.CloseConnection();
  ASSERT_TRUE(events_.WaitForEvents(3));
  engine_.Stop();
  const std::string address = server.Address().Text();
  const std::string capture = request.capture_path;
  EXPECT_EQ(events_.Events(), (std::vector<std::string>{
                                  "connecting to " + address,
                                  "connected to " + address + ", 0 beacons, capture " + capture,
                                  "connection to " + address + " lost: closed by the TNC; retrying in 1 s",
                                  "disconnected from " + address + ", 3 beacons, capture " + capture}));
  EXPECT_FALSE(engine_.Running());

  // The capture loads to the records and log the reception made.
  testing::Loaded loaded(capture);
  ASSERT_EQ(loaded.decoding.records.RecordCount(), 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(testing::Describe(loaded.decoding.records.At(i)), testing::Describe(engine_.Records().At(i)));
  }
  EXPECT_EQ(loaded.log.Text(), engine_.WithLog([](const PacketLog& log) { return log.Text(); }));
}

TEST_F(EngineTest, ACaptureThatCannotBeWrittenStopsOrNeverStartsTheReception) {
  ReceptionRequest request;
  Server server;
  request.address = server.Address();
  request.capture_path = (dir_ / "missing" / "cap.kss").string();
  const FileStatus opened = engine_.StartReception(request);
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.reason, std::strerror(ENOENT));
  EXPECT_FALSE(engine_.Running());

  request.capture_path = "/dev/full";
  ASSERT_TRUE(engine_.StartReception(request).ok);
  ASSERT_TRUE(server.Accept());
  server.Send(Kiss({BeaconFrame(1)}));
  ASSERT_TRUE(events_.WaitForEvents(3));
  engine_.Wait();
  EXPECT_EQ(events_.Events().back(), "disconnected from " + server.Address().Text() +
                                         ", 0 beacons, capture /dev/full; /dev/full could not be written: " +
                                         std::strerror(ENOSPC));
}

// A full disk under the capture pauses the reception instead of ending it:
// the TNC is let go, the wait said, and once the file system has room the
// reception connects anew and captures on. Every record then is in the
// capture, and the count says what was kept. Needs root for a small tmpfs.
TEST_F(EngineTest, AFullCaptureDiskPausesTheReceptionUntilThereIsRoom) {
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    const fs::path& disk;
    ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
  } unmount{disk};
  // The filler takes all the room: the first write of the capture fails.
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  Server server;
  ReceptionRequest request;
  request.address = server.Address();
  request.capture_path = (disk / "cap.kss").string();
  request.link_options.ms_per_retry_second = 20;
  ASSERT_TRUE(engine_.StartReception(request).ok);
  ASSERT_TRUE(server.Accept());
  server.Send(Kiss({BeaconFrame(1), BeaconFrame(2)}));
  const std::string paused =
      request.capture_path + " could not be written: " + std::strerror(ENOSPC) + "; reception paused, retrying in ";
  const auto said = [&](const std::string& text) {
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      const auto events = events_.Events();
      if (std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(text); })) return true;
    }
    return false;
  };
  ASSERT_TRUE(said(paused));
  EXPECT_EQ(engine_.Records().RecordCount(), 0);
  EXPECT_TRUE(engine_.Running());

  fs::remove(disk / "filler");
  ASSERT_TRUE(server.Accept()) << "no new connection once the disk had room";
  server.Send(Kiss({BeaconFrame(3), BeaconFrame(4), BeaconFrame(5)}));
  ASSERT_TRUE(events_.WaitForRecords(3));
  engine_.Stop();
  EXPECT_EQ(events_.Events().back(),
            "disconnected from " + server.Address().Text() + ", 3 beacons, capture " + request.capture_path);
  EXPECT_EQ(events_.Link().beacons, 3u);
  EXPECT_EQ(events_.Link().connections, 2u);
  testing::Loaded loaded(request.capture_path);
  ASSERT_EQ(loaded.decoding.records.RecordCount(), 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(testing::Describe(loaded.decoding.records.At(i)), testing::Describe(engine_.Records().At(i)));
  }
}

// A TNC flooding frames that cannot be beacons (`C0 01`, not data, or
// `C0 00`, data too short) must grow neither the window's packet log nor
// its capture: they are counted, and kept ten a second.
TEST_F(EngineTest, AFloodOfFramesThatCannotBeBeaconsLeavesTheLogAndCaptureSmall) {
  Server server;
  ReceptionRequest request;
  request.address = server.Address();
  request.capture_path = (dir_ / "cap.kss").string();
  ASSERT_TRUE(engine_.StartReception(request).ok);
  ASSERT_TRUE(server.Accept());
  Bytes flood;
  for (int i = 0; i < 100'000; ++i) flood.insert(flood.end(), {0xC0, 0x01, 0xC0, 0x00});
  for (int i = 0; i < 5; ++i) server.Send(flood);
  server.Send(Kiss({BeaconFrame(1)}));
  ASSERT_TRUE(events_.WaitForRecords(1));
  engine_.Stop();
  EXPECT_EQ(events_.Counters().other_commands, 500'000u);
  // The data frames kept have their timestamps among the other frames.
  EXPECT_GE(events_.Counters().other_frames, 500'000u);
  EXPECT_NE(events_.Counters().left_out, 0u);
  // Ten frames a second for the seconds the flood took, and the lines for
  // the rest: a few kilobytes, where a line each took megabytes.
  EXPECT_LT(engine_.WithLog([](const PacketLog& log) { return log.StoredBytes(); }), 10'000u);
  EXPECT_LT(std::filesystem::file_size(request.capture_path), 10'000u);
  const std::string text = engine_.WithLog([](const PacketLog& log) { return log.Text(); });
  EXPECT_NE(text.find(" more frames that cannot be beacons\r\n"), std::string::npos);
}

// A stop reads what the TNC had sent for a bounded time only: a backlog of
// a flood is left in the socket, counted, and the stop does not wait for it.
TEST_F(EngineTest, AStopReadsTheBacklogForABoundedTimeAndCountsWhatItLeft) {
  for (const int stop_reading_ms : {0, kStopReadingMs}) {
    Server server;
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, released = false;
    ReceptionRequest request;
    request.address = server.Address();
    request.link_options.stop_reading_ms = stop_reading_ms;
    // The first read holds the worker until the backlog waits and the stop
    // has been asked for.
    request.after_read = [&] {
      std::unique_lock lock(mutex);
      reading = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return true;
    };
    ASSERT_TRUE(engine_.StartReception(request).ok);
    ASSERT_TRUE(server.Accept());
    server.Send(Kiss({BeaconFrame(1)}));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return reading; }));
    }
    std::vector<Bytes> backlog_frames(10, BeaconFrame(2));
    const Bytes backlog = Kiss(backlog_frames);
    server.Send(backlog);
    ASSERT_TRUE(server.WaitUntilAcknowledged());
    engine_.RequestStop();
    {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
    engine_.Wait();
    const bool none_read = stop_reading_ms == 0;
    EXPECT_EQ(engine_.Records().RecordCount(), none_read ? 1 : 11) << stop_reading_ms;
    EXPECT_EQ(events_.Link().unread_at_stop, none_read ? backlog.size() : 0u) << stop_reading_ms;
  }
}

// Forwarding beside a reception follows the capture as it grows: every
// beacon received reaches the database, in order, while the link goes on.
TEST_F(EngineTest, AReceptionForwardsTheBeaconsItCaptures) {
  testing::DbServer database(dir_, "201");
  Server server;
  ReceptionRequest request;
  request.address = server.Address();
  request.capture_path = (dir_ / "cap.kss").string();
  ForwardOptions forward;
  ASSERT_EQ(StationFromSettings(ParseSettings("CALLSIGN=DL0ABC\nLATITUDE=49.7\nLONGITUDE=8.9\nNORAD_ID=99999\n"
                                              "FORWARD_RATE=0\nSATNOGS_DB_URL=" + database.Url() + "\n"),
                                forward.station),
            "");
  forward.version = "korvel-batch 0.1";
  request.forward = forward;
  ASSERT_TRUE(engine_.StartReception(request).ok);
  ASSERT_TRUE(server.Accept());
  server.Send(Kiss({BeaconFrame(1), BeaconFrame(2)}));
  server.Send(Kiss({BeaconFrame(3)}));
  ASSERT_TRUE(events_.WaitForRecords(3));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (database.Requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  engine_.Stop();
  const auto requests = database.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Bytes beacon = BeaconFrame(static_cast<std::uint8_t>(i + 1));
    std::string hex;
    for (std::size_t b = 1; b < beacon.size(); ++b) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      hex += {kDigits[beacon[b] >> 4], kDigits[beacon[b] & 0x0F]};
    }
    EXPECT_NE(requests[i][4].find("&frame=" + hex + "&"), std::string::npos) << i;
  }
}

TEST(LinkStatus, OneTextForEveryState) {
  const struct {
    LinkStatus status;
    const char* text;
  } cases[] = {
      {{LinkState::kConnecting, "[::1]:8001", "", 0, "", false, 0, ""}, "connecting to [::1]:8001"},
      {{LinkState::kConnected, "h:1", "/c.kss", 7, "", false, 0, ""}, "connected to h:1, 7 beacons, capture /c.kss"},
      {{LinkState::kConnected, "h:1", "", 7, "", false, 0, ""}, "connected to h:1, 7 beacons"},
      {{LinkState::kDown, "h:1", "/c.kss", 7, "Connection refused", false, 4, ""},
       "connection to h:1 failed: connection refused; retrying in 4 s"},
      {{LinkState::kDown, "h:1", "", 7, "closed by the TNC", true, 1, ""},
       "connection to h:1 lost: closed by the TNC; retrying in 1 s"},
      // The wait counted down to its end.
      {{LinkState::kDown, "h:1", "", 7, "Connection refused", false, 0, ""},
       "connection to h:1 failed: connection refused; retrying now"},
      {{LinkState::kEnded, "h:1", "/c.kss", 9, "", false, 0, ""}, "disconnected from h:1, 9 beacons, capture /c.kss"},
      // A full capture disk pauses the reception: the capture's failure, not the link's.
      {{LinkState::kDown, "h:1", "/c.kss", 9, "No space left on device", false, 8,
        "/c.kss could not be written: No space left on device"},
       "/c.kss could not be written: No space left on device; reception paused, retrying in 8 s"},
      {{LinkState::kDown, "h:1", "/c.kss", 9, "No space left on device", false, 0,
        "/c.kss could not be written: No space left on device"},
       "/c.kss could not be written: No space left on device; reception paused, retrying now"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.Text(), c.text);
}

// The system's reason in the middle of the sentence: an ordinary first word
// in lower case, an acronym, a single letter or a mixed-case word as it is.
TEST(LinkStatus, TheReasonGoesOnTheSentence) {
  const std::pair<const char*, const char*> reasons[] = {
      {"Connection refused", "connection refused"},
      {"No route to host", "no route to host"},
      {"Input/output error", "input/output error"},
      {"Name or service not known", "name or service not known"},
      {"Connection timed out", "connection timed out"},
      {"closed by the TNC", "closed by the TNC"},
      {"TNC closed the link", "TNC closed the link"},
      {"IPv6 not available", "IPv6 not available"},
      {"I/O error", "I/O error"},
      {"A", "A"},
      {"", ""},
      {"no address", "no address"},
      {"\xC3\x9C" "berlauf", "\xC3\x9C" "berlauf"},  // not ASCII: as it is
  };
  for (const auto& [reason, shown] : reasons) {
    LinkStatus status{LinkState::kDown, "h:1", "", 0, reason, true, 2, ""};
    EXPECT_EQ(status.Text(), std::string("connection to h:1 lost: ") + shown + "; retrying in 2 s") << reason;
  }
}

}  // namespace
}  // namespace korvel
