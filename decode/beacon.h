// The KORVEL beacon: a 74-byte AX.25 frame turned into a telemetry record.
#pragma once

#include <cstdint>
#include <string>

#include "decode/channel_table.h"
#include "decode/frame_bytes.h"
#include "decode/record_store.h"
#include "decode/text_format.h"

namespace korvel {

// A beacon is 74 AX.25 bytes; in a KISS capture the command byte makes 75.
inline constexpr int kBeaconLength = 74;

// What the capture readers hand the decoder, and what it appends to.
struct DecodingState {
  FrameBytes frame;
  RecordStore records;
  std::string rx_time_text;  // nothing resets it between files or loads
};

// The character of an AX.25 address byte: the byte halved, a half rounded
// to the even neighbour (255 gives 128).
char AddressCharacter(std::uint8_t byte);

// Decodes FrameBytes positions 1..74 with state.rx_time_text into the next
// record of state.records. Validates nothing: every frame of the beacon's
// length decodes.
void DecodeBeacon(DecodingState& state, const TextLocale& locale);

// The text a channel's display form gives for a value.
std::string DisplayText(const Channel& channel, double value, const TextLocale& locale);

}  // namespace korvel
