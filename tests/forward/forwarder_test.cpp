#include "forward/forwarder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "forward/capture_queue.h"
#include "forward/forward_mark.h"
#include "forward/station.h"
#include "input/capture_file.h"
#include "input/live_fixture.h"
#include "forward/db_server.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::BeaconFrame;
using testing::Bytes;
using testing::DbServer;
using testing::Kiss;

constexpr std::uint64_t kMs = 1765621293560;  // 2025-12-13T10:21:33.560Z

Settings StationSettings() {
  return ParseSettings("CALLSIGN=DL0ABC-1\nLATITUDE=49.73145\nLONGITUDE=-8.95564\nNORAD_ID=99999\nFORWARD_RATE=0\n");
}

void Append(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A capture as the live reception writes it: each beacon behind its time.
Bytes Timed(std::initializer_list<std::uint8_t> marks, std::uint64_t ms = kMs) {
  std::vector<Bytes> frames;
  for (const std::uint8_t mark : marks) {
    frames.push_back(TimestampFrame(ms));
    frames.push_back(BeaconFrame(mark));
    ms += 1000;
  }
  return Kiss(frames);
}

// A beacon's AX.25 bytes: its KISS frame without the command byte.
Bytes Ax25(std::uint8_t mark) {
  const Bytes frame = BeaconFrame(mark);
  return Bytes(frame.begin() + 1, frame.end());
}

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const std::uint8_t b : bytes) hex += {kDigits[b >> 4], kDigits[b & 0x0F]};
  return hex;
}

// Told on the forwarding thread, read on the test's.
struct Recorded : ForwardEvents {
  void Counts(const ForwardCounts& c) override {
    std::lock_guard lock(mutex);
    last = c;
  }
  void Unreachable(const std::string& reason, int retry) override {
    std::lock_guard lock(mutex);
    unreachable.push_back(reason + " / " + std::to_string(retry));
  }
  void Notice(const std::string& text) override {
    std::lock_guard lock(mutex);
    notices.push_back(text);
  }
  std::mutex mutex;
  ForwardCounts last;
  std::vector<std::string> unreachable;
  std::vector<std::string> notices;
};

// Waits for `done` (at most 30 s); false when it never came.
template <typename Condition>
bool WaitFor(Condition done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Station, EveryBadSettingNamesItsKeyAndValue) {
  const struct {
    const char* line;  // replaces the key's line of a good station
    const char* message;
  } cases[] = {
      {"CALLSIGN=", "CALLSIGN is not set"},
      {"CALLSIGN=DL0 ABC", "CALLSIGN=\"DL0 ABC\" is no callsign"},
      {"LATITUDE=95", "LATITUDE=\"95\" is no latitude from -90 to 90 degrees"},
      {"LATITUDE=49,7", "LATITUDE=\"49,7\" is no latitude"},
      {"LONGITUDE=-180.5", "LONGITUDE=\"-180.5\" is no longitude from -180 to 180 degrees"},
      {"NORAD_ID=ISS", "NORAD_ID=\"ISS\" is no catalogue number"},
      {"NORAD_ID=0", "NORAD_ID=\"0\" is no catalogue number"},
      {"NORAD_ID=", "NORAD_ID is not set"},
      {"SATNOGS_DB_URL=file:///etc/passwd", "SATNOGS_DB_URL=\"file:///etc/passwd\" is no http:// or https:// address"},
      {"FORWARD_RATE=-1", "FORWARD_RATE=\"-1\" is no number of requests a second"},
  };
  for (const auto& c : cases) {
    std::string text = "CALLSIGN=DL0ABC\nLATITUDE=49.7\nLONGITUDE=8.9\nNORAD_ID=99999\n";
    text += std::string(c.line) + "\n";
    Station station;
    EXPECT_EQ(StationFromSettings(ParseSettings(text), station).rfind(c.message, 0), 0u) << c.line;
  }
  Station station;
  EXPECT_EQ(StationFromSettings(ParseSettings("CALLSIGN=X\nLATITUDE=0\nLONGITUDE=0\nNORAD_ID=1\n"), station),
            "LATITUDE and LONGITUDE are not set: 0/0 is no station's place");
}

