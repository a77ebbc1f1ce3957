// korvel-batch's command line, and the one way its messages start.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

inline constexpr const char* kBatchProgram = "korvel-batch";

// "korvel-batch: <message>" as one line on standard error, in one write:
// lines written meanwhile to the same terminal by another thread do not
// split it.
inline void Complain(const std::string& message) {
  std::cerr << std::string(kBatchProgram) + ": " + message + "\n" << std::flush;
}

struct BatchOptions {
  bool as_kiss = false;
  bool as_satnogs = false;
  std::string csv;  // empty: not asked for
  std::string log;
  std::string report;
  int record = 1;
  std::string tnc;  // empty: files
  std::string capture;
  std::uint64_t stop_after = 0;
  bool forward = false;          // to the SatNOGS database: the capture received, else the inputs
  bool forward_dry_run = false;  // the inputs' requests on standard output, nothing sent
  bool forward_restart = false;  // a mark for another file or past the end: send all again
  std::vector<std::string> inputs;
  std::string fetch;  // --fetch FILE: the history to bring up to date; empty: not asked for
  std::string limits;  // --limits FILE: report values out of their limits; empty: not asked for

  bool Live() const { return !tnc.empty(); }
  bool Forwarding() const { return forward || forward_dry_run; }
};

// Parses the command line and checks what the options say of each other.
// Returns the exit status when the run ends here: 0 after --help or
// --version, 2 after a usage error (its message written).
std::optional<int> ParseBatchOptions(int argc, char** argv, BatchOptions& options);

}  // namespace korvel
