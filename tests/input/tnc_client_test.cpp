/*
 * Runs RunTncClient on its own thread against a local test Server, feeds it KISS bytes in chosen
 * cuts, closes and stops, and checks the records, log, counters and connect/down events it leaves.
 * Watcher is the observer: it notes each event under one mutex, publishes the reception's byte
 * count after every read so the test thread can pace its sends, and can hold the client inside
 * Connected() or write to the stop pipe after a set number of downs. Client owns the fixture,
 * reception, watcher, stop pipe and thread, and its destructor stops and joins before the pipe is
 * closed. The last tests check the keepalive socket options and address parsing.
 */
#include "input/tnc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "live_fixture.h"
#include "tnc_server.h"

namespace korvel {
namespace {

using testing::BeaconFrame;
using testing::Bytes;
using testing::Kiss;
using testing::ReaderFixture;
using testing::Records;

using testing::kMs;
// Every read gets this same host time, so Stamped can rebuild the capture stream with
// TimestampFrame(kMs) before each frame.
std::uint64_t FixedClock() { return kMs; }
using testing::kPatience;
using testing::Server;

// Hears the client on its thread; the test thread waits for what it hears.
class Watcher : public TncClientObserver {
 public:
  // Only a reference is kept: the reception must outlive the watcher, which Client's member order
  // gives, since reception is built before watcher and destroyed after it.
  explicit Watcher(const TncReception& reception) : reception_(reception) {}
  void Connected() override {
    Note("connected");
    std::unique_lock lock(mutex_);
    // If never released, the wait ends after kPatience and the client goes on, so a forgotten
    // Release slows a test rather than hanging it.
    changed_.wait_for(lock, kPatience, [&] { return !held_; });
  }
  // Connected() waits until Release(): the client reads nothing meanwhile.
  void Hold() { held_ = true; }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Notes "lost: " when a connection had been up and "failed: " when none was made, then the
  // reason and the retry value, e.g. "lost: closed by the TNC; 1".
  void Down(const std::string& reason, bool was_connected, int retry) override {
    Note(std::string(was_connected ? "lost: " : "failed: ") + reason + "; " + std::to_string(retry));
    std::lock_guard lock(mutex_);
    // With stop_after_downs_ at 4, the fourth Down writes to the stop pipe, which is how the
    // refused-connection test ends RunTncClient on its own thread.
    if (stop_after_downs_ != 0 && ++downs_ == stop_after_downs_) Stop();
  }
  // Copies the reception's running byte count under the lock and wakes waiters; it returns true on
  // every read.
  bool AfterRead() override {
    std::lock_guard lock(mutex_);
    bytes_ = reception_.Counters().bytes;
    changed_.notify_all();
    return true;
  }
  bool WaitForBytes(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // Returns false once kPatience passes first; tests ASSERT on it so a client that stalls fails
    // instead of blocking forever.
    return changed_.wait_for(lock, kPatience, [&] { return bytes_ >= bytes; });
  }
  bool WaitForEvents(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= n; });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void StopAfterDowns(int n, int stop_fd) {
    stop_after_downs_ = n;
    stop_fd_ = stop_fd;
  }

 private:
  void Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // stop_fd_ is the write end of the pipe whose read end RunTncClient was given.
  void Stop() { [[maybe_unused]] auto n = ::write(stop_fd_, "x", 1); }

