#include "input/tnc_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace korvel {

namespace {

bool HostCharacter(char c, bool bracketed) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '.' || c == '-' || c == '_') return true;
  return bracketed && (c == ':' || c == '%');
}

struct AddressList {
  addrinfo* first = nullptr;
  ~AddressList() {
    if (first != nullptr) ::freeaddrinfo(first);
  }
};

int Resolve(const TncAddress& address, addrinfo** list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string port = std::to_string(address.port);
  return ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, list);
}

// A name lookup on a thread of its own: the resolver may take as long as it
// likes (a slow or unreachable name server), a stop does not wait for it.
// Whoever finishes last, the lookup or the one who asked, frees the answer.
class Lookup {
 public:
  static std::shared_ptr<Lookup> Start(const TncAddress& address) {
    auto lookup = std::shared_ptr<Lookup>(new Lookup);
    if (::pipe2(lookup->done_, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    std::thread([lookup, address] {
      addrinfo* list = nullptr;
      const int result = Resolve(address, &list);
      const int error = errno;
      std::lock_guard lock(lookup->mutex_);
      lookup->result_ = result;
      lookup->error_ = error;
      lookup->list_.first = list;
      const char byte = 0;
      [[maybe_unused]] const ssize_t n = ::write(lookup->done_[1], &byte, 1);
    }).detach();
    return lookup;
  }
  ~Lookup() {
    for (const int fd : done_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int DoneDescriptor() const { return done_[0]; }
  // Once DoneDescriptor is readable: the getaddrinfo result, and the list
  // handed over.
  int Result(AddressList& list, int& error) {
    std::lock_guard lock(mutex_);
    list.first = std::exchange(list_.first, nullptr);
    error = error_;
    return result_;
  }

 private:
  Lookup() = default;
  std::mutex mutex_;
  int done_[2] = {-1, -1};
  int result_ = 0;
  int error_ = 0;
  AddressList list_;
};

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Waits `ms` (negative: without end) for `events` on `fd` (none when
// negative) or for `stop_fd` to become readable, which wins when both are.
enum class Wait { kReady, kStop, kTimeout };
Wait WaitFor(int fd, short events, int stop_fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p[2] = {{stop_fd, POLLIN, 0}, {fd, events, 0}};
    int timeout = -1;
    if (ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    const int n = ::poll(p, fd >= 0 ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kStop;  // cannot wait any more: end rather than spin
    }
    if (p[0].revents != 0) return Wait::kStop;
    if (n > 0) return Wait::kReady;
    if (timeout == 0) return Wait::kTimeout;
  }
}

struct Attempt {
  bool stopped = false;
  std::string reason;  // empty: connected
};

Attempt Connect(const TncAddress& address, Socket& socket, int stop_fd, int timeout_ms) {
  AddressList list;
  const auto lookup = Lookup::Start(address);
  if (!lookup) return {false, std::strerror(errno)};
  if (WaitFor(lookup->DoneDescriptor(), POLLIN, stop_fd, -1) == Wait::kStop) return {true, {}};
  int lookup_error = 0;
  const int resolved = lookup->Result(list, lookup_error);
  if (resolved != 0) {
    return {false, resolved == EAI_SYSTEM ? std::strerror(lookup_error) : ::gai_strerror(resolved)};
  }
  std::string reason = "no address";
  for (const addrinfo* a = list.first; a != nullptr; a = a->ai_next) {
    socket.Reset(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (socket.fd() < 0) {
      reason = std::strerror(errno);
      continue;
    }
    if (::connect(socket.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        reason = std::strerror(errno);
        continue;
      }
      const Wait wait = WaitFor(socket.fd(), POLLOUT, stop_fd, timeout_ms);
      if (wait == Wait::kStop) return {true, {}};
      if (wait == Wait::kTimeout) {
        reason = std::strerror(ETIMEDOUT);
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error != 0) {
        reason = std::strerror(error);
        continue;
      }
    }
    EnableKeepAlive(socket.fd());
    return {};
  }
  socket.Close();
  return {false, reason};
}

}  // namespace

std::string TncAddress::Text() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

namespace {

bool AllOf(std::string_view text, bool (*accepted)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), accepted);
}
bool DecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool HexDigit(char c) { return DecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A host meant as an IPv4 address: its last label a number (decimal, or
// hex after 0x), which no name's top-level label is. The resolver would
// read the shorthands (1.2.3 as 1.2.0.3, 2130706433, 0x7f.1 as 127.0.0.1)
// or ask the name servers about the rest, again on every retry.
bool LooksLikeIpv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string_view last = host.substr(host.rfind('.') + 1);
  if (AllOf(last, DecimalDigit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         (last.size() == 2 || AllOf(last.substr(2), HexDigit));
}

}  // namespace

std::string ParseTncHost(std::string_view text, std::string& host, bool bare_ipv6) {
  const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = text.substr(1, text.size() - 2);
  if (text.empty()) return "no host: HOST:PORT is wanted, as localhost:8001";
  const bool ipv6 = text.find(':') != std::string_view::npos;
  if (ipv6 && !bracketed && !bare_ipv6) return "an IPv6 address is written in brackets, as [::1]:8001";
  for (const char c : text) {
    if (!HostCharacter(c, bracketed || ipv6)) return "not a host name or address: " + std::string(text);
  }
  const std::string candidate(text);
  if (bracketed || ipv6) {
    // The scope (fe80::1%eth0) is the resolver's to read.
    const std::string address = candidate.substr(0, candidate.find('%'));
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return "not an IPv6 address: " + candidate;
  } else if (LooksLikeIpv4(text)) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, candidate.c_str(), &parsed) != 1) {
      return "not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): " + candidate;
    }
  }
  host = candidate;
  return {};
}

std::string ParseTncAddress(std::string_view text, TncAddress& address) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return "no port: HOST:PORT is wanted, as localhost:8001";
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  std::string parsed_host;
  if (std::string complaint = ParseTncHost(host, parsed_host, false); !complaint.empty()) return complaint;
  if (port.empty()) return "no port: HOST:PORT is wanted, as localhost:8001";
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535 ||
      port.front() < '0' || port.front() > '9') {
    return "not a port from 1 to 65535: " + std::string(port);
  }
  address.host = std::move(parsed_host);
  address.port = static_cast<std::uint16_t>(value);
  return {};
}

std::optional<std::string> UnknownHost(const TncAddress& address) {
  AddressList list;
  const int resolved = Resolve(address, &list.first);
  if (resolved == EAI_NONAME || resolved == EAI_FAMILY
#ifdef EAI_NODATA
      || resolved == EAI_NODATA
#endif
  ) {
    return address.host + ": " + ::gai_strerror(resolved);
  }
  return std::nullopt;
}

bool EnableKeepAlive(int fd) {
  const int on = 1, idle = 20, interval = 5, count = 4;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

std::uint64_t HostClockMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

void RunTncClient(const TncAddress& address, TncReception& reception, TncClientObserver& observer,
                  int stop_fd, const TncClientOptions& options) {
  const auto clock = options.clock_ms != nullptr ? options.clock_ms : &HostClockMs;
  static constexpr std::size_t kReadSize = 1 << 16;
  std::vector<std::uint8_t> buffer(kReadSize);
  Socket socket;
  // One read: false when the connection is over (`reason` says why) or the
  // reception should end (`reason` empty).
  std::size_t last_read = 0;  // bytes of the last read
  const auto read_once = [&](std::string& reason, bool& more, std::size_t most = std::size_t{1} << 16) {
    const ssize_t n = ::read(socket.fd(), buffer.data(), std::min(most, buffer.size()));
    more = false;
    last_read = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      reason = "closed by the TNC";
      return false;
    }
    reception.Received({buffer.data(), static_cast<std::size_t>(n)}, clock());
    more = true;
    return observer.AfterRead() && !reception.Done();
  };
  for (;;) {
    const Attempt attempt = Connect(address, socket, stop_fd, options.connect_timeout_ms);
    if (attempt.stopped) return reception.End();
    std::string reason = attempt.reason;
    const bool connected = reason.empty();
    if (connected) {
      reception.Connected(clock());
      observer.Connected();
      for (;;) {
        const Wait wait = WaitFor(socket.fd(), POLLIN, stop_fd, -1);
        bool more = false;
        if (wait == Wait::kStop) {
          // What the TNC has sent until now is read before the end, and no
          // more: a TNC that sends without a pause would keep it going. Nor
          // for longer than the options allow (kStopReadingMs): megabytes of a flood waiting in
          // the socket, each read captured and synced, would hold the stop
          // for seconds; what is left is counted.
          int pending = 0;
          if (::ioctl(socket.fd(), FIONREAD, &pending) != 0) pending = 0;
          std::uint64_t left = static_cast<std::uint64_t>(std::max(pending, 0));
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.stop_reading_ms);
          while (left > 0 && std::chrono::steady_clock::now() < deadline && Readable(socket.fd())) {
            const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadSize));
            if (!read_once(reason, more, most) || !more) break;
            left -= std::min<std::uint64_t>(left, last_read);
          }
          if (reason.empty() && !reception.Done()) reception.LeftUnread(left);
          return reception.End();
        }
        if (!read_once(reason, more)) break;
      }
      if (reason.empty()) return reception.End();  // done, or the observer ended it
      socket.Close();
    }
    const int retry = reception.Lost(clock());
    observer.Down(reason, connected, retry);
    if (WaitFor(-1, 0, stop_fd, retry * options.ms_per_retry_second) == Wait::kStop) return reception.End();
  }
}

}  // namespace korvel
