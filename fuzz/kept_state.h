// What a target keeps from one input to the next. A new decoding state
// reserves its store's whole block table, a packet log takes a mebibyte for
// its first entry and another to render its text, a CSV writer its tables:
// under the sanitizers every such allocation is fresh memory with its shadow
// poisoned, milliseconds an input, far more than decoding a small input
// costs. Reset instead, they cost nothing, and each input still starts from
// the state a new object has.
#pragma once

#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "input/packet_log.h"
#include "support/decoding_state.h"

namespace korvel::fuzz {

// The state as a new one is: no records, no reception time.
inline DecodingState& Restarted(DecodingState& state) {
  state.records.Reset();
  state.rx_time_text.clear();
  return state;
}

// The log's whole text; the log is left empty, as a new one is, but keeps
// its blocks and its render buffer for the next input.
inline std::string TakeText(PacketLog& log) {
  std::string text;
  FUZZ_CHECK(log.Drain([&](std::string_view piece) {
    text.append(piece);
    return true;
  }));
  FUZZ_CHECK(log.Empty());
  return text;
}

}  // namespace korvel::fuzz