  const TncReception& reception_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::uint64_t bytes_ = 0;
  int stop_after_downs_ = 0;
  int downs_ = 0;
  bool held_ = false;
  int stop_fd_ = -1;
};

// The client on its own thread, receiving into its own sink; stopped and
// joined at the latest when it goes out of scope.
struct Client {
  // The pipe is made before the thread starts, since the thread reads stop[0]; a hold must be set
  // before the thread runs so Connected() blocks.
  explicit Client(const TncAddress& address, bool hold = false) {
    EXPECT_EQ(::pipe(stop), 0);
    if (hold) watcher.Hold();
    thread = std::thread([this, address] {
      TncClientOptions options;
      options.clock_ms = &FixedClock;
      // FixedClock fixes the host time of each read; ms_per_retry_second of 1 keeps the reconnect
      // waits short in tests.
      options.ms_per_retry_second = 1;
      RunTncClient(address, reception, watcher, stop[0], options);
    });
  }
  // The thread is joined before the pipe ends are closed, so the client never waits on a closed
  // descriptor.
  ~Client() {
    Stop();
    ::close(stop[0]);
    ::close(stop[1]);
  }
  void AskToStop() { [[maybe_unused]] auto n = ::write(stop[1], "x", 1); }
  void Stop() {
    // Stop may be called by a test and again by the destructor; after the first join the thread is
    // no longer joinable and this returns.
    if (!thread.joinable()) return;
    AskToStop();
    thread.join();
  }
  ReaderFixture f;
  // Declared after f so f.sink exists when the reception is built, and before watcher, which holds
  // a reference to it.
  TncReception reception{f.sink};
  Watcher watcher{reception};
  int stop[2] = {-1, -1};
  std::thread thread;
};

// The stream as the capture would hold it: each data frame behind the
// 0x09 frame of the time it came.
Bytes Stamped(const std::vector<Bytes>& frames) {
  std::vector<Bytes> stamped;
  for (const Bytes& frame : frames) {
    stamped.push_back(TimestampFrame(kMs));
    stamped.push_back(frame);
  }
  return Kiss(stamped);
}

TEST(TncClient, FramesSplitAcrossReadsOrSharingOneGiveTheFilesRecords) {
  const std::vector<Bytes> frames = {Bytes{0x00, '2', '0', '1', '9'}, BeaconFrame(0xC0), BeaconFrame(2),
                                     Bytes{0x00, 0x41}, BeaconFrame(0xDB), BeaconFrame(4)};
  const Bytes stream = Kiss(frames);
  Server server;
  Client client(server.Address());
  ASSERT_TRUE(server.Accept());
  // The first 100 bytes one read each (cuts inside escapes and between a
  // frame's FENDs), then all the rest in one piece.
  const std::size_t single = 100;
  // Each byte is sent only after the previous one was counted, so each of the first 100 bytes
  // arrives in a read of its own.
  for (std::size_t at = 0; at < single; ++at) {
    server.Send(std::span(stream).subspan(at, 1));
    ASSERT_TRUE(client.watcher.WaitForBytes(at + 1)) << at;
  }
  server.Send(std::span(stream).subspan(single));
  ASSERT_TRUE(client.watcher.WaitForBytes(stream.size()));
  client.Stop();

  ReaderFixture file;
  ReadKissBytes(Stamped(frames), file.sink);
  EXPECT_EQ(Records(client.f.decoding), Records(file.decoding));
  EXPECT_EQ(client.f.log.Text(), file.log.Text());
  // Six frames give four records: the two that begin with 0x00 but are no BeaconFrame decode to
  // none.
  EXPECT_EQ(client.f.decoding.records.RecordCount(), 4);
  EXPECT_EQ(client.watcher.Events(), std::vector<std::string>{"connected"});
}

TEST(TncClient, AFrameCutByADisconnectIsDroppedAndTheClientReconnects) {
  const Bytes first = Kiss({BeaconFrame(1)});
  const Bytes cut = Kiss({BeaconFrame(2)});
  const Bytes last = Kiss({BeaconFrame(3)});
  Server server;
  Client client(server.Address());
  ASSERT_TRUE(server.Accept());
  server.Send(first);
  server.Send(std::span(cut).first(40));
  // Waiting for the 40 bytes ensures they are read before the close, so the loss really cuts a
  // frame in progress.
  ASSERT_TRUE(client.watcher.WaitForBytes(first.size() + 40));
  server.CloseConnection();
  ASSERT_TRUE(server.Accept());
  // The rest of the cut frame opens the new connection: joined to its
  // start it would make a beacon.
  server.Send(std::span(cut).subspan(40));
  server.Send(last);
  ASSERT_TRUE(client.watcher.WaitForBytes(first.size() + cut.size() + last.size()));
  ASSERT_TRUE(client.watcher.WaitForEvents(3));
  client.Stop();
  ASSERT_EQ(client.f.decoding.records.RecordCount(), 2);
  // The second record is beacon 3: the cut beacon 2 left no record from either half.
  EXPECT_EQ(client.f.decoding.records.At(2).Value[0], (0x1C00 + 3) / 1000.0);
  EXPECT_EQ(client.reception.Counters().cut_frames, 1u);
  EXPECT_EQ(client.watcher.Events(),
            (std::vector<std::string>{"connected", "lost: closed by the TNC; 1", "connected"}));
}

TEST(TncClient, AnEndlessFrameIsDroppedWithoutEndingTheConnection) {
  Server server;
  Client client(server.Address());
  ASSERT_TRUE(server.Accept());
  std::uint64_t sent = 0;
  const auto send = [&](const Bytes& bytes) {
    server.Send(bytes);
    sent += bytes.size();
  };
  // Opens a data frame whose command byte 0x00 is followed by 4 × kMaxKissFrame bytes and no FEND.
  send(Bytes{0xC0, 0x00});
  const Bytes endless(kMaxKissFrame, 0x41);
  for (int i = 0; i < 4; ++i) send(endless);
  send(Kiss({BeaconFrame(9)}));
  ASSERT_TRUE(client.watcher.WaitForBytes(sent));
  client.Stop();
  EXPECT_EQ(client.f.counters.too_long_frames, 1u);
  // The size reported is 1 + 4 × 65536 = 262145: the command byte and all four blocks of 0x41.
  EXPECT_EQ(client.f.log.Text().rfind("frame of more than 65536 bytes dropped | 262145\r\n", 0), 0u);
  EXPECT_EQ(client.f.decoding.records.RecordCount(), 1);
  EXPECT_EQ(client.watcher.Events(), std::vector<std::string>{"connected"});
}

TEST(TncClient, APeerThatNeverSendsIsWaitedForUntilTheStop) {
  Server server;
  Client client(server.Address());
  ASSERT_TRUE(server.Accept());
  // The connection stays up through silence; only the stop ends it, so "connected" is the only
  // event.
  ASSERT_TRUE(client.watcher.WaitForEvents(1));
  client.Stop();
  EXPECT_EQ(client.watcher.Events(), std::vector<std::string>{"connected"});
  EXPECT_EQ(client.reception.Counters().connections, 1u);
  EXPECT_EQ(client.reception.Counters().frames, 0u);
}

TEST(TncClient, AStopReadsWhatTheTncHasSentFirst) {
  Server server;
  // Held, the client sits in Connected() and reads nothing, so the frames pile up in its socket.
  Client client(server.Address(), /*hold=*/true);
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(client.watcher.WaitForEvents(1));
  // Frames waiting in the socket and the stop asked for, both before the
  // client looks: the frames are read and decoded before it ends.
  server.Send(Kiss({BeaconFrame(1), BeaconFrame(2), BeaconFrame(3)}));
  // The server waits until the client's side has acknowledged the bytes, so they are in the
  // client's socket before the stop is asked for.
  ASSERT_TRUE(server.WaitUntilAcknowledged());
  client.AskToStop();
  client.watcher.Release();
  // Joined directly: the stop was already written and Release lets the thread go on to see both
  // the data and the stop.
  client.thread.join();
  EXPECT_EQ(client.f.decoding.records.RecordCount(), 3);
  EXPECT_EQ(client.watcher.Events(), std::vector<std::string>{"connected"});
}

TEST(TncClient, AStopEndsTheReceptionOfATncThatNeverPauses) {
  Server server;
  Client client(server.Address());
  ASSERT_TRUE(server.Accept());
  // Sends until the client is gone, or gives up after a long while: a stop
  // that reads on while bytes keep coming would only end then.
  std::atomic<bool> gave_up = false;
  std::thread sender([&] {
    const Bytes burst = Kiss(std::vector<Bytes>(200, BeaconFrame(1)));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (server.TrySend(burst)) {
      if (std::chrono::steady_clock::now() > deadline) {
        gave_up = true;
        return;
      }
    }
  });
  // A full 1 MiB read before the stop shows the client is busy with a stream that does not pause.
  ASSERT_TRUE(client.watcher.WaitForBytes(1 << 20));
  client.Stop();
  sender.join();  // the client's socket closed with bytes unread: the send fails
  EXPECT_FALSE(gave_up) << "the stop waited for the TNC to pause";
  EXPECT_GT(client.f.decoding.records.RecordCount(), 0);
}

TEST(TncClient, ARefusedConnectionIsRetriedAfterLongerWaits) {
  TncAddress address;
  {
    Server closed;
    // The Server is destroyed at the end of this block, so its address refuses connections.
    address = closed.Address();
  }
  ReaderFixture f;
  TncReception reception(f.sink);
  Watcher watcher(reception);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  watcher.StopAfterDowns(4, stop[1]);
  TncClientOptions options;
  options.ms_per_retry_second = 1;
  // Runs on the test thread and returns only after the watcher's fourth Down writes to the stop
  // pipe.
  RunTncClient(address, reception, watcher, stop[0], options);
  ::close(stop[0]);
  ::close(stop[1]);
  const std::string refused = std::string("failed: ") + std::strerror(ECONNREFUSED) + "; ";
  // No connection is made, so the waits double each time: 1, 2, 4, 8.
  EXPECT_EQ(watcher.Events(),
            (std::vector<std::string>{refused + "1", refused + "2", refused + "4", refused + "8"}));
}

// Nor does one that sends a frame that is no beacon before it closes: only
// a beacon (or 30 s up) shows the TNC works.
TEST(TncClient, ATncThatClosesAtOnceIsRetriedAfterLongerWaits) {
  // Each case is a way a TNC can close without proving itself, so none resets the waits.
  const std::pair<const char*, Bytes> sent[] = {
      {"nothing", {}},
      {"a frame that is not data", Kiss({Bytes{0x01, 0x41}})},
      {"a data frame too short", {0xC0, 0x00, 0xC0}},
  };
  for (const auto& [what, bytes] : sent) {
    Server server;
    Client client(server.Address());
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(server.Accept()) << what;
      if (!bytes.empty()) server.Send(bytes);
      server.CloseConnection();
    }
    // Seven events cover four connections and the three losses between them; the fourth loss may
    // follow later.
    ASSERT_TRUE(client.watcher.WaitForEvents(7)) << what;
    client.Stop();
    const auto events = client.watcher.Events();
    const std::vector<std::string> expected = {"connected", "lost: closed by the TNC; 1", "connected",
                                               "lost: closed by the TNC; 2", "connected",
                                               "lost: closed by the TNC; 4", "connected"};
    // Only the first seven are compared, since an eighth event may or may not have arrived before
    // the stop.
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 7), expected) << what;
  }
}

TEST(TncClient, ConnectionsProbeASilentLink) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(EnableKeepAlive(fd));
  // size is set once for all three calls because each option is an int.
  int on = 0, idle = 0, count = 0;
  socklen_t size = sizeof on;
  ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &size);
  ::close(fd);
  EXPECT_EQ(on, 1);
  // EnableKeepAlive is expected to set an idle time of 20 and a probe count of 4 on the socket.
  EXPECT_EQ(idle, 20);
  EXPECT_EQ(count, 4);
}

TEST(TncAddress, ParsesHostAndPort) {
  struct Case {
    const char* text;
    const char* complaint;  // its start; empty: fine
    const char* shown;
  };
  const Case cases[] = {
      {"127.0.0.1:8001", "", "127.0.0.1:8001"},
      {"localhost:8100", "", "localhost:8100"},
      {"[::1]:8001", "", "[::1]:8001"},
      {"tnc.example.org:1", "", "tnc.example.org:1"},
      {"localhost", "no port", ""},
      {"localhost:", "no port", ""},
      {":8001", "no host", ""},
      {"::1:8001", "an IPv6 address is written in brackets", ""},
      {"local host:8001", "not a host name or address: local host", ""},
      {"localhost:0", "not a port from 1 to 65535: 0", ""},
      {"localhost:65536", "not a port from 1 to 65535", ""},
      {"localhost:+80", "not a port", ""},
      {"localhost:80x", "not a port", ""},
      {"[fe80::1%lo]:8001", "", "[fe80::1%lo]:8001"},
      {"[::ffff:127.0.0.1]:8001", "", "[::ffff:127.0.0.1]:8001"},
      {"192.168.001.1:8001", "not an IPv4 address", ""},
      {"host.4example:1", "", "host.4example:1"},
      // Numbers and dots are an IPv4 address written whole, or nothing:
      // neither looked up nor read as a shorthand for another address.
      {"256.1.1.1:8001", "not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 256.1.1.1", ""},
      {"999.999.999.999:1", "not an IPv4 address", ""},
      {"1.2.3.4.5:1", "not an IPv4 address", ""},
      {"1.2.3:18650", "not an IPv4 address", ""},
      {"2130706433:18650", "not an IPv4 address", ""},
      {"0x7f.1:18650", "not an IPv4 address", ""},
      {"0x7f000001:18650", "not an IPv4 address", ""},
      {"127.0.0.1.:1", "not an IPv4 address", ""},
      {"tnc.local.42:1", "not an IPv4 address", ""},
      {"[256.1.1.1]:1", "not an IPv6 address: 256.1.1.1", ""},
      {"[localhost]:1", "not an IPv6 address", ""},
      {"[]:1", "no host", ""},
  };
  for (const Case& c : cases) {
    TncAddress address;
    const std::string complaint = ParseTncAddress(c.text, address);
    EXPECT_EQ(complaint.substr(0, std::strlen(c.complaint)), c.complaint) << c.text;
    if (*c.complaint == '\0') {
      EXPECT_EQ(complaint, "") << c.text;
      EXPECT_EQ(address.Text(), c.shown) << c.text;
    } else {
      EXPECT_NE(complaint, "") << c.text;
    }
  }
  // The window takes an IPv6 address without brackets too.
  std::string host;
  // The third argument true is the window's form, which accepts a bare IPv6 address as well as a
  // bracketed one and strips the brackets.
  EXPECT_EQ(ParseTncHost("::1", host, true), "");
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(ParseTncHost("[::1]", host, true), "");
  EXPECT_EQ(host, "::1");
  EXPECT_NE(ParseTncHost("::1::2", host, true), "");
  EXPECT_NE(ParseTncHost("1.2.3", host, true), "");
  // host.invalid is a reserved name that does not resolve, so UnknownHost returns a value for it;
  // a numeric address needs no lookup.
  EXPECT_TRUE(UnknownHost({"host.invalid", 8001}).has_value());
  EXPECT_FALSE(UnknownHost({"127.0.0.1", 8001}).has_value());
}

}  // namespace
}  // namespace korvel
