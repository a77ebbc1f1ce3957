// A KISS TCP client on POSIX sockets and poll: connects to the TNC, hands
// what it reads to a TncReception, and reconnects after the waits the
// reception gives until it is stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/tnc_reception.h"

namespace korvel {

struct TncAddress {
  std::string host;  // a name, an IPv4 address or an IPv6 address without brackets
  std::uint16_t port = 0;
  // "host:port", an IPv6 address in brackets: "[::1]:8001".
  std::string Text() const;
};

// A TNC's host: a name, an IPv4 address written whole as four numbers
// (a host whose last label is a number is meant as one: 1.2.3, 2130706433
// or 256.1.1.1 are refused, never looked up), or an IPv6 address in
// brackets, or with `bare_ipv6` without them too. `host` gets it without
// brackets. Returns the complaint, empty when the text is fine.
std::string ParseTncHost(std::string_view text, std::string& host, bool bare_ipv6);

// "HOST:PORT" ("[IPV6]:PORT"), the host as ParseTncHost takes it, the port
// decimal, 1 to 65535. Returns the complaint, empty when the text is fine.
std::string ParseTncAddress(std::string_view text, TncAddress& address);

// The complaint when the host cannot be an address at all (the resolver
// says the name does not exist), nothing otherwise: a resolver that cannot
// answer now is a failure to retry, not a wrong host.
std::optional<std::string> UnknownHost(const TncAddress& address);

// A link that goes silent is found dead by TCP keepalive: probes after 20 s
// of silence, every 5 s, four unanswered ones end it (about 40 s).
bool EnableKeepAlive(int fd);

// Told of the client's progress; every call comes between two reads.
class TncClientObserver {
 public:
  virtual ~TncClientObserver() = default;
  virtual void Connected() {}
  // `was_connected`: an established connection was lost; otherwise an
  // attempt failed. The next attempt follows in `retry_seconds`.
  virtual void Down(const std::string& /*reason*/, bool /*was_connected*/, int /*retry_seconds*/) {}
  // After each read handed to the reception: false ends the client.
  virtual bool AfterRead() { return true; }
};

// How long a stop goes on reading what the TNC had sent before it.
inline constexpr int kStopReadingMs = 25;

struct TncClientOptions {
  int connect_timeout_ms = 10000;
  int ms_per_retry_second = 1000;  // tests shorten the waits
  std::uint64_t (*clock_ms)() = nullptr;  // null: the host's clock, ms since 1970 UTC
  int stop_reading_ms = kStopReadingMs;
};

// Runs until `stop_fd` becomes readable (what the TNC has sent until then
// is read and handed over first, for at most kStopReadingMs), the reception
// is done, or the observer's AfterRead says so. The frame in progress at the
// end is dropped.
void RunTncClient(const TncAddress& address, TncReception& reception, TncClientObserver& observer,
                  int stop_fd, const TncClientOptions& options = {});

// Milliseconds since 1970 UTC by the host's clock.
std::uint64_t HostClockMs();

}  // namespace korvel
