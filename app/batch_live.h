// korvel-batch --tnc: live reception from a TNC's KISS TCP port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/text_format.h"

namespace korvel {

// Writes all of `bytes` to `fd`, again after an interruption; false with
// errno set when a write fails.
bool WriteAll(int fd, std::string_view bytes);

struct LiveOptions {
  std::string tnc;          // HOST:PORT
  std::string capture;      // empty: no capture
  std::string csv;          // empty or "-": standard output
  std::string log;          // empty: no log
  std::uint64_t stop_after = 0;  // beacons; 0: until stopped
};

// Receives until SIGINT, SIGTERM or the beacon limit; returns the exit
// status: 0 then, 1 when an output cannot be written, 2 for a wrong
// address. Messages go to standard error, each prefixed with `program`.
int RunLive(const LiveOptions& options, const TextLocale& locale, const char* program);

}  // namespace korvel
