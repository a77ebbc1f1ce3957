// Stops korvel-batch for bench/flood.sh and times it to the millisecond: a
// shell's own forks under a flood take tens of milliseconds, more than the
// stop it would measure. DELAY_MS after the events file of bench/flood_tnc
// names EVENT it reads how many bytes wait unread in the receiver's socket
// (the connection to PORT on 127.0.0.1), sends SIGNAL, and with --second
// another signal GAP_MS later if the process still runs; it times each
// until the process has ended, through a pidfd (the process needs not be
// its child).
//
//   flood_stop --pid PID --events FILE --on EVENT --port PORT --signal INT|TERM
//              [--delay-ms 0] [--second INT|TERM] [--gap-ms 20] [--wait-seconds 300]
//              [--limit-seconds 30]
//
// Prints one line: unread=BYTES first_ms=MS second_ms=MS|none ended=1|0.
// Exit status 0; 1 when the process did not end within --limit-seconds; 3
// when it ended before the event.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include "flood_events.h"

namespace {

using Steady = std::chrono::steady_clock;


// The receive queue of the established connection to 127.0.0.1:PORT, from
// /proc/net/tcp; -1 when there is none.
long long UnreadBytes(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto colon = remote.find(':');
    if (colon == std::string::npos || state != "01") continue;
    if (std::stoi(remote.substr(colon + 1), nullptr, 16) != port) continue;
    return std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

int SignalNumber(const std::string& name) {
  if (name == "INT") return SIGINT;
  if (name == "TERM") return SIGTERM;
  return 0;
}

// Whether the process has ended within `ms` (negative: none, at once).
bool Ended(int pidfd, int ms) {
  pollfd p{pidfd, POLLIN, 0};
  const auto end = Steady::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
    const int n = ::poll(&p, 1, ms < 0 ? 0 : static_cast<int>(std::max<long long>(left, 0)));
    if (n > 0) return true;
    if (n == 0) return false;
  }
}

double MsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int pid = 0, port = 0, delay_ms = 0, gap_ms = 20, wait_seconds = 300, limit_seconds = 30;
  std::string events, on, first_name, second_name;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--pid") pid = std::stoi(value);
    else if (name == "--events") events = value;
    else if (name == "--on") on = value;
    else if (name == "--port") port = std::stoi(value);
    else if (name == "--signal") first_name = value;
    else if (name == "--second") second_name = value;
    else if (name == "--delay-ms") delay_ms = std::stoi(value);
    else if (name == "--gap-ms") gap_ms = std::stoi(value);
    else if (name == "--wait-seconds") wait_seconds = std::stoi(value);
    else if (name == "--limit-seconds") limit_seconds = std::stoi(value);
    else pid = 0;
  }
  const int first = SignalNumber(first_name);
  const int second = second_name.empty() ? -1 : SignalNumber(second_name);
  if (argc % 2 == 0 || pid <= 0 || events.empty() || on.empty() || first == 0 || second == 0) {
    std::fprintf(stderr,
                 "usage: flood_stop --pid PID --events FILE --on EVENT --port PORT --signal INT|TERM "
                 "[--delay-ms 0] [--second INT|TERM] [--gap-ms 20] [--wait-seconds 300] [--limit-seconds 30]\n");
    return 2;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    std::perror("flood_stop: pidfd_open");
    return 3;
  }
  const auto waiting = Steady::now();
  while (!EventSeen(events, on)) {
    if (Ended(pidfd, 1)) {
      std::printf("unread=-1 first_ms=-1 second_ms=none ended=1\n");
      return 3;
    }
    if (Steady::now() - waiting > std::chrono::seconds(wait_seconds)) break;
  }
  if (delay_ms > 0 && Ended(pidfd, delay_ms)) {
    std::printf("unread=-1 first_ms=-1 second_ms=none ended=1\n");
    return 3;
  }
  const long long unread = UnreadBytes(port);
  const auto start = Steady::now();
  ::syscall(SYS_pidfd_send_signal, pidfd, first, nullptr, 0);
  double first_ms = -1;
  std::string second_ms = "none";
  bool ended = false;
  if (second > 0 && Ended(pidfd, gap_ms)) {
    first_ms = MsSince(start);
    ended = true;
  } else if (second > 0) {
    const auto again = Steady::now();
    ::syscall(SYS_pidfd_send_signal, pidfd, second, nullptr, 0);
    ended = Ended(pidfd, limit_seconds * 1000);
    first_ms = MsSince(start);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", MsSince(again));
    second_ms = text;
  } else {
    ended = Ended(pidfd, limit_seconds * 1000);
    first_ms = MsSince(start);
  }
  std::printf("unread=%lld first_ms=%.1f second_ms=%s ended=%d\n", unread, first_ms, second_ms.c_str(), ended ? 1 : 0);
  return ended ? 0 : 1;
}