TEST(Station, TheBodyHasEveryFieldInTheDatabasesForm) {
  Station station;
  ASSERT_EQ(StationFromSettings(StationSettings(), station), "");
  EXPECT_EQ(station.url, kDefaultDbUrl);
  EXPECT_EQ(SubmissionBody(station, Bytes{0xC0, 0xFF, 0xEE, 0x01}, kMs, "korvel-batch 0.1"),
            "noradID=99999&source=DL0ABC-1&timestamp=2025-12-13T10%3A21%3A33.560Z&frame=C0FFEE01"
            "&locator=longLat&longitude=8.95564W&latitude=49.73145N&version=korvel-batch%200.1");
}

// The queue: beacons behind a timestamp frame, the file read as it grows,
// and reading resumed at an offset it gave.
TEST(CaptureQueue, GivesTimedBeaconsAsTheCaptureGrows) {
  const auto dir = testing::FreshTestFolder("forward_");
  const fs::path capture = dir / "cap.kss";
  Append(capture, Timed({1}));
  Append(capture, Kiss({BeaconFrame(2)}));  // no time: passed over
  Append(capture, Kiss({TimestampFrame(kMs + 5000), Bytes{0x00, 'x'}, BeaconFrame(3)}));  // the time is the text's
  // A beacon's length only with its last escape cut (a torn capture): no beacon.
  const Bytes fifth = BeaconFrame(5);
  Bytes torn = Kiss({TimestampFrame(kMs + 7000), Bytes(fifth.begin(), fifth.end() - 1)});
  torn.back() = 0xDB;
  torn.push_back(0xC0);
  Append(capture, torn);
  const Bytes third = Timed({4}, kMs + 9000);
  Append(capture, Bytes(third.begin(), third.end() - 10));  // cut: not yet whole

  CaptureQueue queue;
  ASSERT_TRUE(queue.Open(capture.string(), 0).ok);
  const auto first = queue.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->unix_ms, static_cast<std::int64_t>(kMs));
  EXPECT_EQ(first->frame, Ax25(1));
  EXPECT_FALSE(queue.Next());
  EXPECT_EQ(queue.Untimed(), 2u);
  Append(capture, Bytes(third.end() - 10, third.end()));
  const auto fourth = queue.Next();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->unix_ms, static_cast<std::int64_t>(kMs + 9000));
  EXPECT_EQ(fourth->next_offset, fs::file_size(capture) - 1);

  CaptureQueue resumed;
  ASSERT_TRUE(resumed.Open(capture.string(), first->next_offset).ok);
  const auto again = resumed.Next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frame, fourth->frame);
}

class ForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("forward_");
    capture_ = dir_ / "cap.kss";
    ASSERT_EQ(StationFromSettings(StationSettings(), options_.station), "");
    options_.version = "korvel-batch 0.1";
  }
  fs::path dir_, capture_;
  ForwardOptions options_;
  Recorded events_;
  Forwarder forwarder_;
};

