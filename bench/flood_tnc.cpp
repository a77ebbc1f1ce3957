// A misbehaving TNC for bench/flood.sh, on the loopback interface only: it
// serves one connection KISS data frames of 75 bytes (beacons) at a steady
// rate, optionally after a burst of megabytes at once, then frames that are
// not data ("C0 01" and "DB C0" over and over) as fast as the socket takes
// them. It says what it did, with the time, in an events file the
// benchmark reads while it runs:
//
//   NAME UNIX_MS [KEY=VALUE ...]
//   port, connected, burst-sent, steady (first=N rate=R start_us=T: beacon
//   N + k is due (k + 1) / R seconds after T, a Unix time in microseconds,
//   and sent at most 5 ms later), second (every second), beacons-over,
//   junk-over, closed (the client went away), end
//
//   flood_tnc --events FILE [--rate N] [--beacon-seconds S] [--burst-bytes B]
//             [--junk-seconds S] [--tail-seconds S]
//
// After the non-data phase it goes on sending non-data frames for at most
// --tail-seconds (default 30), so that the receiver is stopped while the
// flood still runs; it ends once the receiver closes the connection, or
// when a receiver that stopped reading has not taken a beacon for a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::uint8_t kFend = 0xC0;
constexpr std::uint8_t kFesc = 0xDB;

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t UnixUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::FILE* events = nullptr;

void Event(const char* name, const std::string& rest = {}) {
  std::fprintf(events, "%s %lld%s%s\n", name, static_cast<long long>(UnixMs()), rest.empty() ? "" : " ",
               rest.c_str());
  std::fflush(events);
}

// Beacon n as the TNC serves it: the AX.25 header of "KORVL>CQ" (UI, no
// layer 3), the number as the on-board time so that every beacon differs,
// and bytes that vary with the number and the position, FEND and FESC among
// them; escaped, between FENDs.
void AppendBeacon(std::uint32_t n, std::vector<std::uint8_t>& out) {
  static constexpr std::uint8_t kHeader[16] = {0x86, 0xa2, 0x40, 0x40, 0x40, 0x40, 0xe0, 0x96,
                                               0x9e, 0xa4, 0xac, 0x98, 0x40, 0xe1, 0x03, 0xf0};
  std::uint8_t beacon[74];
  std::memcpy(beacon, kHeader, sizeof kHeader);
  for (int k = 17; k <= 74; ++k) {
    beacon[k - 1] = static_cast<std::uint8_t>((n * 37u + static_cast<std::uint32_t>(k) * 11u + (n * k) % 7u) % 256u);
  }
  for (int i = 0; i < 4; ++i) beacon[20 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  out.push_back(kFend);
  out.push_back(0x00);  // data, port 0
  for (const std::uint8_t byte : beacon) {
    if (byte == kFend) {
      out.push_back(kFesc);
      out.push_back(0xDC);
    } else if (byte == kFesc) {
      out.push_back(kFesc);
      out.push_back(0xDD);
    } else {
      out.push_back(byte);
    }
  }
  out.push_back(kFend);
}

// Waits until the socket takes more, at most until `deadline` (none: no
// limit). False when the deadline passed.
bool WaitWritable(int fd, const Steady::time_point* deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != nullptr) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(left);
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the send says what is wrong
  }
}

enum class Sent { kAll, kDeadline, kClosed };

// Sends all of `bytes`, or as much as the socket takes before `deadline`
// (null: all, however long it takes); `sent` counts what went.
Sent Send(int fd, const std::uint8_t* bytes, std::size_t size, const Steady::time_point* deadline,
          std::size_t& sent) {
  sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!WaitWritable(fd, deadline)) return Sent::kDeadline;
      continue;
    }
    return Sent::kClosed;
  }
  return Sent::kAll;
}

struct Options {
  std::string events;
  double rate = 2000;
  double beacon_seconds = 60;
  std::size_t burst_bytes = 0;
  double junk_seconds = 60;
  double tail_seconds = 30;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--events") o.events = value;
    else if (name == "--rate") o.rate = std::stod(value);
    else if (name == "--beacon-seconds") o.beacon_seconds = std::stod(value);
    else if (name == "--burst-bytes") o.burst_bytes = std::stoull(value);
    else if (name == "--junk-seconds") o.junk_seconds = std::stod(value);
    else if (name == "--tail-seconds") o.tail_seconds = std::stod(value);
    else return false;
  }
  return argc % 2 == 1 && !o.events.empty();
}

