// The state of the TNC link as both programs tell it: one set of texts.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

enum class LinkState { kConnecting, kConnected, kDown, kEnded };

struct LinkStatus {
  LinkState state = LinkState::kConnecting;
  std::string address;       // "host:port", "[::1]:8001"
  std::string capture_path;  // empty: nothing captured
  std::uint64_t beacons = 0;
  // kDown: why (as the system says it), whether an established connection
  // was lost (else an attempt failed), and the wait before the next
  // attempt; 0 once the wait is over (the window counts it down).
  std::string reason;
  bool was_connected = false;
  int retry_seconds = 0;
  // kDown because the capture's disk is full: "<capture> could not be
  // written: <reason>". The reception waits for room, not for the TNC.
  std::string capture_failure;

  // "connecting to A"; "connected to A, N beacons, capture P"; "connection to
  // A lost: R; retrying in S s" ("failed" for an attempt; "retrying now" for
  // S = 0); while the capture's disk is full "P could not be written: R;
  // reception paused, retrying in S s"; "disconnected from A, N beacons, capture P". Without a capture
  // its part is left out. The reason R goes on the sentence: its first word
  // in lower case ("connection refused") unless that is an acronym or a
  // single letter ("TNC", "I/O").
  std::string Text() const;
};

}  // namespace korvel
