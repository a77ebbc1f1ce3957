#include "export/temp_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>

namespace korvel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kPrefix[] = ".korvel-";
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
constexpr std::size_t kTailSize = 6;
constexpr char kTailCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::time_t kStaleSeconds = 10 * 60;

// The table the handlers read. A slot is free (-1), being filled (-2) or
// holds a folder descriptor and a name; a handler may run on any thread at
// any moment, so slots change only by atomic steps and the name is complete
// before the folder is published.
constexpr int kFree = -1;
constexpr int kFilling = -2;
constexpr std::size_t kNameSize = 32;
struct Slot {
  std::atomic<int> dir{kFree};
  char name[kNameSize] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free slots");
Slot g_slots[64];

std::atomic<bool> g_force_named{false};

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  for (Slot& slot : g_slots) {
    const int dir = slot.dir.load(std::memory_order_acquire);
    if (dir >= 0) ::unlinkat(dir, slot.name, 0);
  }
  DieOfSignal(signal_number);
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process id in a name ".korvel-PID-XXXXXX", or 0 for any other name.
pid_t OwnerOf(std::string_view name) {
  if (name.size() < kPrefixSize + 2 + kTailSize || name.substr(0, kPrefixSize) != kPrefix) return 0;
  const std::string_view pid = name.substr(kPrefixSize, name.size() - kPrefixSize - 1 - kTailSize);
  const std::string_view tail = name.substr(name.size() - kTailSize);
  if (name[name.size() - kTailSize - 1] != '-' || !AllDigits(pid) || pid.size() > 9) return 0;
  for (char c : tail) {
    if (c == '\0' || std::strchr(kTailCharacters, c) == nullptr) return 0;
  }
  pid_t value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

void DieOfSignal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // only if the signal did not end the program
}

void InstallTemporaryFileCleanup() {
  for (int signal_number : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

namespace temp_files {

std::string NewName() {
  unsigned char random[kTailSize] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy yet (early boot): the clock and a counter still make the
    // names differ; a clash only costs another try.
    static std::atomic<unsigned> counter{0};
    const auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const unsigned long long mixed = ticks * 0x9E3779B97F4A7C15ull + counter.fetch_add(1);
    for (std::size_t i = 0; i < kTailSize; ++i) random[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  std::string name = kPrefix + std::to_string(::getpid()) + "-";
  for (unsigned char r : random) name += kTailCharacters[r % (sizeof kTailCharacters - 1)];
  return name;
}

int Register(int dir, const std::string& name) {
  if (dir < 0 || name.size() >= kNameSize) return -1;
  for (std::size_t i = 0; i < std::size(g_slots); ++i) {
    int expected = kFree;
    if (!g_slots[i].dir.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
    std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
    g_slots[i].dir.store(dir, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < std::size(g_slots)) {
    g_slots[slot].dir.store(kFree, std::memory_order_release);
  }
}

void RemoveStale(int dir) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return;
  }
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t owner = OwnerOf(entry->d_name);
    if (owner <= 0 || owner == ::getpid()) continue;
    struct stat info {};
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) continue;
    if (now - info.st_mtime < kStaleSeconds) continue;
    // A process we may not signal (EPERM) still runs.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(folder);
}

void ForceNamed(bool force) { g_force_named.store(force); }
bool NamedForced() { return g_force_named.load(); }

}  // namespace temp_files
}  // namespace korvel