std::chrono::nanoseconds Seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: flood_tnc --events FILE [--rate N] [--beacon-seconds S] [--burst-bytes B] "
                 "[--junk-seconds S] [--tail-seconds S]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  events = std::fopen(options.events.c_str(), "a");
  if (events == nullptr) {
    std::perror(options.events.c_str());
    return 1;
  }

  // A port the kernel picks on 127.0.0.1: never one taken, never off this machine.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 1) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("flood_tnc: listen");
    return 1;
  }
  Event("port", std::to_string(ntohs(address.sin_port)));
  const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    std::perror("flood_tnc: accept");
    return 1;
  }
  ::close(server);  // one receiver; a reconnection is refused
  Event("connected");

  std::uint32_t beacons = 0;
  std::uint64_t beacon_bytes = 0, junk_bytes = 0;
  bool closed = false;
  const auto close_with = [&](const char* phase) {
    closed = true;
    Event("closed", std::string("phase=") + phase + " beacons=" + std::to_string(beacons) +
                        " junk_bytes=" + std::to_string(junk_bytes));
  };

  std::vector<std::uint8_t> out;
  std::size_t sent = 0;
  // Beacons go out whole, however long the receiver takes; one that reads
  // nothing more for a minute is given up.
  const auto stalled = [&](const std::uint8_t* bytes, std::size_t size) {
    const auto limit = Steady::now() + std::chrono::minutes(1);
    return Send(client, bytes, size, &limit, sent) != Sent::kAll;
  };
  if (options.burst_bytes > 0) {
    while (out.size() < options.burst_bytes) AppendBeacon(beacons++, out);
    if (stalled(out.data(), out.size())) close_with("burst");
    beacon_bytes += sent;
    if (!closed) {
      Event("burst-sent", "beacons=" + std::to_string(beacons) + " bytes=" + std::to_string(out.size()));
    }
  }

  // The steady flood: every 5 ms the beacons due by then, whole.
  const auto start = Steady::now();
  const auto beacons_end = start + Seconds(options.beacon_seconds);
  const std::uint32_t first_steady = beacons;
  Event("steady", "first=" + std::to_string(first_steady) + " rate=" + std::to_string(options.rate) +
                      " start_us=" + std::to_string(UnixUs()));
  auto next_second = start + std::chrono::seconds(1);
  while (!closed && Steady::now() < beacons_end) {
    const auto now = Steady::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const auto due = first_steady + static_cast<std::uint32_t>(elapsed * options.rate);
    out.clear();
    while (beacons < due) AppendBeacon(beacons++, out);
    if (!out.empty() && stalled(out.data(), out.size())) close_with("beacons");
    beacon_bytes += sent;
    if (Steady::now() >= next_second) {
      Event("second", "phase=beacons beacons=" + std::to_string(beacons));
      next_second += std::chrono::seconds(1);
    }
    ::usleep(5000);
  }
  if (!closed) {
    Event("beacons-over", "beacons=" + std::to_string(beacons) + " bytes=" + std::to_string(beacon_bytes));
  }

  // Frames that are no data, as fast as the socket takes them: command 1
  // frames of one byte, then FESC cut off by FEND (a frame of one bad
  // escape, command 0xDB).
  std::vector<std::uint8_t> junk(1 << 16);
  for (std::size_t i = 0; i + 1 < junk.size(); i += 2) {
    const bool first_half = i < junk.size() / 2;
    junk[i] = first_half ? kFend : kFesc;
    junk[i + 1] = first_half ? 0x01 : kFend;
  }
  std::size_t position = 0;  // in the pattern: a partial send goes on where it stopped
  const auto junk_start = Steady::now();
  const auto junk_end = junk_start + Seconds(options.junk_seconds);
  const auto tail_end = junk_end + Seconds(options.tail_seconds);
  next_second = junk_start + std::chrono::seconds(1);
  bool junk_over = false;
  while (!closed) {
    const auto now = Steady::now();
    if (!junk_over && now >= junk_end) {
      junk_over = true;
      Event("junk-over", "junk_bytes=" + std::to_string(junk_bytes));
    }
    if (now >= tail_end) break;
    const auto deadline = std::min(next_second, junk_over ? tail_end : junk_end);
    const Sent result = Send(client, junk.data() + position, junk.size() - position, &deadline, sent);
    junk_bytes += sent;
    position = (position + sent) % junk.size();
    if (result == Sent::kClosed) close_with(junk_over ? "tail" : "junk");
    if (Steady::now() >= next_second) {
      Event("second", std::string("phase=") + (junk_over ? "tail" : "junk") + " junk_bytes=" +
                          std::to_string(junk_bytes));
      next_second += std::chrono::seconds(1);
    }
  }
  Event("end", "beacons=" + std::to_string(beacons) + " beacon_bytes=" + std::to_string(beacon_bytes) +
                   " junk_bytes=" + std::to_string(junk_bytes));
  ::close(client);
  return 0;
}
