#include "input/capture_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "live_fixture.h"
#include "test_folder.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CaptureFile, FramesAreEscapedEachWithItsOwnFends) {
  Bytes out;
  AppendKissFrame(Bytes{0x00, 0xC0, 0x41, 0xDB, 0xDC}, out);
  AppendKissFrame(Bytes{0x00}, out);
  EXPECT_EQ(out, (Bytes{0xC0, 0x00, 0xDB, 0xDC, 0x41, 0xDB, 0xDD, 0xDC, 0xC0, 0xC0, 0x00, 0xC0}));
  EXPECT_EQ(TimestampFrame(0x0102030405060708), (Bytes{0x09, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// An existing capture is appended to; one that ends inside a frame (a
// power cut in a write) gets a FEND first, so that its cut frame ends there
// and cannot swallow the first new one. A FESC cut off at its end is
// dropped: ended by that FEND it would stand for a byte never received.
TEST(CaptureFile, AnExistingCaptureIsAppendedToItsTornEndMended) {
  struct Case {
    const char* what;
    Bytes before;
    Bytes after;  // once the frame 00 43 is appended
  };
  const Case cases[] = {
      {"whole", {0xC0, 0x00, 0x41, 0xC0}, {0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x43, 0xC0}},
      {"cut in a frame", {0xC0, 0x00, 0x42}, {0xC0, 0x00, 0x42, 0xC0, 0xC0, 0x00, 0x43, 0xC0}},
      {"cut in an escape", {0xC0, 0x00, 0x42, 0xDB}, {0xC0, 0x00, 0x42, 0xC0, 0xC0, 0x00, 0x43, 0xC0}},
      {"a bad escape, then cut in one", {0xC0, 0x00, 0xDB, 0xDB}, {0xC0, 0x00, 0xC0, 0xC0, 0x00, 0x43, 0xC0}},
      {"only a FESC after a frame", {0xC0, 0x00, 0xC0, 0xDB}, {0xC0, 0x00, 0xC0, 0xC0, 0x00, 0x43, 0xC0}},
      {"only a FESC", {0xDB}, {0xC0, 0x00, 0x43, 0xC0}},
  };
  for (const Case& c : cases) {
    const auto dir = testing::FreshTestFolder("capture_file_");
    const auto path = dir / "cap.kss";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.before.data()),
                                                 static_cast<std::streamsize>(c.before.size()));
    CaptureFile capture(path.string());
    ASSERT_TRUE(capture.Open().ok) << c.what;
    ASSERT_TRUE(capture.Append(Bytes{0xC0, 0x00, 0x43, 0xC0}).ok) << c.what;
    EXPECT_EQ(ReadAll(path), c.after) << c.what;
  }
}

// A beacon whose last byte, 0xC0, was cut after its FESC, then a reception
// appending: the torn frame must not load as a beacon with that byte 0xDB.
TEST(CaptureFile, ABeaconCutInItsLastEscapeDoesNotLoadAsABeacon) {
  const auto dir = testing::FreshTestFolder("capture_file_");
  const auto path = dir / "cap.kss";
  Bytes beacon = testing::BeaconFrame(1);
  beacon.back() = 0xC0;
  Bytes torn = testing::Kiss({testing::BeaconFrame(2), beacon});
  torn.resize(torn.size() - 2);  // "DC C0" never written
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(torn.data()),
                                               static_cast<std::streamsize>(torn.size()));
  {
    CaptureFile capture(path.string());
    ASSERT_TRUE(capture.Open().ok);
    ASSERT_TRUE(capture.Append(testing::Kiss({testing::BeaconFrame(3)})).ok);
  }
  testing::Loaded loaded(path);
  ASSERT_EQ(loaded.decoding.records.RecordCount(), 2);
  EXPECT_EQ(loaded.decoding.records.At(2).Value[0], (0x1C00 + 3) / 1000.0);
  EXPECT_EQ(loaded.counters.frames, 3u);  // the torn one a frame of 74 bytes
}

// Two receptions capturing to one file would interleave their frames: the
// second is refused, told who holds it, until the first lets go.
TEST(CaptureFile, ASecondCaptureToTheSameFileIsRefusedNamingTheFirst) {
  const auto dir = testing::FreshTestFolder("capture_file_");
  const auto path = dir / "cap.kss";
  std::string program;
  std::ifstream("/proc/self/comm") >> program;
  {
    CaptureFile first(path.string());
    ASSERT_TRUE(first.Open().ok);
    // Through another name of the same file too.
    std::filesystem::create_symlink(path, dir / "link.kss");
    for (const auto& name : {path, dir / "link.kss"}) {
      CaptureFile second(name.string());
      const FileStatus refused = second.Open();
      EXPECT_FALSE(refused.ok);
      EXPECT_EQ(refused.reason,
                "already being captured to by " + program + " (pid " + std::to_string(::getpid()) + ")");
      EXPECT_FALSE(second.Append(Bytes{0xC0, 0x00, 0xC0}).ok);
    }
    ASSERT_TRUE(first.Append(Bytes{0xC0, 0x00, 0x41, 0xC0}).ok);
  }
  CaptureFile after(path.string());
  ASSERT_TRUE(after.Open().ok);
  // A FIFO or a device is no file to lock: two may write to one.
  CaptureFile device_a("/dev/null"), device_b("/dev/null");
  EXPECT_TRUE(device_a.Open().ok);
  EXPECT_TRUE(device_b.Open().ok);
}

// A disk that fills in the middle of a write: the part written is cut back
// off, and the capture ends with the last whole write.
TEST(CaptureFile, AWriteThatFailsPartWayIsCutBackOff) {
  const auto dir = testing::FreshTestFolder("capture_file_");
  const auto path = dir / "cap.kss";
  const Bytes first(100, 0x41), second(100, 0x42);
  CaptureFile capture(path.string(), false);
  ASSERT_TRUE(capture.Open().ok);
  ASSERT_TRUE(capture.Append(first).ok);
  // A file size limit stands in for the full disk: the write crossing it is
  // short, the next part fails.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = 150;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const FileStatus status = capture.Append(second);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(status.reason, std::strerror(EFBIG));
  EXPECT_EQ(ReadAll(path), first);
}

TEST(CaptureFile, FailuresNameTheSystemsReason) {
  const auto dir = testing::FreshTestFolder("capture_file_");
  CaptureFile missing_folder((dir / "no" / "cap.kss").string());
  EXPECT_EQ(missing_folder.Open().reason, std::strerror(ENOENT));
  CaptureFile full("/dev/full");
  ASSERT_TRUE(full.Open().ok);
  EXPECT_EQ(full.Append(Bytes{0xC0}).reason, std::strerror(ENOSPC));
}

}  // namespace
}  // namespace korvel
