/*
 * Tests ForwardJob, which sends the beacons of a capture file in the background to a test database
 * server and reports its progress through ForwardJobEvents callbacks. Recorded keeps what each
 * callback reports under a mutex and lets a test block until JobEnded arrives or kJobPatience runs
 * out. Each test writes a capture of timestamped beacons into a fresh folder. It then starts a job
 * against a testing::DbServer whose second argument lists the answers it gives. Afterwards it
 * checks the counts, the forward mark left beside the capture and the requests the server
 * received. The last test writes marks directly and checks what CheckForwardMark says of each.
 */
#include "engine/forward_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "forward/db_server.h"
#include "forward/forward_mark.h"
#include "input/capture_file.h"
#include "input/live_fixture.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::BeaconFrame;
using testing::Bytes;
using testing::Kiss;

// Bounds every wait on a job here, both WaitForEnd and the polling loop, so a hung job fails its
// test after 10 s instead of blocking the run.
constexpr auto kJobPatience = std::chrono::seconds(10);

// A capture of `count` beacons, each behind its time.
void WriteCapture(const fs::path& path, int count) {
  // Each beacon follows its own timestamp frame, the times one second apart. Beacon ids run from 1
  // to count, so BeaconFrame(2) in the stop test is the capture's second beacon.
  std::vector<Bytes> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(TimestampFrame(1765621293560 + 1000 * i));
    frames.push_back(BeaconFrame(static_cast<std::uint8_t>(i + 1)));
  }
  // Kiss joins all frames into the single byte stream the capture file holds.
  const Bytes bytes = Kiss(frames);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The job calls these methods from its own thread, so every callback takes the mutex before
// touching a field.
struct Recorded : ForwardJobEvents {
  void JobStarted(const std::string&, std::uint64_t n) override {
    std::lock_guard lock(mutex);
    total = n;
  }
  void Counts(const ForwardCounts& counts) override {
    std::lock_guard lock(mutex);
    last = counts;
  }
  // ended is set under the lock before notify_all, so the predicate in WaitForEnd cannot miss the
  // end.
  void JobEnded(const std::string&, const std::string& why, bool was_stopped, const ForwardCounts& counts) override {
    std::lock_guard lock(mutex);
    ended = true;
    failure = why;
    stopped = was_stopped;
    final_counts = counts;
    changed.notify_all();
  }
  // Returns false if kJobPatience passes without JobEnded, so the caller's ASSERT fails instead of
  // hanging.
  bool WaitForEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kJobPatience, [&] { return ended; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t total = 0;
  ForwardCounts last, final_counts;
  bool ended = false, stopped = false;
  std::string failure;
};

class ForwardJobTest : public ::testing::Test {
 protected:
  // StationFromSettings returns an empty string on success, so EXPECT_EQ reports any settings the
  // parser rejects. The database URL points each job at the test's own server.
  ForwardOptions Options(const testing::DbServer& database) {
    ForwardOptions options;
    const std::string settings = "CALLSIGN=DL0ABC\nLATITUDE=49.7\nLONGITUDE=8.9\nNORAD_ID=99999\nFORWARD_RATE=0\n"
                                 "SATNOGS_DB_URL=" + database.Url() + "\n";
    EXPECT_EQ(StationFromSettings(ParseSettings(settings), options.station), "");
    options.version = "korvel-decoder 0.1";
    return options;
  }
  // A fresh folder per test, so marks and captures from other tests never meet.
  fs::path dir_ = testing::FreshTestFolder("forward_job_");
  fs::path capture_ = dir_ / "cap.kss";
};

// A job says how much it has to send, sends it and leaves the mark at
// the capture's end; a second job has nothing to send.
TEST_F(ForwardJobTest, SendsTheCaptureAndLeavesTheMarkAtItsEnd) {
  testing::DbServer database(dir_, "201");
  WriteCapture(capture_, 5);
  // The size is taken before any job runs, to judge where the mark ends up.
  const std::uint64_t size = fs::file_size(capture_);
  {
    Recorded events;
    ForwardJob job(events);
    ForwardOptions options = Options(database);
    ASSERT_TRUE(job.Start(capture_.string(), options));
    EXPECT_FALSE(job.Start(capture_.string(), options)) << "one job at a time";
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_FALSE(job.Running());
    // Five, one per beacon; the timestamp frames are not counted.
    EXPECT_EQ(events.total, 5u);
    EXPECT_EQ(events.failure, "");
    EXPECT_FALSE(events.stopped);
    EXPECT_EQ(events.final_counts.forwarded, 5u);
    EXPECT_EQ(events.final_counts.waiting, 0u);
  }
  std::string error;
  const auto written = ReadForwardMark(ForwardMarkPath(capture_.string()), error);
  ASSERT_TRUE(written);
  // An offset above size - 2 is at least size - 1. For a 100-byte capture the mark is at 99 or
  // later, past the final FEND.
  EXPECT_GT(written->offset, size - 2);  // at the last frame's closing FEND
  // Counting from the mark finds no beacon left to send.
  EXPECT_EQ(CountWaiting(capture_.string(), written->offset), 0u);
  EXPECT_EQ(CheckForwardMark(capture_.string()).state, MarkCheck::State::kValid);

  // The job runs again once the first has ended: nothing left.
  Recorded again;
  ForwardJob job(again);
  ASSERT_TRUE(job.Start(capture_.string(), Options(database)));
  ASSERT_TRUE(again.WaitForEnd());
  // The second job finds nothing after the mark, and the server's log still holds only the first
  // job's five requests, so nothing went twice.
  EXPECT_EQ(again.total, 0u);
  EXPECT_EQ(database.Requests().size(), 5u);
}

// A stop ends a request in flight at once; the mark stays where the last
// answer left it, and the next job goes on from there.
TEST_F(ForwardJobTest, AStopAbortsTheRequestInFlightAndTheNextJobResumes) {
  WriteCapture(capture_, 3);
  Recorded events;
  ForwardJob job(events);
  {
    // The first request is answered 201 at once; the second is held 30 s.
    testing::DbServer database(dir_, "201,slow:30");
    ASSERT_TRUE(job.Start(capture_.string(), Options(database)));
    const auto deadline = std::chrono::steady_clock::now() + kJobPatience;
    // Polls until the server has seen the second request, so the stop below lands while it is in
    // flight.
    while (database.Requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(database.Requests().size(), 2u) << "the second request hangs";
    const auto before = std::chrono::steady_clock::now();
    job.Stop();
    // The server holds the answer 30 s; a stop that waited for it would
    // take that long.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  }
  // Read right after Stop with no wait, so Stop must have delivered JobEnded before returning.
  ASSERT_TRUE(events.ended);
  EXPECT_TRUE(events.stopped);
  EXPECT_EQ(events.failure, "");
  // Only the first beacon got its answer before the stop.
  EXPECT_EQ(events.final_counts.forwarded, 1u);
  const MarkCheck check = CheckForwardMark(capture_.string());
  ASSERT_EQ(check.state, MarkCheck::State::kValid);
  // The mark lies past the first beacon but short of the capture's end.
  EXPECT_GT(check.offset, 0u);
  EXPECT_LT(check.offset, check.size);

  // A new server with an empty request log, answering every request at once.
  testing::DbServer database(dir_, "201");
  Recorded resumed;
  ForwardJob next(resumed);
  ASSERT_TRUE(next.Start(capture_.string(), Options(database)));
  ASSERT_TRUE(resumed.WaitForEnd());
  // The second and third beacons remain.
  EXPECT_EQ(resumed.total, 2u);
  const auto requests = database.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const Bytes second = BeaconFrame(2);
  std::string hex;
  // Byte 0 of the frame is skipped, and each later byte becomes two uppercase hex digits; 0x3A
  // gives "3A".
  for (std::size_t b = 1; b < second.size(); ++b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += {kDigits[second[b] >> 4], kDigits[second[b] & 0x0F]};
  }
  // The resumed job's first request must carry the beacon that was in flight when the stop came.
  EXPECT_NE(requests[0][4].find("&frame=" + hex + "&"), std::string::npos) << "the beacon in flight goes again";
}

// What the window asks about before it forwards: every state of a mark.
TEST_F(ForwardJobTest, TheMarkCheckTellsEveryState) {
  WriteCapture(capture_, 2);
  const std::string mark_path = ForwardMarkPath(capture_.string());
  // Same device with the next inode stands for a file that is not the capture.
  const FileIdentity self = *IdentityOf(capture_.string());
  const FileIdentity other{self.device, self.inode + 1};
  const std::uint64_t size = fs::file_size(capture_);
  // With no mark written yet the state is kNone.
  EXPECT_EQ(CheckForwardMark(capture_.string()).state, MarkCheck::State::kNone);
  const int fd = ::open(capture_.c_str(), O_RDONLY);
  std::string error;
  // ContentBefore summarises the capture's bytes before size as head, tail and hash, which a mark
  // may carry to prove the bytes are unchanged.
  const std::optional<MarkContent> content = ContentBefore(fd, size, error);
  ::close(fd);
  ASSERT_TRUE(content) << error;
  const struct {
    ForwardMark mark;
    MarkCheck::State state;
    std::string message;
  } cases[] = {
      {{size, self, std::nullopt}, MarkCheck::State::kValid, ""},
      {{size, self, content}, MarkCheck::State::kValid, ""},
      {{size, self, MarkContent{content->head, content->tail, content->hash + 1}}, MarkCheck::State::kWrong,
       mark_path + " is for other bytes than " + capture_.string() + " holds (it was replaced in place)"},
      {{size + 1, self, std::nullopt}, MarkCheck::State::kWrong,
       mark_path + " points past the end of " + capture_.string()},
      {{0, other, std::nullopt}, MarkCheck::State::kWrong, mark_path + " is for another file than " + capture_.string()},
  };
  for (const auto& c : cases) {
    // Each case overwrites the previous mark at the same path.
    ASSERT_TRUE(WriteForwardMark(mark_path, c.mark, false).ok);
    const MarkCheck check = CheckForwardMark(capture_.string());
    EXPECT_EQ(check.state, c.state) << c.message;
    EXPECT_EQ(check.message, c.message);
    // Whatever the mark says, check.size reports the capture's real size.
    EXPECT_EQ(check.size, size);
  }
  // A damaged mark is wrong: only starting over gets past it.
  std::ofstream(mark_path) << "junk";
  // Text that does not parse as a mark counts as kWrong, not as kNone.
  const MarkCheck damaged = CheckForwardMark(capture_.string());
  EXPECT_EQ(damaged.state, MarkCheck::State::kWrong);
  EXPECT_EQ(damaged.message, mark_path + " is not a mark of this program's");
  // A capture that does not exist gives kUnreadable.
  EXPECT_EQ(CheckForwardMark((dir_ / "none.kss").string()).state, MarkCheck::State::kUnreadable);
}

}  // namespace
}  // namespace korvel
