#include "app/stream_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace korvel {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }
  // Everything until the end, on a thread of its own.
  void ReadAllInto(std::string& text) {
    reader_ = std::thread([this, &text] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    });
  }
  void JoinReader() {
    if (reader_.joinable()) reader_.join();
  }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
  std::thread reader_;
};

// Lines numbered in `from`..`to`, of sizes that do not divide the pieces.
std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += std::to_string(i) + ";" + std::string(static_cast<std::size_t>(i % 97), 'x') + "\r\n";
  return text;
}

void WaitUntilWritten(StreamWriter& writer) {
  while (!writer.WaitWritten(1s)) {
  }
}

// Text the reader does not take goes to memory, then past the bound to the
// temporary file, then, once the reader has caught up, to memory again:
// the reader gets all of it in the order written, and no Write waits for
// it (else this test would hang before the reader starts).
TEST(StreamWriter, KeepsOrderThroughMemoryAndTemporaryFile) {
  Pipe pipe;
  StreamWriter writer(pipe.Write(), "the pipe");
  int failures = 0;
  ASSERT_TRUE(writer.Start([&] { ++failures; }).ok);
  std::string sent;
  int line = 0;
  while (sent.size() < 3 * StreamWriter::kMemoryBytes) {
    const std::string text = Lines(line, line + 1 + line % 500);
    line += 1 + line % 500;
    ASSERT_TRUE(writer.Write(text));
    sent += text;
  }
  EXPECT_GT(writer.Waiting(), 2 * StreamWriter::kMemoryBytes);
  std::string got;
  pipe.ReadAllInto(got);
  for (int round = 0; round < 200; ++round) {
    const std::string text = Lines(line, line + 50);
    line += 50;
    ASSERT_TRUE(writer.Write(text));
    sent += text;
    std::this_thread::sleep_for(1ms);
  }
  writer.Close();
  WaitUntilWritten(writer);
  pipe.CloseWrite();
  pipe.JoinReader();
  EXPECT_FALSE(writer.Failed()) << writer.Message();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(writer.Waiting(), 0U);
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

// A reader that went away: one failure, told once, and nothing taken after.
TEST(StreamWriter, ReaderGoneFailsOnce) {
  Pipe pipe;
  pipe.CloseRead();
  StreamWriter writer(pipe.Write(), "standard output");
  std::atomic<int> failures = 0;
  ASSERT_TRUE(writer.Start([&] { ++failures; }).ok);
  writer.Write("time;value\r\n");
  writer.Close();
  WaitUntilWritten(writer);
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(writer.Message(), "standard output could not be written: Broken pipe");
  EXPECT_FALSE(writer.Write("more\r\n"));
  EXPECT_EQ(failures.load(), 1);
}

// The owner learns that the reader takes nothing, and then that it took all.
TEST(StreamWriter, WaitWrittenTellsAStalledReader) {
  Pipe pipe;
  StreamWriter writer(pipe.Write(), "the pipe");
  ASSERT_TRUE(writer.Start({}).ok);
  const std::string text = Lines(0, 20000);
  ASSERT_TRUE(writer.Write(text));
  writer.Close();
  EXPECT_FALSE(writer.WaitWritten(200ms));
  EXPECT_GT(writer.Waiting(), 0U);
  std::string got;
  pipe.ReadAllInto(got);
  WaitUntilWritten(writer);
  pipe.CloseWrite();
  pipe.JoinReader();
  EXPECT_TRUE(got == text);
}

// A reader that takes a little now and then keeps WaitWritten going; a
// stop that must end bounds the whole wait, and what is left is told.
TEST(StreamWriter, WaitWrittenUntilEndsAtItsDeadlineWhileTheReaderTrickles) {
  Pipe pipe;
  StreamWriter writer(pipe.Write(), "the pipe");
  ASSERT_TRUE(writer.Start({}).ok);
  const std::string text = Lines(0, 20000);
  ASSERT_TRUE(writer.Write(text));
  writer.Close();
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    char buffer[512];
    while (trickling && ::read(pipe.Read(), buffer, sizeof buffer) > 0) std::this_thread::sleep_for(20ms);
  });
  EXPECT_FALSE(writer.WaitWrittenUntil(std::chrono::steady_clock::now() + 300ms));
  EXPECT_GT(writer.Waiting(), 0U);
  trickling = false;
  trickle.join();
  std::string got;
  pipe.ReadAllInto(got);
  EXPECT_TRUE(writer.WaitWrittenUntil(std::chrono::steady_clock::now() + 60s));
  pipe.CloseWrite();
  pipe.JoinReader();
}

// A file that takes only part of a write (here the file size limit, as a
// full disk would) is cut back: it keeps the whole lines it had.
TEST(StreamWriter, AFileThatTakesPartOfAWriteKeepsWholeLines) {
  char name[] = "/tmp/korvel_stream_writer_XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  const std::string first = Lines(0, 10);
  ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = before;
  limit.rlim_cur = first.size() + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  StreamWriter writer(fd, "the file");
  ASSERT_TRUE(writer.Start({}).ok);
  EXPECT_FALSE(writer.Write(Lines(10, 100)));
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(writer.Message(), "the file could not be written: " + std::string(std::strerror(EFBIG)));
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(first.size()));
  ::close(fd);
}

}  // namespace
}  // namespace korvel
