// The KORVEL beacon: a 74-byte AX.25 frame turned into a telemetry record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "decode/channel_table.h"
#include "decode/record_store.h"
#include "decode/text_format.h"

namespace korvel {

// A beacon is 74 AX.25 bytes; in a KISS capture the command byte makes 75.
inline constexpr int kBeaconLength = 74;

// The beacon's bytes: element 0 is frame position 1.
using BeaconBytes = std::span<const std::uint8_t, kBeaconLength>;

// True when every channel reads positions 1..74 only.
constexpr bool FieldsInsideBeacon(std::span<const Channel> channels) {
  for (const Channel& channel : channels) {
    if (channel.position < 1 || channel.position + FieldWidth(channel.reader) - 1 > kBeaconLength) {
      return false;
    }
  }
  return true;
}

// The decoder reads the beacon's bytes without bounds checks.
static_assert(FieldsInsideBeacon(ChannelTable), "a channel reads past the beacon's 74 bytes");

// A record keeps positions 25..74 only.
constexpr bool FieldsInsideReadings(std::span<const Channel> channels) {
  for (const Channel& channel : channels) {
    if (channel.position < kFirstReadingPosition ||
        channel.position + FieldWidth(channel.reader) - 1 > kFirstReadingPosition + kReadingBytes - 1) {
      return false;
    }
  }
  return true;
}
static_assert(FieldsInsideReadings(ChannelTable), "a channel reads outside the record's readings");
static_assert(kFirstReadingPosition + kReadingBytes - 1 == kBeaconLength);

// The character of an AX.25 address byte: the byte halved, a half rounded
// to the even neighbour (255 gives 128).
char AddressCharacter(std::uint8_t byte);

// Decodes the beacon into `out`, every field of it written; the record keeps
// the first 19 characters of `rx_time`. Validates nothing: any 74 bytes
// decode. The record holds no locale text: the on-board time is formatted
// when shown, by ObcTimeText.
void DecodeBeacon(BeaconBytes beacon, std::string_view rx_time, TelemetryRecord& out);

// The on-board clock of `record` as the locale's date text.
std::string ObcTimeText(const TelemetryRecord& record, const TextLocale& locale);

// The text a channel's display form gives for a value.
std::string DisplayText(const Channel& channel, double value, const TextLocale& locale);

}  // namespace korvel
