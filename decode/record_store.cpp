#include "decode/record_store.h"

#include <memory>

#include "decode/beacon.h"
#include "decode/channel_table.h"

namespace korvel {

double ChannelReadings::operator[](int channel) const {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  return Convert(c, RawAsRead(c, Raw(channel)));
}

std::uint32_t ChannelReadings::Raw(int channel) const {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  std::uint32_t raw = 0;
  const std::size_t first = static_cast<std::size_t>(c.position - kFirstReadingPosition);
  for (int k = 0; k < FieldWidth(c.reader); ++k) raw = (raw << 8) | bytes[first + static_cast<std::size_t>(k)];
  return raw;
}

void ChannelReadings::SetRaw(int channel, std::uint32_t raw) {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  const std::size_t first = static_cast<std::size_t>(c.position - kFirstReadingPosition);
  for (int k = FieldWidth(c.reader) - 1; k >= 0; --k) {
    bytes[first + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(raw);
    raw >>= 8;
  }
}

void RecordStore::ConstructNext() {
  if (constructed_ == capacity_) {
    const std::size_t records = BlockSize(blocks_.size());
    blocks_.push_back(AllocateLarge(records * sizeof(TelemetryRecord)));
    capacity_ += records;
  }
  std::construct_at(&Slot(constructed_));
  ++constructed_;
}

RecordStore::~RecordStore() {
  for (std::size_t i = 0; i < constructed_; ++i) std::destroy_at(&Slot(i));
}

}  // namespace korvel