// Every answer the database gives: sent, kept and tried again (500, 429
// with its wait, a connection closed mid-answer), refused for good (400,
// logged with its reason); nothing skipped, in order, the mark at the end.
TEST_F(ForwarderTest, EachAnswerIsHandledAndTheMarkFollows) {
  DbServer server(dir_, "201,500,429:1,close,201,400json,201");
  options_.station.url = server.Url();
  Append(capture_, Timed({1, 2, 3, 4}));
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 7u);
  for (const auto& request : requests) {
    ASSERT_EQ(request.size(), 5u);
    EXPECT_EQ(request[1], "/api/telemetry/");
    EXPECT_EQ(request[2], "application/x-www-form-urlencoded");
    EXPECT_EQ(request[3], "korvel-batch 0.1");
  }
  const std::string frame2 = "&frame=" + Hex(Ax25(2)) + "&";
  for (const int i : {1, 2, 3, 4}) EXPECT_NE(requests[static_cast<std::size_t>(i)][4].find(frame2), std::string::npos) << i;
  EXPECT_NE(requests[0][4].find("timestamp=2025-12-13T10%3A21%3A33.560Z"), std::string::npos);
  EXPECT_NE(requests[6][4].find("timestamp=2025-12-13T10%3A21%3A36.560Z"), std::string::npos);
  EXPECT_EQ(events_.last, (ForwardCounts{3, 1, 0, 0}));
  // The connection closed without an answer is tried again, by the HTTP
  // library at once when it was a reused one, else after a wait. The
  // back-off goes on growing: a Retry-After shorter than it is no reason
  // to try sooner.
  ASSERT_GE(events_.unreachable.size(), 2u);
  EXPECT_EQ(events_.unreachable[0], "answered 500 / 1");
  EXPECT_EQ(events_.unreachable[1], "answered 429 / 2");
  std::string error;
  const auto mark = ReadForwardMark(ForwardMarkPath(capture_.string()), error);
  ASSERT_TRUE(mark) << error;
  EXPECT_EQ(mark->offset, fs::file_size(capture_) - 1);
  std::ifstream rejected(capture_.string() + ".rejected");
  std::string line;
  std::getline(rejected, line);
  EXPECT_EQ(line, "2025-12-13T10:21:35.560Z " + Hex(Ax25(3)) +
                      " 400 {\"frame\": [\"This field is required.\"]}");

  // The next run sends only what was added since.
  Append(capture_, Timed({5}, kMs + 60'000));
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  EXPECT_EQ(server.Requests().size(), 8u);
  EXPECT_EQ(events_.last.forwarded, 1u);
}

// A mark that does not fit the capture is never taken as a place to go on
// from, nor silently replaced: the user says to start over.
TEST_F(ForwarderTest, AMarkOfAnotherFileOrPastTheEndIsReportedUntilARestart) {
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  Append(capture_, Timed({1}));
  const std::string mark_path = ForwardMarkPath(capture_.string());
  const FileIdentity identity = *IdentityOf(capture_.string());
  for (const ForwardMark& wrong : {ForwardMark{0, {identity.device, identity.inode + 1}, std::nullopt},
                                   ForwardMark{fs::file_size(capture_) + 1, identity, std::nullopt}}) {
    ASSERT_TRUE(WriteForwardMark(mark_path, wrong, false).ok);
    const std::string failure = forwarder_.Run(capture_.string(), options_, events_);
    EXPECT_NE(failure.find("--forward-restart"), std::string::npos) << failure;
    EXPECT_TRUE(server.Requests().empty());
  }
  options_.restart = true;
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Only a capture on a disk is a queue: a FIFO (a live capture's reader
// downstream) is refused without being opened, which would take its frames.
TEST_F(ForwarderTest, AFifoIsNoQueueAndIsNeverOpened) {
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  const fs::path fifo = dir_ / "cap.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string failure = forwarder_.Run(fifo.string(), options_, events_);
  EXPECT_NE(failure.find("is no regular file"), std::string::npos) << failure;
  // A writer opening without blocking finds no reader: nobody opened it.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) ::close(writer);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(fs::exists(ForwardMarkPath(fifo.string())));
}

// One forwarder a capture: a second, while the first runs (another
// program, the window), would send every frame twice.
TEST_F(ForwarderTest, ACaptureForwardedAlreadyIsLeftToThatForwarder) {
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  Append(capture_, Timed({1, 2}));
  const int other = ::open(capture_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const std::string failure = forwarder_.Run(capture_.string(), options_, events_);
  EXPECT_NE(failure.find("cap.kss is being forwarded already"), std::string::npos) << failure;
  EXPECT_TRUE(server.Requests().empty());
  ::close(other);
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  EXPECT_EQ(server.Requests().size(), 2u);
}

// A stop ends a request in flight; the frame stays to send next time.
TEST_F(ForwarderTest, AStopEndsASlowRequestAndKeepsTheFrame) {
  DbServer server(dir_, "slow:25");
  options_.station.url = server.Url();
  Append(capture_, Timed({1}));
  std::thread stopper([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    forwarder_.RequestStop();
  });
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  stopper.join();
  std::string error;
  EXPECT_EQ(ReadForwardMark(ForwardMarkPath(capture_.string()), error)->offset, 0u);
  EXPECT_EQ(events_.last.forwarded, 0u);
}

// TLS: a certificate the station's CA file vouches for is taken; without
// the CA file it is not trusted, which no retry mends: forwarding stops at
// once and the frame is kept.
TEST_F(ForwarderTest, OverTlsTheCertificateIsVerified) {
  const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
  ASSERT_TRUE(testing::MakeLoopbackCertificate(dir_));
  DbServer server(dir_, "201", cert, key);
  options_.station.url = server.Url("https");
  Append(capture_, Timed({1}));
  const std::string failure = forwarder_.Run(capture_.string(), options_, events_);
  EXPECT_NE(failure.find("certificate is not trusted"), std::string::npos) << failure;
  EXPECT_TRUE(forwarder_.ServerFailed());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(events_.unreachable.empty()) << "no retry: " << events_.unreachable[0];

  Forwarder trusting;
  options_.station.ca_file = cert;
  EXPECT_EQ(trusting.Run(capture_.string(), options_, events_), "");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(events_.last.forwarded, 1u);
}


// A capture replaced in place keeps its inode: the mark's hash of the bytes
// it covers tells the new content from the old, which would otherwise be
// resumed past frames never sent. A mark of the older three-number form
// (identity only) is still taken.
TEST_F(ForwarderTest, ACaptureReplacedInPlaceIsNotResumedFromTheOldMark) {
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  Append(capture_, Timed({1, 2}));
  ASSERT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  ASSERT_EQ(server.Requests().size(), 2u);
  const std::string mark_path = ForwardMarkPath(capture_.string());
  const FileIdentity identity = *IdentityOf(capture_.string());

  // As `cp b.kss cap.kss` does it: truncated and written again, longer.
  const Bytes other = Timed({5, 6, 7, 8}, kMs + 3'600'000);
  std::ofstream(capture_, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  ASSERT_EQ(*IdentityOf(capture_.string()), identity);
  const std::string failure = forwarder_.Run(capture_.string(), options_, events_);
  EXPECT_NE(failure.find("is for other bytes than"), std::string::npos) << failure;
  EXPECT_NE(failure.find("--forward-restart"), std::string::npos) << failure;
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(events_.last.waiting, 4u) << "every frame of the new content waits";
  options_.restart = true;
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_NE(requests[2][4].find("&frame=" + Hex(Ax25(5)) + "&"), std::string::npos);

  // The older form: read, resumed from, and kept in the new form.
  options_.restart = false;
  Append(capture_, Timed({9}, kMs + 7'200'000));
  std::ofstream(mark_path, std::ios::trunc) << other.size() - 1 << " " << identity.device << " " << identity.inode << "\n";
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  ASSERT_EQ(server.Requests().size(), 7u);
  EXPECT_NE(server.Requests()[6][4].find("&frame=" + Hex(Ax25(9)) + "&"), std::string::npos);
  std::string error;
  const auto kept = ReadForwardMark(mark_path, error);
  ASSERT_TRUE(kept) << error;
  EXPECT_TRUE(kept->content);
}

// A damaged mark names the way out, and --forward-restart takes it.
TEST_F(ForwarderTest, ADamagedMarkIsReplacedOnlyOnARestart) {
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  Append(capture_, Timed({1}));
  std::ofstream(ForwardMarkPath(capture_.string())) << "12 junk";
  const std::string failure = forwarder_.Run(capture_.string(), options_, events_);
  EXPECT_NE(failure.find("--forward-restart"), std::string::npos) << failure;
  EXPECT_TRUE(server.Requests().empty());
  options_.restart = true;
  EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), "");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// However little the server asks to wait (Retry-After 0, a date in the
// past), the back-off of 1, 2, 4 ... s holds, and FORWARD_RATE too: a few
// requests in three seconds, not thousands. A longer Retry-After is taken,
// up to 300 s.
TEST_F(ForwarderTest, NoAnswerMakesTheRetriesComeFaster) {
  const struct {
    const char* answers;
    double rate;
    const char* first_wait;
  } cases[] = {
      {"429:0", 0, "answered 429 / 1"},
      {"429date:-5", 0, "answered 429 / 1"},
      {"500", 0.4, "answered 500 / 3"},  // the rate's 2.5 s is longer than the back-off
      {"429:99999", 0, "answered 429 / 300"},  // a longer wait asked for, up to the cap
  };
  for (const auto& c : cases) {
    DbServer server(dir_, c.answers);
    options_.station.url = server.Url();
    options_.station.rate = c.rate;
    fs::remove(capture_);
    fs::remove(ForwardMarkPath(capture_.string()));
    Append(capture_, Timed({1}));
    Forwarder forwarder;
    Recorded events;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      forwarder.RequestStop();
    });
    EXPECT_EQ(forwarder.Run(capture_.string(), options_, events), "");
    stopper.join();
    EXPECT_LE(server.Requests().size(), 3u) << c.answers;
    ASSERT_FALSE(events.unreachable.empty()) << c.answers;
    EXPECT_EQ(events.unreachable[0], c.first_wait);
    if (c.rate == 0 && events.unreachable.size() > 1) {
      EXPECT_EQ(events.unreachable[1], "answered 429 / 2");
    }
    EXPECT_EQ(events.last.waiting, 1u);
  }
}

// An answer that says where the frames go is wrong, not the frame (a wrong
// address, a proxy refusing, a 400 that names no field of the submission,
// the same refusal for frame after frame) stops forwarding: no frame is set
// aside and the mark stays, so that they all go once the setting is mended.
TEST_F(ForwarderTest, AWrongEndpointStopsForwardingAndKeepsTheFrames) {
  const struct {
    const char* answers;
    std::size_t requests;
    const char* says;
  } cases[] = {
      {"code:404", 1, "answered 404"},
      {"code:405", 1, "answered 405"},
      {"code:401", 1, "answered 401"},
      {"code:403", 1, "answered 403"},
      {"code:301", 1, "answered 301, pointing nowhere: SATNOGS_DB_URL must be the endpoint's own address"},
      {"code:400", 1, "answered 400"},
      {"400json", 3, "refused 3 frames in a row for the same reason (400: {\"frame\""},
      {"400each", 10, "refused 10 frames in a row and took none between them (the last: 400: {\"frame\""},
  };
  for (const auto& c : cases) {
    DbServer server(dir_, c.answers);
    options_.station.url = server.Url();
    fs::remove(capture_);
    fs::remove(ForwardMarkPath(capture_.string()));
    Append(capture_, Timed({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    Forwarder forwarder;
    Recorded events;
    const std::string failure = forwarder.Run(capture_.string(), options_, events);
    EXPECT_NE(failure.find(c.says), std::string::npos) << failure;
    EXPECT_NE(failure.find("forwarding stopped, the frames are kept"), std::string::npos) << failure;
    EXPECT_TRUE(forwarder.ServerFailed()) << c.answers;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.answers;
    std::string error;
    EXPECT_EQ(ReadForwardMark(ForwardMarkPath(capture_.string()), error)->offset, 0u) << c.answers;
    EXPECT_FALSE(fs::exists(capture_.string() + ".rejected")) << c.answers;
    EXPECT_EQ(events.last, (ForwardCounts{0, 0, 0, 12})) << c.answers;
  }
}

// The frames set aside go again from the .rejected file: those taken leave
// it, one refused again stays with its new answer, a line that is no frame
// stays as it was; the file goes once nothing is left.
TEST_F(ForwarderTest, TheRejectedFramesGoAgain) {
  const fs::path rejected = capture_.string() + ".rejected";
  const std::string first = "2025-12-13T10:21:33.560Z " + Hex(Ax25(1)) + " 400 {\"frame\": [\"old\"]}\n";
  const std::string second = "2025-12-13T10:21:34.560Z " + Hex(Ax25(2)) + " 400 {\"frame\": [\"old\"]}\n";
  std::ofstream(rejected) << first << "not a line of ours\n" << second;
  {
    DbServer server(dir_, "400json,201");
    options_.station.url = server.Url();
    EXPECT_EQ(forwarder_.RunRejected(rejected.string(), options_, events_), "");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0][4].find("timestamp=2025-12-13T10%3A21%3A33.560Z&frame=" + Hex(Ax25(1)) + "&"),
              std::string::npos);
    EXPECT_NE(requests[1][4].find("&frame=" + Hex(Ax25(2)) + "&"), std::string::npos);
    EXPECT_EQ(ReadText(rejected), "2025-12-13T10:21:33.560Z " + Hex(Ax25(1)) +
                                      " 400 {\"frame\": [\"This field is required.\"]}\nnot a line of ours\n");
    EXPECT_EQ(events_.last, (ForwardCounts{1, 1, 0, 0}));
    ASSERT_EQ(events_.notices.size(), 1u);
  }
  std::ofstream(rejected, std::ios::trunc) << first;
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  EXPECT_EQ(forwarder_.RunRejected(rejected.string(), options_, events_), "");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(fs::exists(rejected));
}

// Nothing goes out while the mark cannot be kept (here its new file's name
// is taken by a folder, which stops root too): every run would send the
// first frame again. The frames are counted as waiting.
TEST_F(ForwarderTest, NothingIsSentWhenTheMarkCannotBeKept) {
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  Append(capture_, Timed({1, 2}));
  fs::create_directory(ForwardMarkPath(capture_.string()) + ".new");
  const std::string failure = forwarder_.Run(capture_.string(), options_, events_);
  EXPECT_NE(failure.find("cap.kss.forwarded could not be written"), std::string::npos) << failure;
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(events_.last.waiting, 2u);
}

// A followed capture that shrinks (copied and truncated by a rotation) is
// a new capture: what is written to it then goes out from its start.
TEST_F(ForwarderTest, AFollowedCaptureThatShrinksIsSentFromItsStart) {
  DbServer server(dir_, "201");
  options_.station.url = server.Url();
  options_.follow = true;
  Append(capture_, Timed({1, 2, 3}));
  std::string failure = "not ended";
  std::thread running([&] { failure = forwarder_.Run(capture_.string(), options_, events_); });
  EXPECT_TRUE(WaitFor([&] { return server.Requests().size() >= 3; }));
  std::ofstream(capture_, std::ios::binary | std::ios::trunc).flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the forwarder sees it empty, or not
  Append(capture_, Timed({7, 8}, kMs + 60'000));
  EXPECT_TRUE(WaitFor([&] { return server.Requests().size() >= 5; }));
  forwarder_.RequestStop();
  running.join();
  EXPECT_EQ(failure, "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[3][4].find("&frame=" + Hex(Ax25(7)) + "&"), std::string::npos);
  EXPECT_NE(requests[4][4].find("&frame=" + Hex(Ax25(8)) + "&"), std::string::npos);
  std::lock_guard lock(events_.mutex);
  ASSERT_FALSE(events_.notices.empty());
  EXPECT_NE(events_.notices[0].find("forwarded from its start"), std::string::npos) << events_.notices[0];
}

// A reception that ended by itself lets the frames that wait go out, for a
// while: the forwarder ends when each has its answer, or at the bound.
TEST_F(ForwarderTest, FinishingAFollowedCaptureSendsWhatWaitsWithinTheBound) {
  DbServer server(dir_, "slow:0.5");
  options_.station.url = server.Url();
  options_.follow = true;
  options_.finish_seconds = 60;
  Append(capture_, Timed({1, 2, 3, 4}));
  std::thread running([&] { EXPECT_EQ(forwarder_.Run(capture_.string(), options_, events_), ""); });
  EXPECT_TRUE(WaitFor([&] { return !server.Requests().empty(); }));
  forwarder_.FinishFollowing();
  running.join();
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(events_.last.forwarded, 4u);
  EXPECT_EQ(events_.last.waiting, 0u);

  // With no time given it stops at once, the frame in flight kept.
  Forwarder quick;
  options_.finish_seconds = 0;
  Append(capture_, Timed({5, 6}, kMs + 60'000));
  Recorded events;
  std::thread again([&] { EXPECT_EQ(quick.Run(capture_.string(), options_, events), ""); });
  EXPECT_TRUE(WaitFor([&] { return server.Requests().size() >= 5; }));
  quick.FinishFollowing();
  again.join();
  EXPECT_EQ(events.last.forwarded, 0u);
  EXPECT_EQ(events.last.waiting, 2u);
}

}  // namespace
}  // namespace korvel
