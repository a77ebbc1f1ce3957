// Records with chosen readings, for tests and benchmarks that need records
// without making beacons for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/channel_table.h"
#include "decode/record_store.h"

namespace korvel {

// The channel of the battery voltage, the one most tests chart.
inline constexpr int kBatteryVoltage = 0;

// Sets the bytes channel 0..20 reads to `raw`, cut to the field's width, most
// significant byte first.
inline void SetRaw(ChannelReadings& readings, int channel, std::uint32_t raw) {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  const auto first = static_cast<std::size_t>(c.position - kFirstReadingPosition);
  for (int k = FieldWidth(c.reader) - 1; k >= 0; --k) {
    readings.bytes[first + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(raw);
    raw >>= 8;
  }
}

}  // namespace korvel
