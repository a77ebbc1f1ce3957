#include "input/files_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Small regular files come read whole, in the order asked; everything else
// is left to the loader: a pipe (never opened here), a file over the size,
// a missing one, and a file not wanted.
TEST(FilesAhead, ReadsSmallRegularFilesAndLeavesTheRest) {
  const fs::path dir = testing::FreshTestFolder("korvel_ahead_");
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string fifo = (dir / "pipe.kss").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool wanted;
    std::optional<std::string> bytes;  // none: left to the loader
  };
  std::vector<Case> cases = {
      {write("a.kss", "\xC0\x00" "abc\xC0"), true, "\xC0\x00" "abc\xC0"},
      {fifo, true, std::nullopt},
      {write("empty.kss", ""), true, ""},
      {write("large.kss", std::string(FilesAhead::kMaxBytes + 1, 'x')), true, std::nullopt},
      {(dir / "missing.kss").string(), true, std::nullopt},
      {write("b.csv", "not wanted"), false, std::nullopt},
      {write("limit.kss", std::string(FilesAhead::kMaxBytes, 'y')), true, std::string(FilesAhead::kMaxBytes, 'y')},
  };
  // More files than are read ahead at once, so that the reader waits.
  for (int i = 0; i < 3 * static_cast<int>(FilesAhead::kAhead); ++i) {
    const std::string text = "file " + std::to_string(i);
    cases.push_back({write("f" + std::to_string(i) + ".kss", text), true, text});
  }
  std::vector<FileEntry> entries;  // a list's captures are read ahead, its exports not
  for (const Case& c : cases) entries.push_back({c.path, c.wanted ? InputKind::kKiss : InputKind::kSatnogs});
  // A writer waits on the pipe until a reader opens it: only the loader, in
  // its turn, may do so, else the writer writes into a pipe closed at once.
  std::atomic<bool> writer_woken{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    writer_woken = true;
    if (fd >= 0) ::close(fd);
  });
  {
    FilesAhead ahead(entries);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::optional<std::vector<std::uint8_t>> got = ahead.Take(i);
      EXPECT_EQ(got.has_value(), cases[i].bytes.has_value()) << cases[i].path;
      if (got && cases[i].bytes) {
        EXPECT_EQ(std::string(got->begin(), got->end()), *cases[i].bytes) << cases[i].path;
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a wrongly woken writer has run by now
  EXPECT_FALSE(writer_woken) << "the pipe was opened ahead of the loader";
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
  writer.join();
  if (reader >= 0) ::close(reader);
  fs::remove_all(dir);
}

// A load that stops early leaves the reader waiting: it ends with the list.
TEST(FilesAhead, EndsWhileFilesAreLeftUnasked) {
  const fs::path dir = testing::FreshTestFolder("korvel_ahead_stop_");
  std::vector<FileEntry> entries;
  for (int i = 0; i < 100; ++i) {
    entries.push_back({(dir / ("f" + std::to_string(i))).string(), InputKind::kKiss});
    std::ofstream(entries.back().path) << i;
  }
  {
    FilesAhead ahead(entries);
    const auto first = ahead.Take(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::string(first->begin(), first->end()), "0");
    EXPECT_TRUE(ahead.Take(5).has_value()) << "files may be skipped";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel
