/*
 * Tests what an atomic write that a signal interrupts leaves in its folder. The fixture forks a
 * child that opens an AtomicFile on out.csv and writes 100000 bytes. The child reports through a
 * pipe and then waits for a signal, which the parent sends before reaping the child. Each case
 * then checks the folder listing and that out.csv still holds the "old" text from SetUp. The cases
 * cover unnamed temporaries, named ones removed by the installed handlers, and a killed writer's
 * stale temporary swept at the next write. They also cover an in-place copy into a hard-linked
 * file, and InstallTemporaryFileCleanup leaving other dispositions untouched.
 */
#include "export/temp_cleanup.h"
#include "export/atomic_file.h"
#include "test_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A writer is ended by a signal halfway through its output: what does it
// leave in the folder?
class InterruptedWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("korvel_interrupted_");
    path_ = dir_ / "out.csv";
    // Every interrupted case expects this content to survive unchanged.
    ASSERT_TRUE(WriteFileAtomically(path_.string(), "old").ok);
  }
  void TearDown() override {
    // The named-or-unnamed choice is process-wide state, so it is reset here for the tests that
    // follow.
    temp_files::ForceNamed(false);
    fs::remove_all(dir_);
  }

  // A child process opens path_, writes part of a new content and waits
  // there for `signal_number`. Returns how the child ended (waitpid status).
  int KillWriterMidway(bool named, bool install_cleanup, int signal_number) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      // A forked child inherits signal dispositions. These are set back to default so that only
      // install_cleanup decides whether a handler runs before the signal ends the child.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (install_cleanup) InstallTemporaryFileCleanup();
      temp_files::ForceNamed(named);
      AtomicFile file(path_.string());
      const bool ok = file.Open().ok && file.Write(std::string(100000, 'n')).ok;
      const char report = ok ? 'R' : 'E';
      // One byte tells the parent that the write is midway: 'R' if open and write succeeded, 'E'
      // otherwise. If the byte cannot be sent, the child exits with 3.
      if (::write(ready[1], &report, 1) != 1) ::_exit(3);
      // pause returns after any handled signal, so the loop keeps the child waiting until a signal
      // ends it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char report = 0;
    // The read is retried when a signal interrupts it. If the child dies before writing, the read
    // returns 0, report stays 0 and the expectation below fails.
    while (::read(ready[0], &report, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    EXPECT_EQ(report, 'R') << "the child could not start its write";
    // Kept so that a test can find the child's pid in the name of the temporary it left.
    last_child_ = child;
    ::kill(child, signal_number);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates a leftover file. With old set, its access and modification times go back an hour so
  // that it counts as stale.
  void Touch(const std::string& name, bool old) {
    std::ofstream(dir_ / name) << "left over";
    if (old) {
      const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), an_hour_ago, 0), 0) << name;
    }
  }

  fs::path dir_;
  fs::path path_;
  pid_t last_child_ = 0;
};

TEST_F(InterruptedWriteTest, AnUnnamedTemporaryDiesWithItsWriter) {
  // On a file system without O_TMPFILE support this open fails, and the test is skipped.
  const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "the test folder's file system has no unnamed files";
  ::close(probe);
  // No handlers needed, and even SIGKILL leaves nothing.
  for (int signal_number : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const int status = KillWriterMidway(false, false, signal_number);
    // The child must have been ended by the signal itself, not by an exit after handling it.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    // Only out.csv remains, because an unnamed temporary has no folder entry to leave behind.
    EXPECT_EQ(Files(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(Read(path_), "old");
  }
}

TEST_F(InterruptedWriteTest, TheHandlersRemoveANamedTemporaryAndTheSignalStillEndsTheProgram) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // Named temporary with handlers installed: the handler must remove it and then let the same
    // signal end the process, as WTERMSIG checks.
    const int status = KillWriterMidway(true, true, signal_number);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(Read(path_), "old");
  }
}

