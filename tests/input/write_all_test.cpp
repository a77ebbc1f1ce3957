#include "input/write_all.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace korvel {
namespace {

std::atomic<int> signals_seen{0};
extern "C" void CountSignal(int) { ++signals_seen; }

// Signals without SA_RESTART cut a blocked write() short, or fail it with
// EINTR when it had taken nothing yet: the writer still gets every byte
// out, in order.
TEST(WriteAll, SignalsDuringTheWriteLoseNothing) {
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);

  const pthread_t writer = ::pthread_self();
  std::atomic<bool> done{false};
  std::string received;
  // The reader starts only after a few signals, so that they find the
  // writer blocked on a full pipe.
  std::thread reader([&] {
    for (int k = 0; k < 5 && !done; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::pthread_kill(writer, SIGUSR1);
    }
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const bool ok = WriteAll(fds[1], bytes);
  const int error = errno;
  done = true;
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &before, nullptr);

  EXPECT_TRUE(ok) << std::strerror(error);
  EXPECT_GT(signals_seen.load(), 0);
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, FailsWithTheErrorOfTheWrite) {
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe is to fail with EPIPE, not end the test
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_GE(read_only, 0);
  const struct {
    const char* name;
    int fd;
    int error;
  } cases[] = {
      {"a full disk", full, ENOSPC},
      {"a descriptor open for reading", read_only, EBADF},
      {"a pipe nobody reads", pipe_fds[1], EPIPE},
      {"no descriptor", -1, EBADF},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(WriteAll(c.fd, "bytes")) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    errno = 0;
    EXPECT_TRUE(WriteAll(c.fd, "")) << c.name << ": nothing to write is no write";
  }
  ::close(full);
  ::close(read_only);
  ::close(pipe_fds[1]);
  ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace korvel
