#include "decode/record_store.h"

#include <memory>

#include "decode/beacon.h"
#include "decode/channel_table.h"

namespace korvel {

namespace {

const std::uint8_t* Field(const std::array<std::uint8_t, kReadingBytes>& bytes, const Channel& channel) {
  return bytes.data() + (channel.position - kFirstReadingPosition);
}

}  // namespace

double ChannelReadings::operator[](int channel) const {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  return Convert(c, static_cast<double>(ReadField(c.reader, Field(bytes, c))));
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
