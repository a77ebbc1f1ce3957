// A KISS server for the live tests, on 127.0.0.1 and a port the system
// picks: the test sends what a TNC would, when it likes.
#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "input/tnc_client.h"

namespace korvel::testing {

inline constexpr auto kPatience = std::chrono::seconds(20);

// A KISS server on 127.0.0.1, on a port the system picks.
class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Server() {
    CloseConnection();
    if (listener_ >= 0) ::close(listener_);
  }
  TncAddress Address() const { return {"127.0.0.1", port_}; }
  void StopListening() {
    ::close(listener_);
    listener_ = -1;
  }
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) return false;
    CloseConnection();
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  void Send(std::span<const std::uint8_t> bytes) {
    ASSERT_EQ(::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // One send, false once the peer is gone.
  bool TrySend(std::span<const std::uint8_t> bytes) {
    return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
  }
  void CloseConnection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }
  // Until the peer has acknowledged all that was sent: it lies in the
  // client's socket, ready to read.
  bool WaitUntilAcknowledged() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int unacknowledged = 0;
    while (::ioctl(connection_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return unacknowledged == 0;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace korvel::testing
