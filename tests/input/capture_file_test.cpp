#include "input/capture_file.h"

#include <gtest/gtest.h>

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

TEST(CaptureFile, AnExistingCaptureIsAppendedToNeverTruncated) {
  const auto dir = testing::FreshTestFolder("capture_file_");
  const auto path = dir / "cap.kss";
  std::ofstream(path, std::ios::binary) << "old";
  for (const char* text : {"one", "two"}) {
    CaptureFile capture(path.string());
    ASSERT_TRUE(capture.Open().ok);
    const std::string_view bytes(text);
    ASSERT_TRUE(capture.Append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}).ok);
  }
  const Bytes all = ReadAll(path);
  EXPECT_EQ(std::string(all.begin(), all.end()), "oldonetwo");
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