TEST_F(InterruptedWriteTest, ANamedTemporaryOfAnEndedWriterGoesAtTheNextWriteOnceStale) {
  // SIGKILL gives no handler a chance.
  ASSERT_TRUE(WIFSIGNALED(KillWriterMidway(true, true, SIGKILL)));
  std::vector<std::string> files = Files();
  // SIGKILL runs no handler, so the named temporary stays beside out.csv. It sorts first because
  // '.' comes before 'o'.
  ASSERT_EQ(files.size(), 2u);
  const std::string dead = ".korvel-" + std::to_string(last_child_) + "-";
  ASSERT_EQ(files.front().rfind(dead, 0), 0u) << files.front();
  const std::string killed = files.front();

  // getppid names a process that is still running, so its temporary must stay even though it is
  // old.
  const std::string alive = ".korvel-" + std::to_string(::getppid()) + "-Alive0";
  Touch(alive, true);
  Touch(dead + "Fresh0", false);  // may still be written from another machine
  Touch(dead + "abc", true);      // not a name of ours
  Touch(".korvel-x-abcdef", true);
  Touch("notes.txt", true);
  const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  // The killed child's temporary is backdated, making it the one stale file from a dead writer
  // that the next write should remove.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / killed).c_str(), an_hour_ago, 0), 0);

  temp_files::ForceNamed(true);
  ASSERT_TRUE(WriteFileAtomically(path_.string(), "new").ok);
  EXPECT_EQ(Read(path_), "new");
  // Every file except the killed writer's temporary is expected to remain.
  std::vector<std::string> expected = {alive, dead + "Fresh0", dead + "abc", ".korvel-x-abcdef", "notes.txt",
                                       "out.csv"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
}

// A hard-linked file is overwritten in place; a kill that arrives during
// the copy must not leave it half new, half old.
TEST_F(InterruptedWriteTest, AKillDuringAnInPlaceCopyWaitsForItsEnd) {
  // 64 MiB makes the copy last long enough for the signal to land during it.
  constexpr std::size_t kSize = 64u << 20;
  ASSERT_TRUE(WriteFileAtomically(path_.string(), std::string(kSize, 'o')).ok);
  // A second hard link makes the write go in place. other-name.csv then shows the same bytes as
  // out.csv.
  fs::create_hard_link(path_, dir_ / "other-name.csv");
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGTERM, SIG_DFL);
    ::_exit(WriteFileAtomically(path_.string(), std::string(kSize, 'n')).ok ? 0 : 1);
  }
  // Kill it the moment the first new byte shows in the target.
  const int target = ::open(path_.c_str(), O_RDONLY);
  char first = 'o';
  // Polls the first byte until it turns 'n', or until pread fails.
  while (first == 'o') {
    if (::pread(target, &first, 1, 0) != 1) break;
  }
  ::kill(child, SIGTERM);
  ::close(target);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Either the signal ended the child or the write finished first. Both are accepted, but in both
  // the content must be entirely new.
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  const std::string content = Read(dir_ / "other-name.csv");
  EXPECT_EQ(content.size(), kSize);
  EXPECT_EQ(content.find('o'), std::string::npos) << "old bytes left behind the new ones";
}

TEST(InstallTemporaryFileCleanup, LeavesHandlersOfOthersAndIgnoredSignalsAlone) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Three starting states: SIGTERM with its own handler, SIGHUP ignored and SIGINT at default.
    struct sigaction own {};
    own.sa_handler = [](int) {};
    ::sigaction(SIGTERM, &own, nullptr);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_DFL);
    InstallTemporaryFileCleanup();
    // Even after a second call, SIGTERM's own handler and SIGHUP's ignore must still be in place.
    InstallTemporaryFileCleanup();
    struct sigaction now {};
    // Each failed check sets one bit of the exit status, and the parent reads the bits back below.
    int failures = 0;
    ::sigaction(SIGTERM, nullptr, &now);
    if (now.sa_handler != own.sa_handler) failures |= 1;
    ::sigaction(SIGHUP, nullptr, &now);
    if (now.sa_handler != SIG_IGN) failures |= 2;
    ::sigaction(SIGINT, nullptr, &now);
    // SIGINT started at default, so it must now have a handler.
    if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) failures |= 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "another handler of SIGTERM was replaced";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "an ignored SIGHUP was handled";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "SIGINT got no handler";
}

}  // namespace
}  // namespace korvel
