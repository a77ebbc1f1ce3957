#include "input/capture_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <iterator>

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

// An existing capture is appended to, never truncated; one that ends
// inside a frame (a power cut in a write) gets a FEND first, so that its
// cut frame ends there and cannot swallow the first new one.
TEST(CaptureFile, AnExistingCaptureIsAppendedToNeverTruncated) {
  const auto dir = testing::FreshTestFolder("capture_file_");
  const auto path = dir / "cap.kss";
  const auto append = [&](const Bytes& bytes) {
    CaptureFile capture(path.string());
    ASSERT_TRUE(capture.Open().ok);
    ASSERT_TRUE(capture.Append(bytes).ok);
  };
  append(Bytes{0xC0, 0x00, 0x41, 0xC0});
  append(Bytes{0xC0, 0x00, 0x42, 0xDB});  // cut in an escape
  append(Bytes{0xC0, 0x00, 0x43, 0xC0});
  EXPECT_EQ(ReadAll(path), (Bytes{0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x42, 0xDB, 0xC0, 0xC0, 0x00, 0x43, 0xC0}));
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
